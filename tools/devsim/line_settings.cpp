/*
 * Asks the terminal driver for the settings on an open descriptor and formats output speed, data
 * bits, parity and stop bits as one short string.
 */
#include "devsim/line_settings.h"

#if defined(__linux__)
// termios2 carries any baud rate as a number (256000 has no Bxxx constant); it cannot share a
// file with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>
#else
#include <termios.h>
#endif

namespace hv::devsim {

QString lineSettingsOf(int ttyFd)
{
#if defined(__linux__)
    struct termios2 settings {};
    if (ttyFd < 0 || ::ioctl(ttyFd, TCGETS2, &settings) != 0)
        return {};
    const unsigned speed = settings.c_ospeed;
#else
    struct termios settings {};
    if (ttyFd < 0 || ::tcgetattr(ttyFd, &settings) != 0)
        return {};
    const unsigned speed = static_cast<unsigned>(::cfgetospeed(&settings));
#endif
    int dataBits = 8;
    // CS8 falls to the default, so 8 stands unless a narrower size is set.
    switch (settings.c_cflag & CSIZE) {
    case CS5:
        dataBits = 5;
        break;
    case CS6:
        dataBits = 6;
        break;
    case CS7:
        dataBits = 7;
        break;
    default:
        break;
    }
    // PARODD counts only while PARENB is set, so PARENB is tested first: 9600 baud, CS7, both
    // flags and no CSTOPB give "9600 7O1".
    const char parity = !(settings.c_cflag & PARENB) ? 'N' : (settings.c_cflag & PARODD) ? 'O' : 'E';
    return QStringLiteral("%1 %2%3%4").arg(speed).arg(dataBits).arg(QLatin1Char(parity)).arg(settings.c_cflag & CSTOPB ? 2 : 1);
}

} // namespace hv::devsim
