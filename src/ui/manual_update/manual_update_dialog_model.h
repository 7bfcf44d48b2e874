#pragma once

#include "firmware/firmware_classification.h"
#include "flashing/flash_progress.h"
#include "flashing/manual_flash_result.h"
#include "flashing/manual_updator.h"
#include "releases/release_selection.h"
#include "ui/shell/banner_notification_sink.h"
#include "ui/manual_update/manual_update_rules.h"
#include "ui/manual_update/manual_update_sections.h"
#include "ui/manual_update/manual_update_services.h"

#include <QtQml/qqmlregistration.h>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>

#include <exception>
#include <optional>
#include <vector>

namespace hv::ui {

class ReleaseSelectorModel;

// The manual update dialog: a local firmware file or one firmware of a published release,
// flashed into one module on an automatic or chosen port, with the Basecam controller's
// recovery modes; progress, elapsed time, abort and the outcome. Closing while a flash runs
// cancels it and waits until the port is closed. Logger ManualUpdateDialog.
class ManualUpdateDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the desktop")
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY changed)
    // The sections, each with its own change signal.
    Q_PROPERTY(hv::ui::ManualUpdateLocalSection *local READ localSection CONSTANT)
    Q_PROPERTY(hv::ui::ManualUpdateServerSection *server READ serverSection CONSTANT)
    Q_PROPERTY(hv::ui::ManualUpdatePortSection *ports READ portSection CONSTANT)
    // Run
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool closing READ closing NOTIFY changed)
    Q_PROPERTY(bool progressVisible READ progressVisible NOTIFY changed)
    // Redrawn at most once per frame, however fast the flash reports.
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool indeterminate READ indeterminate NOTIFY progressChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY progressChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY progressChanged)
    Q_PROPERTY(Outcome result READ result NOTIFY changed)
    Q_PROPERTY(bool updateEnabled READ updateEnabled NOTIFY changed)
    Q_PROPERTY(bool downloadLogVisible READ downloadLogVisible NOTIFY changed)
    // Why the last flash failed ("Cause: ..."), and the fix of a port the user may not open.
    Q_PROPERTY(QString causeText READ causeText NOTIFY changed)
    // Set to recover a controller: what the dialog is preset to do, until the flash is started.
    Q_PROPERTY(QString presetText READ presetText NOTIFY changed)
    // After a failed flash that left the controller without firmware: what to do, and "Recover".
    Q_PROPERTY(QString recoveryAdvice READ recoveryAdvice NOTIFY changed)
    Q_PROPERTY(bool recoverVisible READ recoverVisible NOTIFY changed)
public:
    // The outcome line under the progress: none shown, the last flash succeeded, or it failed.
    enum class Outcome { None, Success, Failure };
    Q_ENUM(Outcome)

    static inline const QString kRecoveryTooltip =
        QStringLiteral("Restores MCU in the event it gets bricked. Use only when instructed by customer support.\n");

    explicit ManualUpdateDialogModel(ManualUpdateServices services, QObject *parent = nullptr);
    ~ManualUpdateDialogModel() override;

    ManualUpdateLocalSection *localSection() { return &m_localSection; }
    ManualUpdateServerSection *serverSection() { return &m_serverSection; }
    ManualUpdatePortSection *portSection() { return &m_portSection; }
    // How many times the progress properties told the view to redraw.
    int progressRedraws() const { return m_progressRedraws; }

    int tab() const { return m_tab; }
    void setTab(int tab);

    QString dropZoneText() const;
    bool fileAccepted() const { return m_classification.has_value() && m_fileError.isEmpty(); }
    QString fileError() const { return m_fileError; }
    QString detectedText() const;
    QStringList localTargetNames() const { return names(m_localTargets); }
    int localTargetIndex() const { return m_localTarget; }
    bool localTargetEnabled() const { return fileAccepted() && !m_busy; }
    bool picking() const { return m_picking; }
    // A picked or dropped file is being read and identified (a large one takes a moment).
    bool reading() const { return m_reading; }
    bool hover() const { return m_hover; }

    static QStringList productNames();
    int productIndex() const { return m_product; }
    ReleaseSelectorModel *releaseSelectorModel() const { return m_releaseSelector; }
    QStringList serverTargetNames() const { return names(m_serverTargets); }
    int serverTargetIndex() const { return m_serverTarget; }
    bool serverTargetEnabled() const { return m_release.has_value() && !m_busy; }
    QString firmwareText() const;

    QStringList portNames() const;
    int portIndex() const;
    QString portHint() const;
    bool portEnabled() const { return !m_busy && !m_ports.isEmpty(); }

    bool recoveryVisible() const { return selectedTarget() == registry::HalvorineProjectIds::BC_MCU_ID; }
    bool recoveryExpanded() const { return m_recoveryExpanded; }
    static QStringList recoveryModeNames() { return manual_update::recoveryModeTexts(); }
    int recoveryModeIndex() const { return manual_update::recoveryModeIndex(m_mode); }
    QString recoveryBadge() const;
    bool gcuPortVisible() const { return m_mode == flashing::McuRecoveryMode::automatic; }
    QStringList gcuPortNames() const;
    int gcuPortIndex() const;
    QString gcuPortHint() const;

    bool busy() const { return m_busy; }
    bool closing() const { return m_closing; }
    bool progressVisible() const { return m_progressVisible; }
    double progress() const { return m_progress; }
    bool indeterminate() const { return m_busy && m_stage == flashing::FlashStage::starting; }
    QString statusText() const;
    QString elapsedText() const { return manual_update::elapsedText(m_elapsed); }
    Outcome result() const;
    bool updateEnabled() const;
    bool downloadLogVisible() const { return !m_busy && m_result == false; }
    QString causeText() const { return m_busy ? QString() : m_cause; }
    QString presetText() const;
    QString recoveryAdvice() const;
    bool recoverVisible() const { return !m_busy && m_recoveryPort.has_value(); }

    // State for tests.
    std::optional<registry::HalvorineProjectIds> selectedTarget() const;
    const manual_update::PortChoice &portChoice() const { return m_port; }
    const manual_update::PortChoice &gcuPortChoice() const { return m_gcuPort; }
    flashing::McuRecoveryMode recoveryMode() const { return m_mode; }
    flashing::ManualUpdator &updator() { return m_updator; }

    // Local tab
    Q_INVOKABLE void pickFile();
    Q_INVOKABLE void dragEntered();
    Q_INVOKABLE void dragLeft();
    // A drop: the first URL, when it is a local .bin or .hex file; anything else is ignored.
    Q_INVOKABLE void drop(const QList<QUrl> &urls);
    // Reads and identifies a chosen file, one piece per turn of the event loop (reading() holds
    // meanwhile); then fills the local targets or the file error. A later file replaces it.
    void classifyFile(const QString &path);
    Q_INVOKABLE void selectLocalTarget(int index);
    // Server tab
    Q_INVOKABLE void selectProduct(int index);
    void selectRelease(const std::optional<releases::ReleaseSelection> &selection);
    Q_INVOKABLE void selectServerTarget(int index);
    // Ports and recovery
    Q_INVOKABLE void selectPort(int index);
    Q_INVOKABLE void refreshPorts();
    Q_INVOKABLE void toggleRecovery();
    Q_INVOKABLE void selectRecoveryMode(int index);
    Q_INVOKABLE void selectGcuPort(int index);
    // Run
    Q_INVOKABLE void update();
    QCoro::Task<> runUpdate();
    Q_INVOKABLE void abort();
    Q_INVOKABLE void downloadLog();
    // Preset for the recovery of the Basecam controller on `port`: its target as soon as a file or
    // release offers it, that port, recovery mode Manual with the section open.
    void presetRecovery(const QString &port);
    // "Recover" after a flash that left the controller without firmware: the same preset on the
    // port that flash used.
    Q_INVOKABLE void recover();
    // The close button: at once when idle; during a flash, cancels it and emits finished() once
    // the flash has stopped and its port is closed.
    Q_INVOKABLE void requestClose();

