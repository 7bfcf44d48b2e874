/*
 * Renders a log record as text. line() assembles the main line in one buffer, and lines() adds a
 * second entry when there is an error; the stack trace appears in neither.
 */
#include "services/log_record.h"

#include <array>

namespace hv::services {

namespace {
// Fills the digits from the right, with leading zeros: 7 at width 3 gives 007. The width must not
// exceed the 3 slots of the buffer, and higher digits that do not fit are dropped.
void appendDigits(QString &out, int value, int width)
{
    std::array<char16_t, 3> digits{};
    for (int i = width - 1; i >= 0; --i) {
        digits[size_t(i)] = char16_t(u'0' + value % 10);
        value /= 10;
    }
    out.append(reinterpret_cast<const QChar *>(digits.data()), width);
}
} // namespace

QString LogRecord::line() const
{
    // Written out by hand: the general date formatter costs more than the rest of a record.
    const QTime t = time.time();
    const QString levelText = levelName(level);
    QString out;
    out.reserve(16 + levelText.size() + logger.size() + message.size());
    appendDigits(out, t.hour(), 2);
    out.append(QLatin1Char(':'));
    appendDigits(out, t.minute(), 2);
    out.append(QLatin1Char(':'));
    appendDigits(out, t.second(), 2);
    out.append(QLatin1Char('.'));
    appendDigits(out, t.msec(), 3);
    out.append(QLatin1String(" ["));
    out.append(levelText);
    out.append(QLatin1String("] "));
    out.append(logger);
    out.append(QLatin1String(": "));
    out.append(message);
    return out;
}

QStringList LogRecord::lines() const
{
    if (error.isEmpty())
        return {line()};
    return {line(), QStringLiteral("Error: ") + error};
}

} // namespace hv::services
