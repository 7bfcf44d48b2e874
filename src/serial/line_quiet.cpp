/*
 * Drains a port by counting incoming bytes while a coroutine sleeps on a single-shot timer. The
 * byte handler only updates the count and the time of the last byte; the loop decides after each
 * wake whether to stop.
 */
#include "serial/line_quiet.h"

#include "services/logger_names.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

namespace hv::serial {

QCoro::Task<qint64> waitUntilQuiet(BytePort &port, std::chrono::milliseconds quiet, std::chrono::milliseconds limit)
{
    // The port may be destroyed during a wait; the guard then turns null, whereas the reference
    // would dangle.
    QPointer<BytePort> guard(&port);
    if (!port.isOpen())
        co_return 0;
    QElapsedTimer stopwatch;
    stopwatch.start();
    const QDeadlineTimer deadline(limit, Qt::PreciseTimer);
    qint64 discarded = 0;
    QTimer tick;
    tick.setSingleShot(true);
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceLastByte;
    sinceLastByte.start();
    const auto connection = QObject::connect(&port, &BytePort::bytesArrived, &tick, [&](const QByteArray &bytes) {
        discarded += bytes.size();
        sinceLastByte.restart();
    });
    // Ends the current wait at once, so a closed port is noticed without sitting out the rest.
    QObject::connect(&port, &BytePort::closed, &tick, [&tick] { tick.start(0); });
    for (;;) {
        if (!guard || !guard->isOpen() || deadline.hasExpired())
            break;
        // With quiet at 100 ms and a byte at 60, the wake at 100 finds 60 ms left and sleeps again
        // until 160.
        const qint64 quietLeft = quiet.count() - sinceLastByte.elapsed();
        if (quietLeft <= 0)
            break;
        tick.start(std::chrono::milliseconds(std::min<qint64>(quietLeft, std::max<qint64>(1, deadline.remainingTime()))));
        // Awaited as a timer, not through its timeout signal: that signal's private tag argument
        // reaches a generic slot as a null reference.
        co_await tick;
    }
    QObject::disconnect(connection);
    if (discarded > 0)
        services::logger(services::LoggerName::serialHelpers)
            .fine(QStringLiteral("Discarded %1 late bytes; line quiet after %2ms").arg(discarded).arg(stopwatch.elapsed()));
    co_return discarded;
}

} // namespace hv::serial
