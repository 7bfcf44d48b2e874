#pragma once

#include "fake_module_port.h"
#include "support/async_test_support.h"
#include "support/log_capture.h"

#include "flashing/flash_progress.h"
#include "flashing/flasher.h"
#include "services/logger_names.h"
#include "services/logging_service.h"

#include <QStringList>

#include <exception>
#include <optional>
#include <ostream>
#include <vector>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace hv::testing {

// The progress a flasher reported, in order.
class ProgressLog : public QObject {
public:
    explicit ProgressLog(QObject *source)
    {
        connect(static_cast<flashing::Flasher *>(source), &flashing::Flasher::progress, this,
                [this](const flashing::FlashProgress &p) { items.push_back(p); });
    }
    std::vector<flashing::FlashProgress> items;
};

// How a flash ended: with no value when it went through, else with the text of its failure, so
// that a flash failing with an empty text can never pass for a success.
using FlashOutcome = std::optional<QString>;
inline const FlashOutcome kSucceeded = std::nullopt;

inline FlashOutcome outcomeOf(QCoro::Task<> task)
{
    try {
        runAsync(std::move(task));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return kSucceeded;
}

// Log lines of one logger recorded since construction, as "LEVEL message" (the form the Basecam
// flasher tests compare against).
class FlashLogCapture {
public:
    FlashLogCapture() : m_start(services::LoggingService::instance().records().size()) {}
    QStringList lines(const QString &logger) const { return lines(QLatin1StringView(logger.toLatin1())); }
    QStringList lines(QLatin1StringView logger) const
    {
        QStringList out;
        const auto &records = services::LoggingService::instance().records();
        for (std::size_t i = m_start; i < records.size(); ++i)
            if (records[i].logger == logger)
                out << services::levelName(records[i].level) + QLatin1Char(' ') + records[i].message;
        return out;
    }

private:
    std::size_t m_start;
};

// The text of whatever the task failed with; empty when it succeeded (for flashes whose failures
// always carry a text).
inline QString failureOf(QCoro::Task<> task)
{
    return outcomeOf(std::move(task)).value_or(QString());
}

} // namespace hv::testing
