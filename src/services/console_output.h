#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <string>
#include <functional>

namespace hv::services {

// The text with every control character (C0 and C1, DEL; also line breaks unless
// `keepLineBreaks`), every bidirectional formatting character (U+202E, U+2066...) and the Unicode
// line and paragraph separators replaced by U+FFFD, so text from outside (a release name, a
// server's error text) cannot move the cursor, colour the terminal, ring its bell, turn text
// around or forge a line.
QString terminalText(const QString &text, bool keepLineBreaks = false);

// The argument as the platform's shell takes it back as one word: as it is when it holds no
// space, quote or character the shell would expand; else quoted (POSIX: '...', Windows: "...").
QString shellArgument(const QString &argument);

// A JSON document (UTF-8, as a JSON writer made it) with the characters terminalText() replaces
// written as \uXXXX escapes instead: the same document, safe to print.
std::string jsonForTerminal(const std::string &json);

// The one writer of the process's console. Whatever it writes passes through terminalText
// (line breaks kept, tabs too), so no outside text reaches the terminal raw. It knows whether a progress line (redrawn in place
// with "\r") is showing, so any other line written meanwhile takes that line's place and the
// progress line is drawn again under it, instead of the two running into each other.
class ConsoleOutput {
public:
    static ConsoleOutput &instance();

    // The text and "\n" to standard output / standard error, flushed.
    void printOut(const QString &line);
    void printErr(const QString &line);
    // The text as it is (a prompt, no line break) to standard output, flushed.
    void writeOut(const QString &text);

    // Draws the progress line in place of the one showing, padded to the widest progress text
    // so far so a longer earlier text leaves no tail.
    void showProgress(const QString &text);
    // Blanks the progress line, if one shows, so what follows starts on a clean line.
    void clearProgress();
    // Leaves the progress line, if one shows, as it is on a line of its own: its last state stays
    // on screen and what follows starts on the next line.
    void endProgress();
    bool progressShowing() const { return m_showing || !m_block.isEmpty(); }

    // A terminal only: draws several progress lines (one per product of a bench) in place of the
    // ones showing, with cursor movements; any other line written meanwhile goes above them and
    // they are drawn again under it. An empty list takes them away.
    void showProgressBlock(const QStringList &lines);

    // Rewrites every line printed while it is set (standard error when `toStandardError`): how a
    // bench names the product and port a line belongs to, in text or in a JSON object. Set around
    // one product's output at a time (everything runs on one loop, so nothing else prints meanwhile).
    using LineFilter = std::function<QString(bool toStandardError, const QString &line)>;
    void setLineFilter(LineFilter filter) { m_filter = std::move(filter); }

private:
    ConsoleOutput() = default;
    void printLine(std::FILE *stream, const QString &line);

    QString blockErasure() const;

    QString m_progress;
    qsizetype m_width = 0;
    bool m_showing = false;
    QStringList m_block;
    LineFilter m_filter;
};

} // namespace hv::services
