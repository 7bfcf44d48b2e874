/*
 * Carries out the update dialog's actions: opening the installer address, ending the process
 * through an injected callback and, in internal mode, dismissal. Opening runs as a coroutine that
 * nobody awaits, so its failures reach the user through the error text, which each new attempt
 * clears first. That text is the only state that changes after construction.
 */
#include "ui/home/update_required_dialog_model.h"

#include "services/logger_names.h"

#include <QPointer>

namespace hv::ui {

UpdateRequiredDialogModel::UpdateRequiredDialogModel(QString availableVersion, QString currentVersion,
                                                     releases::AppUpdateInfo info, bool internalMode,
                                                     std::shared_ptr<UrlLauncher> launcher, ExitProcess exitProcess,
                                                     QObject *parent)
    : QObject(parent), m_available(std::move(availableVersion)), m_current(std::move(currentVersion)),
      m_info(std::move(info)), m_internalMode(internalMode), m_launcher(std::move(launcher)),
      m_exitProcess(std::move(exitProcess))
{
}

void UpdateRequiredDialogModel::downloadInstaller()
{
    openInstaller();
}

void UpdateRequiredDialogModel::closeApplication()
{
    if (m_exitProcess)
        m_exitProcess(0);
}

void UpdateRequiredDialogModel::dismiss()
{
    if (m_internalMode)
        emit dismissed();
}

void UpdateRequiredDialogModel::setErrorText(const QString &text)
{
    // An unchanged text emits nothing, so clearing an already empty error is silent.
    if (m_errorText == text)
        return;
    m_errorText = text;
    emit errorTextChanged();
}

QCoro::Task<> UpdateRequiredDialogModel::openInstaller()
{
    // The dialog may be gone when the launch finishes: the frame keeps the launcher alive, and
    // self is tested before the error text is touched.
    QPointer<UpdateRequiredDialogModel> self(this);
    const std::shared_ptr<UrlLauncher> launcher = m_launcher;
    setErrorText({});
    try {
        const bool opened = co_await launcher->openExternal(m_info.downloadUrl);
        if (self && !opened)
            setErrorText(QStringLiteral("Failed to open the installer download link."));
    } catch (const std::exception &e) {
        services::logger(services::LoggerName::updateRequiredDialog)
            .severe(QStringLiteral("Failed to open installer download"), services::errorText(e));
        if (self)
            setErrorText(QStringLiteral("Unexpected error: %1").arg(services::errorText(e)));
    }
}

} // namespace hv::ui
