#pragma once

#include <QGuiApplication>

namespace hv::app {

// The desktop mode's application object: an exception that escapes an event handler is logged
// on `AppCrash` at SEVERE instead of ending the process.
class DesktopApplication : public QGuiApplication {
    Q_OBJECT
public:
    DesktopApplication(int &argc, char **argv) : QGuiApplication(argc, argv) {}

    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace hv::app
