/*
 * Keeps at most one dialog model: open() makes it unless one is shown, and its finished() signal
 * lets it go.
 */
#include "ui/manual_update/manual_update_launcher.h"

#include "ui/manual_update/manual_update_dialog_model.h"

namespace hv::ui {

ManualUpdateLauncher::ManualUpdateLauncher(ManualUpdateServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
}

ManualUpdateLauncher::~ManualUpdateLauncher() = default;

void ManualUpdateLauncher::open()
{
    if (m_dialog)
        return;
    m_dialog = new ManualUpdateDialogModel(m_services, this);
    connect(m_dialog, &ManualUpdateDialogModel::finished, this, [this] {
        // The pointer is cleared and announced first, so listeners already read null;
        // deleteLater() is needed because the model is still inside its own finished() emission.
        ManualUpdateDialogModel *closing = m_dialog;
        m_dialog = nullptr;
        emit dialogChanged();
        if (closing)
            closing->deleteLater();
    });
    emit dialogChanged();
}

void ManualUpdateLauncher::openRecovery(const QString &port)
{
    open();
    if (m_dialog)
        m_dialog->presetRecovery(port);
}

} // namespace hv::ui
