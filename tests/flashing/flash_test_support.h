#pragma once

#include "fake_module_port.h"
#include "support/async_test_support.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include "flashing/flash_progress.h"
#include "flashing/flasher.h"
#include "services/logger_names.h"
#include "services/logging_service.h"

#include <QStringList>

#include <exception>
#include <optional>
#include <ostream>
#include <vector>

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

} // namespace hv::testing
