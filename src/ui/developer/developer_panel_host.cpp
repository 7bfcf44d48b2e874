/*
 * Opens and closes the developer panel by creating and deleting its window model; that pointer is
 * the only open state, so one signal serves the three properties.
 */
#include "ui/developer/developer_panel_host.h"

#include "ui/developer/developer_window_model.h"

namespace hv::ui {

DeveloperPanelHost::DeveloperPanelHost(std::function<bool()> internalMode, DeveloperWindowServices services,
                                       QObject *parent)
    : QObject(parent), m_internalMode(std::move(internalMode)), m_services(std::move(services))
{
}

DeveloperPanelHost::~DeveloperPanelHost() = default;

bool DeveloperPanelHost::handleVisible() const
{
    return !isOpen() && m_internalMode && m_internalMode();
}

void DeveloperPanelHost::toggle()
{
    if (!m_internalMode || !m_internalMode())
        return;
    if (m_window) {
        // Dropping the model ends its record subscription and its flush timer.
        DeveloperWindowModel *closing = m_window;
        // Cleared before the signal, so handlers already read a closed panel; deleteLater lets a
        // running handler of the model finish first.
        m_window = nullptr;
        emit openChanged();
        closing->deleteLater();
        return;
    }
    m_window = new DeveloperWindowModel(m_services, this);
    emit openChanged();
}

} // namespace hv::ui
