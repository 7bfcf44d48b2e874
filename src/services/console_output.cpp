#include "services/console_output.h"

#include <QRegularExpression>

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

namespace {
// Characters that change how a terminal shows what follows them: C0 and C1 controls, DEL, and the
// bidirectional formatting characters (U+202E turns "exe.txt" around), and the Unicode line and
// paragraph separators that some terminals and viewers break lines at.
bool unsafeForTerminal(char16_t u)
{
    return u < 0x20 || u == 0x7f || (u >= 0x80 && u <= 0x9f) || u == 0x061c || u == 0x200e || u == 0x200f ||
           (u >= 0x2028 && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
}
} // namespace

QString shellArgument(const QString &argument)
{
    static const QRegularExpression special(QStringLiteral("[\\s\"'$`\\\\;&|<>()*?!#~{}\\[\\]]"));
    if (!argument.isEmpty() && !argument.contains(special))
        return argument;
#ifdef Q_OS_WIN
    return QLatin1Char('"') + argument + QLatin1Char('"');
#else
    QString escaped = argument;
    escaped.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
#endif
}

QString terminalText(const QString &text, bool keepLineBreaks)
{
    QString safe = text;
    for (QChar &c : safe) {
        const char16_t u = c.unicode();
        if (unsafeForTerminal(u) && !(keepLineBreaks && (u == u'\n' || u == u'\t')))
            c = QChar(0xfffd);
    }
    return safe;
}

std::string jsonForTerminal(const std::string &json)
{
    // A JSON writer escapes C0 controls already; DEL, the C1 controls and the bidirectional and
    // separator characters above it writes as they are. They only occur inside strings, where
    // an escape means the same character, so escaping them here keeps the document the same.
    const QString text = QString::fromStdString(json);
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && unsafeForTerminal(u))
            out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out.toStdString();
}

ConsoleOutput &ConsoleOutput::instance()
{
    static ConsoleOutput console;
    return console;
}

void ConsoleOutput::printOut(const QString &line)
{
    printLine(stdout, terminalText(m_filter ? m_filter(false, line) : line, true));
}

void ConsoleOutput::printErr(const QString &line)
{
    printLine(stderr, terminalText(m_filter ? m_filter(true, line) : line, true));
}

void ConsoleOutput::writeOut(const QString &text)
{
    // A leading carriage return is the writer's own (a line redrawn in place); any other is not.
    if (text.startsWith(QLatin1Char('\r')))
        write(stdout, QLatin1Char('\r') + terminalText(text.mid(1), true));
    else
        write(stdout, terminalText(text, true));
}

void ConsoleOutput::printLine(std::FILE *stream, const QString &line)
{
    if (!m_block.isEmpty()) {
        write(stdout, blockErasure());
        write(stream, line + QLatin1Char('\n'));
        write(stdout, m_block.join(QLatin1Char('\n')));
        return;
    }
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

void ConsoleOutput::showProgress(const QString &given)
{
    const QString text = terminalText(given);
    write(stdout, QLatin1Char('\r') + text.leftJustified(m_width));
    m_width = std::max(m_width, text.size());
    m_progress = text;
    m_showing = true;
}

QString ConsoleOutput::blockErasure() const
{
    // To the start of the block's first line, then clear to the end of the screen.
    QString erase = QStringLiteral("\r");
    if (m_block.size() > 1)
        erase += QStringLiteral("\x1b[%1A").arg(m_block.size() - 1);
    return erase + QStringLiteral("\x1b[J");
}

void ConsoleOutput::showProgressBlock(const QStringList &lines)
{
    QStringList safe;
    for (const QString &line : lines)
        safe.append(terminalText(line));
    QString out = m_block.isEmpty() ? QString() : blockErasure();
    if (m_block.isEmpty() && m_showing) {
        out = QLatin1Char('\r') + QString(m_width, QLatin1Char(' ')) + QLatin1Char('\r');
        m_progress.clear();
        m_width = 0;
        m_showing = false;
    }
    out += safe.join(QLatin1Char('\n'));
    write(stdout, out);
    m_block = safe;
}

void ConsoleOutput::clearProgress()
{
    if (!m_block.isEmpty()) {
        showProgressBlock({});
        return;
    }
    if (!m_showing)
        return;
    write(stdout, QLatin1Char('\r') + QString(m_width, QLatin1Char(' ')) + QLatin1Char('\r'));
    m_progress.clear();
    m_width = 0;
    m_showing = false;
}

void ConsoleOutput::endProgress()
{
    if (!m_showing)
        return;
    write(stdout, QStringLiteral("\n"));
    m_progress.clear();
    m_width = 0;
    m_showing = false;
}

} // namespace hv::services
