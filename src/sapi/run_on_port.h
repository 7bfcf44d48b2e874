#pragma once

#include "sapi/sapi_connection.h"
#include "services/logger.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace hv::sapi {

// Opens a port and wraps it in a connection; throws when the port cannot be had.
using ConnectionOpener = std::function<std::unique_ptr<SapiConnection>()>;

// Work done on an open connection; whatever it throws ends the attempt.
template <typename T>
using PortWork = std::function<QCoro::Task<T>(SapiConnection &)>;

// What one attempt on a port came to: the work's value, or the text form (for logs) of the
// failure that ended it.
template <typename T>
struct PortOutcome {
    std::optional<T> value;
    QString failure;
    std::exception_ptr error; // the failure itself, for callers that say its cause
};

// The one way protocol code runs something on a module's port: open, run the work, and close
// the client and then the port on every path before the outcome is handed back, so no caller
// can leave a port open or let a failure escape as an exception.
template <typename T>
QCoro::Task<PortOutcome<T>> runOnPort(ConnectionOpener open, PortWork<T> work)
{
    PortOutcome<T> outcome;
    std::unique_ptr<SapiConnection> connection;
    try {
        connection = open();
        // Named, not awaited as a temporary: g++ 12 destroys temporaries of a co_await
        // expression twice when they own something.
        QCoro::Task<T> running = work(*connection);
        outcome.value.emplace(co_await std::move(running));
    } catch (const std::exception &e) {
        outcome.failure = services::errorTextForm(e);
        outcome.error = std::current_exception();
    }
    if (connection)
        connection->close();
    co_return outcome;
}

} // namespace hv::sapi
