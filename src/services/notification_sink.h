#pragma once

#include <QString>

namespace hv::services {

// Where the release catalogue and the product updator tell the user about a failure; the desktop posts it as an error
// banner, the command line prints it.
class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    virtual void postError(const QString &message) = 0;
    // A problem the user should know of that does not stop the work (the desktop's warning
    // banner). Sinks that know no warnings show it as an error rather than lose it.
    virtual void postWarning(const QString &message) { postError(message); }
};

} // namespace hv::services
