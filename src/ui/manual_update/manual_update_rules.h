#pragma once

#include "flashing/flash_progress.h"
#include "flashing/mcu_recovery_mode.h"
#include "registry/product_registration.h"
#include "registry/project_ids.h"
#include "registry/target_registration.h"
#include "releases/package_manifest.h"
#include "sapi/port_resolution.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// The manual update dialog's rules as plain functions: which port choices exist, what the hints
// say, when Update is enabled, which targets a release offers and how progress reads.
namespace hv::ui::manual_update {

inline const QString &kAuto = sapi::kAutoPort;
// A chosen or downloaded firmware file that cannot be read or identified.
inline const QString kFileUnreadable = QStringLiteral("Unable to read this firmware file. Please ensure the file is valid.");

using Target = std::pair<registry::HalvorineProjectIds, const registry::TargetRegistration *>;
// A port choice: a port name, kAuto, or none.
using PortChoice = std::optional<QString>;

// Automatic port choice is allowed unless the Basecam controller is being recovered.
bool automaticPortAllowed(std::optional<registry::HalvorineProjectIds> target, flashing::McuRecoveryMode mode);

// The values of the port drop-down: kAuto first (when allowed and ports exist), then the ports.
QStringList portValues(const QStringList &ports, bool autoAllowed);
// The drop-down's texts for those values ("Auto" for kAuto).
// With `describe`, a port's text carries what the system tells of it: "COM5 — USB Serial Device".
QStringList portTexts(const QStringList &values, const std::function<QString(const QString &)> &describe = {});
// The shown choice: kAuto shows as no choice when it is not allowed.
PortChoice shownPort(const PortChoice &choice, bool autoAllowed);
// "No ports detected", "Select port manually", or empty.
QString portHint(const QStringList &ports, bool autoAllowed, const PortChoice &choice);

// The choice after the ports were listed again: none without ports; a still-listed port and
// kAuto stay; anything else becomes kAuto.
PortChoice portAfterRefresh(const PortChoice &choice, const QStringList &ports);

// What the Update rule looks at.
struct UpdateInputs {
    bool busy = false;
    PortChoice port;
    std::optional<registry::HalvorineProjectIds> target;
    flashing::McuRecoveryMode mode = flashing::McuRecoveryMode::disabled;
    PortChoice gcuPort;
    bool serverTab = false;
    // Local tab
    bool hasFile = false;
    bool fileError = false;
    bool classified = false;
    // Server tab
    bool hasProduct = false;
    bool hasRelease = false;
};
bool updateEnabled(const UpdateInputs &in);

// The targets a release offers for a product: the product's targets, in registration order,
// whose accepted firmware is in the manifest, and the wheels module whenever the manifest has
// its firmware.
std::vector<Target> releaseTargets(registry::HalvorineProduct product, const releases::PackageManifest &manifest);

// A project id's display name: its registration's name, else the id's name.
QString displayName(registry::HalvorineProjectIds id);

// "Starting...", "Erasing...", "Writing 42%", "Verifying 42%", "Activating..."; empty without a stage.
QString stageText(std::optional<flashing::FlashStage> stage, double progress);
// "" below one second, "{s}s" below a minute, "{m}m {s}s" from then on.
QString elapsedText(int seconds);

// "Disabled", "Manual Recovery", "Auto Recovery" in mode order.
QStringList recoveryModeTexts();
flashing::McuRecoveryMode recoveryModeAt(int index);
int recoveryModeIndex(flashing::McuRecoveryMode mode);

} // namespace hv::ui::manual_update
