#pragma once

#include <QObject>

#include <exception>

namespace hv::flashing {

// Why a running flash must end now (the user cancelled, the module's port broke): the waits of
// the flash listen for it so that they end at once instead of at their time-out.
class FlashStop : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Keeps the first reason; later ones are dropped, so a cancel does not hide a lost port
    // that came first, nor the reverse.
    void raise(std::exception_ptr reason);
    // Throws the reason, if there is one.
    void check() const;

signals:
    void raised();

private:
    std::exception_ptr m_reason;
};

} // namespace hv::flashing
