#pragma once

#include <QString>

namespace hv::flashing {

// The outcome of a manual flash as callers show it: success, or failure with a message.
struct ManualFlashResult {
    bool success = false;
    QString message; // empty on success

    static ManualFlashResult ok() { return {true, {}}; }
    static ManualFlashResult failure(QString message) { return {false, std::move(message)}; }
};

} // namespace hv::flashing
