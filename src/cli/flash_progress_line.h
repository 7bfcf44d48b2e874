#pragma once

#include "cli/progress_display.h"
#include "flashing/flash_progress.h"

#include <QString>
#include <QTimer>

#include <chrono>

namespace hv::cli {

// Rewrites one console line with a flash's stage and percentage, and blanks it at the end.
// The console (services::ConsoleOutput) keeps the line, so log lines echoed meanwhile go above it.
// Without a live line (standard output is not a terminal) it prints a line per stage and per
// 10 % instead ("Writing 40%"), never a carriage return.
class FlashProgressLine {
public:
    explicit FlashProgressLine(bool liveLine = true);
    ~FlashProgressLine() { finish(); }
    FlashProgressLine(const FlashProgressLine &) = delete;
    FlashProgressLine &operator=(const FlashProgressLine &) = delete;

    void show(const flashing::FlashProgress &progress);
    // A prescribed wait of the flash: counted down on the live line each second until the next
    // progress item; without one, a line when it starts.
    void showWait(const services::PrescribedWait &wait);
    // Blanks the line if anything was written, so the next message starts on a clean line.
    void finish();

    // "  Writing  42%" or "  Erasing..."
    static QString text(const flashing::FlashProgress &progress);

private:
    void drawWait();

    bool m_liveLine;
    bool m_written = false;
    PipedProgressRule m_piped;
    services::PrescribedWait m_wait;
    std::chrono::steady_clock::time_point m_waitEnd;
    QTimer m_countdown;
};

} // namespace hv::cli
