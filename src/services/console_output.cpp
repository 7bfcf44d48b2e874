#include "services/console_output.h"

#include <algorithm>

namespace hv::services {

namespace {
void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}
} // namespace

ConsoleOutput &ConsoleOutput::instance()
{
    static ConsoleOutput console;
    return console;
}

void ConsoleOutput::printOut(const QString &line)
{
    printLine(stdout, line);
}

void ConsoleOutput::printErr(const QString &line)
{
    printLine(stderr, line);
}

void ConsoleOutput::writeOut(const QString &text)
{
    write(stdout, text);
}

void ConsoleOutput::printLine(std::FILE *stream, const QString &line)
{
    if (!m_showing) {
        write(stream, line + QLatin1Char('\n'));
        return;
    }
    if (stream == stdout) {
        // The line overwrites the progress line (padded over its whole width) and the progress
        // line starts again on the fresh line below.
        write(stdout, QLatin1Char('\r') + line.leftJustified(m_width) + QLatin1Char('\n') + m_progress);
        return;
    }
    // Standard error usually shares the terminal: blank the progress line first.
    write(stdout, QLatin1Char('\r') + QString(m_width, QLatin1Char(' ')) + QLatin1Char('\r'));
    write(stream, line + QLatin1Char('\n'));
    write(stdout, m_progress);
}

void ConsoleOutput::showProgress(const QString &text)
{
    write(stdout, QLatin1Char('\r') + text.leftJustified(m_width));
    m_width = std::max(m_width, text.size());
    m_progress = text;
    m_showing = true;
}

void ConsoleOutput::clearProgress()
{
    if (!m_showing)
        return;
    write(stdout, QLatin1Char('\r') + QString(m_width, QLatin1Char(' ')) + QLatin1Char('\r'));
    m_progress.clear();
    m_width = 0;
    m_showing = false;
}

} // namespace hv::services
