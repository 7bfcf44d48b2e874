#include "cli/stdin_line_reader.h"

#include "services/next_emission.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace hv::cli {

StdinLineReader::StdinLineReader(QObject *parent) : QObject(parent)
{
#ifndef Q_OS_WIN
    m_notifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    m_notifier->setEnabled(false);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &StdinLineReader::onReadable);
#endif
}

StdinLineReader::~StdinLineReader() = default;

bool StdinLineReader::isTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stdin));
#else
    return isatty(STDIN_FILENO);
#endif
}

std::optional<QString> StdinLineReader::takeLine()
{
    const qsizetype end = m_buffer.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    QByteArray line = m_buffer.left(end);
    m_buffer.remove(0, end + 1);
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}

void StdinLineReader::onReadable()
{
#ifndef Q_OS_WIN
    char chunk[512];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n > 0) {
        m_buffer.append(chunk, n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        m_ended = true;
        m_notifier->setEnabled(false);
    }
#endif
    emit dataArrived();
}

void StdinLineReader::interrupt()
{
    m_interrupted = true;
    // From the event loop: the interrupt's own handler must not find the reader's caller running
    // (and ending) inside it.
    QMetaObject::invokeMethod(this, &StdinLineReader::dataArrived, Qt::QueuedConnection);
}

QCoro::Task<std::optional<QString>> StdinLineReader::readLine()
{
    QPointer<StdinLineReader> self(this);
    for (;;) {
        if (m_interrupted)
            co_return std::nullopt;
        if (auto line = takeLine())
            co_return line;
        if (m_ended) {
            // A last line without a line break still counts.
            if (m_buffer.isEmpty())
                co_return std::nullopt;
            QString rest = QString::fromLocal8Bit(m_buffer);
            m_buffer.clear();
            co_return rest;
        }
#ifdef Q_OS_WIN
        // No socket notifier for console handles: read the line directly.
        char text[512];
        if (!std::fgets(text, sizeof text, stdin))
            m_ended = true;
        else
            m_buffer.append(text);
        continue;
#else
        m_notifier->setEnabled(true);
        // Every product of a bench may be waiting here: each is resumed from the event loop.
        co_await services::nextEmission(this, &StdinLineReader::dataArrived);
        if (!self)
            co_return std::nullopt;
        if (m_notifier)
            m_notifier->setEnabled(!m_ended);
#endif
    }
}

} // namespace hv::cli
