#pragma once

#include <QFile>
#include <QString>

namespace hv::devsim {

// Writes what one port received and did to "<dir>/port<index>.log", and flashed images to
// "<dir>/port<index>-target<n>.bin", so that tests can inspect the device side.
class PortRecorder {
public:
    PortRecorder() = default; // records nothing
    PortRecorder(const QString &directory, int portIndex);

    void line(const QString &text);
    void image(int target, const QByteArray &bytes);
    // "<dir>/port<index>-<name>" with the bytes (a controller's flash, a CAN module's image).
    void file(const QString &name, const QByteArray &bytes);

private:
    QString m_directory;
    int m_index = 0;
    QFile m_log;
};

} // namespace hv::devsim