signals:
    // Anything changed; each section, and the progress once per frame, then tell the view theirs.
    void changed();
    void progressChanged();
    // The dialog may go now.
    void finished();

private:
    static QStringList names(const std::vector<manual_update::Target> &targets);
    void resetResult();
    static QCoro::Task<> readAndClassify(QPointer<ManualUpdateDialogModel> self, QString path, int generation);
    // Fills the local targets from a file's image, or the file error from why it was not read.
    void classifyImage(const std::optional<firmware::FirmwareImage> &image, std::exception_ptr failure);
    void targetChosen();
    void applyRecoveryPreset();
    void tick();
    void scheduleProgressRedraw();
    void endRun(const flashing::ManualFlashResult &result);
    void save();

    ManualUpdateServices m_services;
    flashing::ManualUpdator m_updator;
    int m_tab = 0;

    QString m_filePath;
    std::optional<firmware::FirmwareClassification> m_classification;
    QString m_fileError;
    std::vector<manual_update::Target> m_localTargets;
    int m_localTarget = -1;
    bool m_picking = false;
    bool m_reading = false;
    int m_readGeneration = 0;
    bool m_hover = false;

    int m_product = -1;
    BannerNotificationSink m_sink;
    ReleaseSelectorModel *m_releaseSelector = nullptr;
    int m_selectorGeneration = 0;
    std::optional<releases::ReleaseSelection> m_release;
    std::vector<manual_update::Target> m_serverTargets;
    int m_serverTarget = -1;

    QStringList m_ports;
    // What the system told of each listed port at the last listing.
    QHash<QString, QString> m_portDescriptions;
    manual_update::PortChoice m_port;
    flashing::McuRecoveryMode m_mode = flashing::McuRecoveryMode::disabled;
    bool m_recoveryExpanded = false;
    manual_update::PortChoice m_gcuPort;

    bool m_busy = false;
    bool m_closing = false;
    bool m_progressVisible = false;
    double m_progress = 0.0;
    std::optional<flashing::FlashStage> m_stage;
    QString m_message;
    std::optional<bool> m_result;
    QString m_cause;                        // why the last flash failed, and the fix of its port
    std::optional<QString> m_recoveryPort; // the last flash left the controller on it without firmware
    std::optional<QString> m_preset;       // recovering the controller on this port
    QString m_lastPort;                    // the port the last flash used
    int m_elapsed = 0;
    QElapsedTimer m_stopwatch;
    QTimer m_ticker;
    QTimer m_redraw;
    int m_progressRedraws = 0;

    ManualUpdateLocalSection m_localSection{*this};
    ManualUpdateServerSection m_serverSection{*this};
    ManualUpdatePortSection m_portSection{*this};
};

} // namespace hv::ui
