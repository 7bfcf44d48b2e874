#pragma once

#include "flashing/flash_progress.h"

#include <QString>

#include <optional>

namespace hv::cli {

// Where a flash stood when it failed: "at the start", "while erasing", "while writing at 34 %",
// "while verifying at 80 %", "while activating".
QString failurePoint(const std::optional<flashing::FlashProgress> &progress);

// One sentence for a module that failed: which module, where its flash stood, after how many
// attempts, why, and (when given) what to do next:
// "Gimbal Control Unit failed while writing at 34 % after 4 attempts: the module could not write
// its flash memory (module status 10); to retry, run: halvorine_update_tool update --yes".
QString moduleFailureSentence(const QString &module, const std::optional<flashing::FlashProgress> &progress,
                              int attempts, const QString &cause, const QString &retryCommand = {});

// The command line this process was started with, as the user can type it again: the
// platform's program name and the arguments, each quoted where the shell needs it.
QString thisCommandLine();

} // namespace hv::cli
