#pragma once

#include <QString>
#include <stdexcept>

namespace hv {

// Base of every failure the system raises. A plain error's text is its message; a typed
// error's text begins with its class name and a colon ("SapiCrcException: ...").
class Error : public std::runtime_error {
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}

    QString text() const { return QString::fromUtf8(what()); }

protected:
    Error(const char *className, const QString &message)
        : std::runtime_error(std::string(className) + ": " + message.toStdString())
    {
    }
};

// Declares a typed error class whose text begins with its own name.
#define HV_DECLARE_ERROR(Name, Base)                                                                       \
    class Name : public Base {                                                                             \
    public:                                                                                                \
        explicit Name(const QString &message) : Base(#Name, message) {}                                    \
                                                                                                           \
    protected:                                                                                             \
        Name(const char *className, const QString &message) : Base(className, message) {}                  \
    };

// An operation asked for at a moment it cannot be done (no Downloads folder, no log file, ...).
HV_DECLARE_ERROR(StateError, Error)

} // namespace hv
