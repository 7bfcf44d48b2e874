/*
 * Picks the help's words for the platform when the program is compiled. The set is built once, on
 * the first call, in the order PlatformWords declares its fields, and the reference stays good
 * afterwards.
 */
#include "cli/platform_words.h"

namespace hv::cli {

const PlatformWords &platformWords()
{
#ifdef Q_OS_WIN
    static const PlatformWords words{QStringLiteral("halvorine_update_tool.exe"), QStringLiteral("COM ports"),
                                     QStringLiteral("COM port"), QStringLiteral("COM3"),
                                     QStringLiteral(".\\firmware\\gcu.bin")};
#else
    static const PlatformWords words{QStringLiteral("halvorine_update_tool"), QStringLiteral("serial ports"),
                                     QStringLiteral("serial port"), QStringLiteral("/dev/ttyUSB0"),
                                     QStringLiteral("./firmware/gcu.bin")};
#endif
    return words;
}

} // namespace hv::cli
