#pragma once

#include <QString>

namespace hv::devsim {

// The line settings a program applied to a serial port, as "921600 8N1"; empty when they cannot
// be read. A pty carries bytes whatever they say, so the simulator reports them for tests to
// check instead. Linux ptys force 8 data bits and no parity, so only speed and stop bits tell.
QString lineSettingsOf(int ttyFd);

} // namespace hv::devsim
