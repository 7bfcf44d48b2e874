#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace hv::services {

// A stretch of work that must not be cut short: a controller between the erase of its flash and
// the jump into the new image, a gimbal between power-off and power-on, a CAN module between its
// flash start and finish. While one is open an interrupt (Ctrl-C, SIGTERM, SIGHUP, a console
// control event, the desktop's Abort) does not stop the work: it says so in one line and the work
// stops at the next safe point after the section. Sections live on the event loop's thread.
class UnsafeSection {
public:
    // `what`: what is going on ("the Stabilization Unit's flash is being rewritten"); `why`: what
    // stopping now would do ("stopping now would leave it without firmware"); `expected`: how long
    // the whole section takes, for the estimate of what is left.
    UnsafeSection(QString what, QString why, std::chrono::milliseconds expected);
    ~UnsafeSection();
    UnsafeSection(const UnsafeSection &) = delete;
    UnsafeSection &operator=(const UnsafeSection &) = delete;

    // How far the work has got (0..1): the estimate of what is left follows it from then on.
    void setFraction(double fraction);

    // Whether any section is open; safe to read from a signal or console control handler.
    static bool isOpen() noexcept;
    // The line an interrupt prints while a section is open ("Cannot stop now: ..."), else none.
    static std::optional<QString> notice();

    // The last opened section: what goes on, why it cannot stop, and about how many seconds
    // are left (at least 1).
    struct Status {
        QString what;
        QString why;
        qint64 secondsLeft = 1;
    };
    static std::optional<Status> status();
};

} // namespace hv::services
