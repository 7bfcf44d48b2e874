#pragma once

#include <QString>

namespace hv::flashing {

// What a failed or cancelled flash says when nothing more precise is known.
inline const QString kFlashFailedOrCancelled = QStringLiteral("Flash failed or was cancelled");

// The outcome of a manual flash as callers show it: success, or failure with a message.
struct ManualFlashResult {
    bool success = false;
    QString message; // empty on success
    // Why it failed, in plain words, for the line under the message; empty when the message
    // says it all. `hint` is the fix of a port the user may not open.
    QString cause = {};
    QString hint = {};
    // A Basecam controller was being erased or written when the flash failed: it is left
    // without working firmware and needs a recovery flash.
    bool controllerNeedsRecovery = false;
    // The flash's port could not be opened (missing, busy, not permitted) before anything was
    // written: a port problem, not a failed flash.
    bool portNotOpened = false;

    static ManualFlashResult ok()
    {
        ManualFlashResult result;
        result.success = true;
        return result;
    }
    static ManualFlashResult failure(QString message)
    {
        ManualFlashResult result;
        result.message = std::move(message);
        return result;
    }
};

} // namespace hv::flashing
