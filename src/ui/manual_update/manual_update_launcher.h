#pragma once

#include "ui/manual_update/manual_update_dialog_model.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

namespace hv::ui {



// Opens the manual update dialog from the home page and lets it go once it has finished
// closing (after any running flash has stopped); the model exists exactly while it is shown.
class ManualUpdateLauncher : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the desktop")
    Q_PROPERTY(hv::ui::ManualUpdateDialogModel *dialog READ dialogModel NOTIFY dialogChanged)
public:
    explicit ManualUpdateLauncher(ManualUpdateServices services, QObject *parent = nullptr);
    ~ManualUpdateLauncher() override;

    ManualUpdateDialogModel *dialogModel() const { return m_dialog; }

    Q_INVOKABLE void open();
    // Opens the dialog (or takes the one shown) set to recover the Basecam controller on `port`:
    // its target, that port, recovery mode Manual.
    Q_INVOKABLE void openRecovery(const QString &port);

signals:
    void dialogChanged();

private:
    ManualUpdateServices m_services;
    QPointer<ManualUpdateDialogModel> m_dialog;
};

} // namespace hv::ui
