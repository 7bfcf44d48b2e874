#pragma once

#include "devsim/can_flash_receiver.h"
#include "devsim/device_spec.h"
#include "devsim/flash_receiver.h"
#include "devsim/frame_codec.h"
#include "devsim/port_recorder.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>

#include <chrono>
#include <memory>

namespace hv::devsim {

class PtyChannel;

// The modules behind one simulated port: answers identify, version report and system actions
// (or, on a Basecam port, board information), takes flashes, and plays the port's faults.
class SimulatedPort : public QObject {
    Q_OBJECT
public:
    SimulatedPort(const PortSpec &spec, int index, const QString &recordDirectory, std::chrono::nanoseconds byteTime,
                  QObject *parent = nullptr);
    ~SimulatedPort() override;

    QString path() const;
    const PortSpec &spec() const { return m_spec; }

    // The product is unplugged: its pseudo-terminal goes away (a holder sees a hang-up) and
    // whatever was on its way is lost. The modules keep their firmware.
    void unplug();
    // Plugged in again: a new pseudo-terminal (a new path), the modules powered on afresh.
    void plug();
    bool isPlugged() const;

    // A Basecam controller resets into its STM32 system bootloader (boot command, or the gimbal
    // control unit's vltMcuBoot action); until a go command it speaks only that protocol.
    void enterBootloader(const QString &reason);

    // Another port flashed a module that this port also lists (one module reachable through two
    // ports, such as the controller's display): its version report shows the new version too.
    void adoptFlashedModule(const hv::devsim::ModuleSpec &flashed);
    // The Basecam controller finished a CAN module's flash: the control unit, which reports that
    // module's version too, reports the new one.
    void adoptCanDeviceVersion(int device, int major, int minor, int patch);

signals:
    // A SAPI port received the vltMcuBoot system action (the control unit resets the controller).
    void mcuBootRequested();
    // A SAPI module behind this port activated a new image; `module` carries its new version.
    void moduleFlashed(const hv::devsim::ModuleSpec &module);
    // A CAN module behind this Basecam controller took a new image (its CRC matched).
    void canDeviceFlashed(int device, int major, int minor, int patch);

private:
    void attachChannel();
    void onBytes(const QByteArray &bytes);
    void onFrame(const Frame &frame);
    void handleSapi(const Frame &frame);
    void handleBasecam(const Frame &frame);
    void handleCanFlash(const Frame &frame);
    void onBootloaderBytes(const QByteArray &bytes);
    void saveBootloaderFlash();
    ModuleSpec *moduleForDevice(int device);
    void handleSegment(const QByteArray &payload);
    void handleActivate(const QByteArray &payload);
    void answer(std::uint8_t command, const QByteArray &payload, std::chrono::milliseconds extraDelay = {});
    void answerStatus(int target, int status, std::chrono::milliseconds extraDelay = {});
    void releaseLateAnswers();
    QByteArray versionReport() const;
    ModuleSpec *moduleForTarget(int target);

    PortSpec m_spec;
    int m_index;
    std::chrono::nanoseconds m_byteTime;
    PtyChannel *m_channel = nullptr;
    FrameReader m_reader;
    PortRecorder m_recorder;
    FlashReceiver m_flash;
    bool m_poweredOff = false;
    bool m_stalled = false;
    int m_failedFlashes = 0;
    int m_segments = 0; // segment writes received over the port's life
    int m_flashSegments = 0; // segment writes of the current flash
    bool m_failingFlash = false;
    // keepsAnswering: answers in the order they are due, on one clock.
    struct LateAnswer {
        qint64 dueNs;
        std::uint8_t command;
        QByteArray bytes;
    };
    std::deque<LateAnswer> m_late;
    qint64 m_lastDueNs = 0;
    QElapsedTimer m_lateClock;
    QTimer m_lateTimer;
    int m_corruptLeft = 0;
    QString m_lineSettings;
    std::unique_ptr<Stm32BootloaderEmulator> m_bootloader; // Basecam ports only
    bool m_inBootloader = false;
    CanFlashReceiver m_can;
    int m_canWrites = 0;
};

} // namespace hv::devsim
