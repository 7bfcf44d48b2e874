#pragma once

#include <QString>
#include <stdexcept>
#include <typeinfo>

namespace hv {

// Base of every failure the system raises. A typed error's text begins with its class name and
// a colon ("SapiCrcException: ..."); a plain error's text is its message, and its text form in
// logs and error reports is "Exception: {message}".
class Error : public std::runtime_error {
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}

    // What the user is shown: the message of a plain error, "{class}: {message}" of a typed one.
    QString text() const { return QString::fromUtf8(what()); }
    // What logs and error reports carry: text(), with "Exception: " before a plain error's message.
    QString textForm() const { return isPlain() ? QStringLiteral("Exception: ") + text() : text(); }
    // An hv::Error itself, or a subclass that exists only to be caught by type.
    bool isPlain() const { return m_plain || typeid(*this) == typeid(Error); }

protected:
    Error(const char *className, const QString &message)
        : std::runtime_error(std::string(className) + ": " + message.toStdString())
    {
    }
    // For a subclass that is a plain error in every text (for example "Empty HEX file").
    struct Plain {};
    Error(Plain, const QString &message) : std::runtime_error(message.toStdString()), m_plain(true) {}

private:
    bool m_plain = false;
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

// A value the called function cannot take (a payload too long, a target without registration, a
// recovery without the port it needs): the caller's mistake, not the outside world's. A plain
// error: its text is the message alone.
class ArgumentError : public Error {
public:
    explicit ArgumentError(const QString &message) : Error(Plain{}, message) {}
};

} // namespace hv
