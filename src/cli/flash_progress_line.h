#pragma once

#include "flashing/flash_progress.h"

#include <QString>

namespace hv::cli {

// Rewrites one console line with a flash's stage and percentage, and blanks it at the end.
class FlashProgressLine {
public:
    void show(const flashing::FlashProgress &progress);
    // Blanks the line if anything was written, so the next message starts on a clean line.
    void finish();

    // "  Writing  42%" or "  Erasing..."
    static QString text(const flashing::FlashProgress &progress);

private:
    qsizetype m_width = 0;
    bool m_written = false;
};

} // namespace hv::cli
