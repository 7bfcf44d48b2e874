/*
 * Asks the Windows shell for the user's Downloads folder and copies the path into a string of its
 * own, so the shell's buffer can be freed before returning.
 */
#include "services/known_downloads_folder.h"

#ifdef _WIN32

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace hv::services {

std::optional<std::wstring> knownDownloadsFolder()
{
    PWSTR raw = nullptr;
    std::optional<std::wstring> found;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &raw)) && raw && *raw)
        found = std::wstring(raw);
    CoTaskMemFree(raw); // also owed when the call failed
    return found;
}

} // namespace hv::services

#endif // _WIN32
