#pragma once

#include "releases/app_update_check_result.h"
#include "ui/shell/url_launcher.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace hv::ui {

// The dialog that blocks the interface while a newer version of the tool is published: opens
// the installer address, ends the application, and only in internal mode lets itself be dismissed.
class UpdateRequiredDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the desktop")
    Q_PROPERTY(QString availableVersion READ availableVersion CONSTANT)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString releaseNotes READ releaseNotes CONSTANT)
    Q_PROPERTY(bool dismissable READ dismissable CONSTANT)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
public:
    using ExitProcess = std::function<void(int code)>;

    UpdateRequiredDialogModel(QString availableVersion, QString currentVersion, releases::AppUpdateInfo info,
                              bool internalMode, std::shared_ptr<UrlLauncher> launcher, ExitProcess exitProcess,
                              QObject *parent = nullptr);

    QString availableVersion() const { return m_available; }
    QString currentVersion() const { return m_current; }
    QString releaseNotes() const { return m_info.releaseNotes.value_or(QString()); }
    bool dismissable() const { return m_internalMode; }
    QString errorText() const { return m_errorText; }
    const releases::AppUpdateInfo &info() const { return m_info; }

    // "Download Latest Installer".
    Q_INVOKABLE void downloadInstaller();
    // "Close Application": ends the process with code 0.
    Q_INVOKABLE void closeApplication();
    // "Dismiss Dialog" (internal mode only).
    Q_INVOKABLE void dismiss();

signals:
    void errorTextChanged();
    void dismissed();

private:
    QCoro::Task<> openInstaller();
    void setErrorText(const QString &text);

    QString m_available;
    QString m_current;
    releases::AppUpdateInfo m_info;
    bool m_internalMode;
    std::shared_ptr<UrlLauncher> m_launcher;
    ExitProcess m_exitProcess;
    QString m_errorText;
};

} // namespace hv::ui
