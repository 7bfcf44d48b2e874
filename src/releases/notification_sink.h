#pragma once

#include <QString>

namespace hv::releases {

// Where the release catalogue tells the user about a failure; the desktop posts it as an error
// banner, the command line prints it.
class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    virtual void postError(const QString &message) = 0;
};

} // namespace hv::releases
