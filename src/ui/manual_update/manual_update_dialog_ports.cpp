// The manual update dialog's port and GCU port choices and the Basecam controller's recovery modes.
#include "ui/manual_update/manual_update_dialog_model.h"

namespace hv::ui {

using flashing::McuRecoveryMode;
namespace mu = manual_update;

// The view's list of port texts. portIndex() and selectPort() build their values from the same
// target, mode and ports, so one index means the same port in all three.
QStringList ManualUpdateDialogModel::portNames() const
{
    return mu::portTexts(mu::portValues(m_ports, mu::automaticPortAllowed(selectedTarget(), m_mode)),
                         [this](const QString &port) { return m_portDescriptions.value(port); });
}

int ManualUpdateDialogModel::portIndex() const
{
    // With ports COM3 and COM5 and COM5 chosen, the index is 2 while "auto" leads the list and 1
    // once recovery removes it. A stored "auto" that is not allowed, or a port no longer listed,
    // gives -1.
    const bool autoAllowed = mu::automaticPortAllowed(selectedTarget(), m_mode);
    const mu::PortChoice shown = mu::shownPort(m_port, autoAllowed);
    return shown ? int(mu::portValues(m_ports, autoAllowed).indexOf(*shown)) : -1;
}

QString ManualUpdateDialogModel::portHint() const
{
    return mu::portHint(m_ports, mu::automaticPortAllowed(selectedTarget(), m_mode), m_port);
}

void ManualUpdateDialogModel::selectPort(int index)
{
    if (m_busy)
        return;
    const bool autoAllowed = mu::automaticPortAllowed(selectedTarget(), m_mode);
    const QStringList values = mu::portValues(m_ports, autoAllowed);
    // An index outside the list falls back to "auto", or to no choice while a controller is being
    // recovered.
    if (index >= 0 && index < values.size())
        m_port = values.at(index);
    else
        m_port = autoAllowed ? mu::PortChoice(mu::kAuto) : std::nullopt;
    resetResult();
    emit changed();
}

void ManualUpdateDialogModel::refreshPorts()
{
    if (m_busy)
        return;
    m_ports = m_services.listPorts ? m_services.listPorts() : QStringList();
    m_portDescriptions.clear();
    if (m_services.describePort)
        for (const QString &port : std::as_const(m_ports))
            m_portDescriptions.insert(port, m_services.describePort(port));
    // The first listing starts on "auto" (none without ports).
    m_port = mu::portAfterRefresh(m_port, m_ports);
    // An empty GCU choice has to stay empty: portAfterRefresh() would turn it into "auto" as soon
    // as a port is listed, although no automatic recovery asked for one.
    m_gcuPort = m_gcuPort ? mu::portAfterRefresh(m_gcuPort, m_ports) : m_gcuPort;
    emit changed();
}

void ManualUpdateDialogModel::toggleRecovery()
{
    if (m_busy)
        return;
    m_recoveryExpanded = !m_recoveryExpanded;
    emit changed();
}

void ManualUpdateDialogModel::selectRecoveryMode(int index)
{
    if (m_busy)
        return;
    resetResult();
    m_mode = mu::recoveryModeAt(index);
    if (m_mode != McuRecoveryMode::disabled && m_port == mu::kAuto) {
        // The port a scan found the controller on, when it is listed; else the first port.
        const QString found = m_services.controllerPort ? m_services.controllerPort() : QString();
        // With COM3 and COM7 listed, a controller found on COM7 selects COM7; one found on COM9,
        // or none found, selects COM3. An empty port list leaves no choice, which keeps Update
        // disabled.
        m_port = m_ports.contains(found) ? mu::PortChoice(found)
                 : m_ports.isEmpty()     ? mu::PortChoice()
                                         : mu::PortChoice(m_ports.first());
    }
    // Only automatic recovery takes a GCU port; leaving that mode drops the earlier choice.
    if (m_mode == McuRecoveryMode::automatic)
        m_gcuPort = mu::kAuto;
    else
        m_gcuPort.reset();
    emit changed();
}

QString ManualUpdateDialogModel::recoveryBadge() const
{
    switch (m_mode) {
    case McuRecoveryMode::manual:
        return QStringLiteral("Manual");
    case McuRecoveryMode::automatic:
        return QStringLiteral("Auto");
    default:
        return {};
    }
}

QStringList ManualUpdateDialogModel::gcuPortNames() const
{
    // Unlike portValues(), "auto" leads this list even when no port is detected, so real ports
    // start at index 1.
    return mu::portTexts(QStringList{mu::kAuto} + m_ports, [this](const QString &port) { return m_portDescriptions.value(port); });
}

int ManualUpdateDialogModel::gcuPortIndex() const
{
    return m_gcuPort ? int((QStringList{mu::kAuto} + m_ports).indexOf(*m_gcuPort)) : -1;
}

QString ManualUpdateDialogModel::gcuPortHint() const
{
    return m_ports.isEmpty() ? QStringLiteral("No ports detected") : QString();
}

void ManualUpdateDialogModel::selectGcuPort(int index)
{
    if (m_busy)
        return;
    // Must keep the order of gcuPortNames(), since the index comes from that list.
    const QStringList values = QStringList{mu::kAuto} + m_ports;
    m_gcuPort = index >= 0 && index < values.size() ? values.at(index) : mu::kAuto;
    resetResult();
    emit changed();
}

} // namespace hv::ui
