#pragma once

#include "flashing/flash_progress.h"

#include <QString>

namespace hv::cli {

// Rewrites one console line with a flash's stage and percentage, and blanks it at the end.
// The console (services::ConsoleOutput) keeps the line, so log lines echoed meanwhile go above it.
class FlashProgressLine {
public:
    FlashProgressLine() = default;
    ~FlashProgressLine() { finish(); }
    FlashProgressLine(const FlashProgressLine &) = delete;
    FlashProgressLine &operator=(const FlashProgressLine &) = delete;

    void show(const flashing::FlashProgress &progress);
    // Blanks the line if anything was written, so the next message starts on a clean line.
    void finish();

    // "  Writing  42%" or "  Erasing..."
    static QString text(const flashing::FlashProgress &progress);

private:
    bool m_written = false;
};

} // namespace hv::cli
