#pragma once

#include "flashing/flash_progress.h"

#include <QString>

#include <chrono>
#include <optional>

namespace hv::updator {

// The words every progress display uses for a flash (the console's lines, the update progress
// dialog, the manual update dialog).

// "Starting", "Erasing", "Writing", "Verifying", "Activating"
QString flashStageWord(flashing::FlashStage stage);
// Writing and verifying go by percent; the other stages have none.
bool flashStageHasPercent(flashing::FlashStage stage);
// The fraction as a whole percent, 0 to 100.
int flashPercent(const flashing::FlashProgress &progress);
// "Starting...", "Erasing...", "Writing 42%", "Verifying 42%", "Activating..."
QString flashStageText(const flashing::FlashProgress &progress);
// "" under a second, "42s", "3m 5s"
QString elapsedText(std::chrono::seconds elapsed);
// What became of a run's modules: "{done} succeeded, {failed} failed, {aborted} aborted." and,
// when modules could not be read back after it, ", {n} not read back", when the product was
// disconnected, ", {n} not updated (disconnected)" before the full stop.
QString runCountsLine(int done, int failed, int aborted, int notReadBack = 0, int disconnected = 0);

} // namespace hv::updator
