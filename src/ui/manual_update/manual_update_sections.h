#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace hv::ui {

class ManualUpdateDialogModel;
class ReleaseSelectorModel;

// One section of the manual update dialog as the view sees it: its own properties, read from the
// dialog, and its own change signal, sent only when one of them changed. The dialog's state stays
// in the dialog (a section's rules read the others': the chosen target, whether a flash runs).
class ManualUpdateSection : public QObject {
    Q_OBJECT
public:
    explicit ManualUpdateSection(const ManualUpdateDialogModel &dialog);

    // Reads the section's properties again; sends changed() when they differ from the last read.
    void refresh();

signals:
    void changed();

protected:
    const ManualUpdateDialogModel &m_dialog;

private:
    QVariantList read() const;
    QVariantList m_shown;
};

// The local file: drop zone, picker, what the file was found to be, its target.
class ManualUpdateLocalSection : public ManualUpdateSection {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of the manual update dialog")
    Q_PROPERTY(QString dropZoneText READ dropZoneText NOTIFY changed)
    Q_PROPERTY(bool fileAccepted READ fileAccepted NOTIFY changed)
    Q_PROPERTY(QString fileError READ fileError NOTIFY changed)
    Q_PROPERTY(QString detectedText READ detectedText NOTIFY changed)
    Q_PROPERTY(QStringList targetNames READ targetNames NOTIFY changed)
    Q_PROPERTY(int targetIndex READ targetIndex NOTIFY changed)
    Q_PROPERTY(bool targetEnabled READ targetEnabled NOTIFY changed)
    Q_PROPERTY(bool picking READ picking NOTIFY changed)
    Q_PROPERTY(bool hover READ hover NOTIFY changed)
    Q_PROPERTY(bool reading READ reading NOTIFY changed)
public:
    using ManualUpdateSection::ManualUpdateSection;
    QString dropZoneText() const;
    bool fileAccepted() const;
    QString fileError() const;
    QString detectedText() const;
    QStringList targetNames() const;
    int targetIndex() const;
    bool targetEnabled() const;
    bool picking() const;
    bool hover() const;
    bool reading() const;
};

// The server release: product, the release box, the firmware of the release and its target.
class ManualUpdateServerSection : public ManualUpdateSection {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of the manual update dialog")
    Q_PROPERTY(QStringList productNames READ productNames CONSTANT)
    Q_PROPERTY(int productIndex READ productIndex NOTIFY changed)
    Q_PROPERTY(hv::ui::ReleaseSelectorModel *releaseSelector READ releaseSelector NOTIFY changed)
    Q_MOC_INCLUDE("ui/releases/release_selector_model.h")
    Q_PROPERTY(QStringList targetNames READ targetNames NOTIFY changed)
    Q_PROPERTY(int targetIndex READ targetIndex NOTIFY changed)
    Q_PROPERTY(bool targetEnabled READ targetEnabled NOTIFY changed)
    Q_PROPERTY(QString firmwareText READ firmwareText NOTIFY changed)
public:
    using ManualUpdateSection::ManualUpdateSection;
    static QStringList productNames();
    int productIndex() const;
    ReleaseSelectorModel *releaseSelector() const;
    QStringList targetNames() const;
    int targetIndex() const;
    bool targetEnabled() const;
    QString firmwareText() const;
};

// The ports: the module's port, and the Basecam controller's recovery with its GCU port.
class ManualUpdatePortSection : public ManualUpdateSection {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of the manual update dialog")
    Q_PROPERTY(QStringList portNames READ portNames NOTIFY changed)
    Q_PROPERTY(int portIndex READ portIndex NOTIFY changed)
    Q_PROPERTY(QString portHint READ portHint NOTIFY changed)
    Q_PROPERTY(bool portEnabled READ portEnabled NOTIFY changed)
    Q_PROPERTY(bool recoveryVisible READ recoveryVisible NOTIFY changed)
    Q_PROPERTY(bool recoveryExpanded READ recoveryExpanded NOTIFY changed)
    Q_PROPERTY(QStringList recoveryModeNames READ recoveryModeNames CONSTANT)
    Q_PROPERTY(int recoveryModeIndex READ recoveryModeIndex NOTIFY changed)
    Q_PROPERTY(QString recoveryBadge READ recoveryBadge NOTIFY changed)
    Q_PROPERTY(bool gcuPortVisible READ gcuPortVisible NOTIFY changed)
    Q_PROPERTY(QStringList gcuPortNames READ gcuPortNames NOTIFY changed)
    Q_PROPERTY(int gcuPortIndex READ gcuPortIndex NOTIFY changed)
    Q_PROPERTY(QString gcuPortHint READ gcuPortHint NOTIFY changed)
public:
    using ManualUpdateSection::ManualUpdateSection;
    QStringList portNames() const;
    int portIndex() const;
    QString portHint() const;
    bool portEnabled() const;
    bool recoveryVisible() const;
    bool recoveryExpanded() const;
    static QStringList recoveryModeNames();
    int recoveryModeIndex() const;
    QString recoveryBadge() const;
    bool gcuPortVisible() const;
    QStringList gcuPortNames() const;
    int gcuPortIndex() const;
    QString gcuPortHint() const;
};

} // namespace hv::ui
