#include "devsim/port_recorder.h"

#include <QDateTime>
#include <QDir>
#include <QSaveFile>

namespace hv::devsim {

PortRecorder::PortRecorder(const QString &directory, int portIndex) : m_directory(directory), m_index(portIndex)
{
    QDir().mkpath(directory);
    m_log.setFileName(QDir(directory).filePath(QStringLiteral("port%1.log").arg(portIndex)));
    m_log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void PortRecorder::line(const QString &text)
{
    if (!m_log.isOpen())
        return;
    m_log.write(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz ")).toUtf8());
    m_log.write(text.toUtf8());
    m_log.write("\n");
    // Tests read the log while the simulator runs.
    m_log.flush();
}

void PortRecorder::image(int target, const QByteArray &bytes)
{
    file(QStringLiteral("target%1.bin").arg(target), bytes);
}

void PortRecorder::file(const QString &name, const QByteArray &bytes)
{
    if (m_directory.isEmpty())
        return;
    // Written whole and renamed into place, so a reader never sees half a file.
    QSaveFile file(QDir(m_directory).filePath(QStringLiteral("port%1-%2").arg(m_index).arg(name)));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        file.commit();
    }
}

} // namespace hv::devsim
