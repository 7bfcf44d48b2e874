#include "cli/console.h"

#include "services/console_output.h"

namespace hv::cli {

// Every command line goes through the console's one owner, so a line printed while the flash
// progress line shows starts on a fresh line and the progress line is drawn again below it.

void printOut(const QString &line)
{
    services::ConsoleOutput::instance().printOut(line);
}

void printErr(const QString &line)
{
    services::ConsoleOutput::instance().printErr(line);
}

void printLines(const QStringList &lines)
{
    if (!lines.isEmpty())
        services::ConsoleOutput::instance().printOut(lines.join(QLatin1Char('\n')));
}

void writeOut(const QString &text)
{
    services::ConsoleOutput::instance().writeOut(text);
}

} // namespace hv::cli
