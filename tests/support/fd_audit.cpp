// Preloaded into the tool by the end-to-end tests: when the process ends, lists the simulated
// serial ports (HALVORINE_SERIAL_PORTS) it still holds open into HALVORINE_TEST_FD_AUDIT_FILE.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Expects `target` already resolved, as a /proc/self/fd link gives it.
bool isSimulatedPort(const char *target)
{
    const char *ports = std::getenv("HALVORINE_SERIAL_PORTS");
    if (!ports)
        return false;
    // The added comma ends the last entry too: "a,b" becomes "a,b,", which yields "a" and "b".
    std::string list = std::string(ports) + ",";
    for (std::size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1) {
        const std::string port = list.substr(start, comma - start);
        char resolved[PATH_MAX];
        // Resolves the listed name first, so a port given through a symbolic link still matches
        // the descriptor's real path.
        if (!port.empty() && realpath(port.c_str(), resolved) && std::strcmp(resolved, target) == 0)
            return true;
    }
    return false;
}

void audit()
{
    // Both the destructor and _exit may get here; a second run would truncate the first report.
    static bool done = false;
    const char *file = std::getenv("HALVORINE_TEST_FD_AUDIT_FILE");
    if (done || !file)
        return;
    done = true;
    FILE *out = std::fopen(file, "w");
    if (!out)
        return;
    if (DIR *fds = opendir("/proc/self/fd")) {
        while (dirent *entry = readdir(fds)) {
            char link[300];
            char target[PATH_MAX] = {};
            std::snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
            // readlink adds no terminator; the zeroed buffer and the spare byte provide it.
            const ssize_t n = readlink(link, target, sizeof target - 1);
            if (n > 0 && isSimulatedPort(target))
                std::fprintf(out, "open %s (fd %s)\n", target, entry->d_name);
        }
        closedir(fds);
    }
    // Written even when no port matched, which tells a clean result from an audit that never ran.
    std::fprintf(out, "audit done\n");
    std::fclose(out);
}

__attribute__((destructor)) void auditAtExit() { audit(); }

} // namespace

// Processes that end through _exit skip destructors; audit there as well.
extern "C" [[noreturn]] void _exit(int code)
{
    audit();
    // Looks up the next definition after this library; calling _exit by name would recurse.
    auto real = reinterpret_cast<void (*)(int)>(dlsym(RTLD_NEXT, "_exit"));
    real(code);
    __builtin_unreachable();
}

extern "C" [[noreturn]] void _Exit(int code)
{
    // Goes through the _exit above, so this way out is audited too.
    _exit(code);
}
