#pragma once

#include "firmware/firmware_image.h"
#include "flashing/flash_progress.h"
#include "registry/project_ids.h"
#include "services/prescribed_wait.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace hv::flashing {

// Writes one firmware image into one module through the port it was made for. Progress comes
// as signals while flash() runs; the task ends when the module runs the new image and fails
// with the first error. The object must outlive the task.
class Flasher : public QObject {
    Q_OBJECT
public:
    explicit Flasher(QObject *parent = nullptr) : QObject(parent) {}
    ~Flasher() override = default;

    virtual QCoro::Task<> flash(firmware::FirmwareImage image, registry::HalvorineProjectIds projectId) = 0;

    // Makes the running flash fail with FlashCancelledException: at once while it waits for the
    // module, else at its next check.
    virtual void cancel() = 0;

    // Names the product this flash is for at the end of the flasher's log lines (a bench flashes
    // several products at once); empty: the lines as they are.
    void setLogLabel(const QString &label) { m_logLabel = label; }

signals:
    void progress(hv::flashing::FlashProgress progress);
    // A prescribed wait of the flash has started (a controller restarting into its bootloader).
    void waiting(hv::services::PrescribedWait wait);

protected:
    QString m_logLabel;
};

// Builds a fresh flasher for a port name.
using FlasherFactory = std::function<std::unique_ptr<Flasher>(const QString &portName)>;

} // namespace hv::flashing

