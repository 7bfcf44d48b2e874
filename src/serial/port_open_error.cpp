/*
 * Builds the texts a user sees when a port cannot be opened: the error itself, the line naming its
 * cause and, on Linux, advice about access rights.
 */
#include "serial/port_open_error.h"

#ifdef Q_OS_UNIX
#include <grp.h>
#include <sys/stat.h>
#endif

namespace hv::serial {

// The base class is built before the members, so the message reads port while it is still whole;
// m_port then moves it away.
PortOpenError::PortOpenError(QString port, PortOpenFailure failure)
    : hv::Error(Plain{}, QStringLiteral("Qt SerialPort could not open port %1").arg(port)), m_port(std::move(port)),
      m_failure(std::move(failure))
{
}

QString PortOpenError::causeLine() const
{
    return portOpenCauseLine(m_port, m_failure.reason);
}

QString portOpenCauseLine(const QString &port, const QString &reason)
{
    return QStringLiteral("cannot open port %1: %2").arg(port, reason);
}

QString portDeviceNode(const QString &port)
{
    return port.startsWith(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port;
}

QString permissionHint(const QString &port)
{
#if defined(Q_OS_LINUX)
    struct stat node {};
    // A node that cannot be looked up gives no hint.
    if (::stat(portDeviceNode(port).toLocal8Bit().constData(), &node) != 0)
        return {};
    const group *owner = ::getgrgid(node.st_gid);
    // Joining the node's group helps only when the group may read and write it, and root's group
    // is no group to hand out.
    const bool groupMayUse = (node.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    // Mode 0660 under a named group other than root's gets the usermod hint; mode 0600, or a group
    // id without a name, falls through to the plainer one.
    if (owner && node.st_gid != 0 && groupMayUse) {
        const QString group = QString::fromLocal8Bit(owner->gr_name);
        return QStringLiteral("Hint: %1 belongs to the group %2; add your account to it with "
                              "\"sudo usermod -aG %2 $USER\", then log out and in again.")
            .arg(portDeviceNode(port), group);
    }
    return QStringLiteral("Hint: your account may not open %1; ask the administrator of this computer for access.")
        .arg(portDeviceNode(port));
#else
    Q_UNUSED(port);
    return {};
#endif
}

} // namespace hv::serial
