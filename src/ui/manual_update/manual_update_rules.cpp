/*
 * Turns the dialog's choices into lists, hints and a yes or no for Update, keeping no state. The
 * target and recovery mode decide whether "auto" is allowed, and that answer shapes the port
 * values, the shown choice and the hint. Texts are made one for each value in the same order, so
 * the view's index can be used on either list.
 */
#include "ui/manual_update/manual_update_rules.h"

#include "updator/progress_text.h"


namespace hv::ui::manual_update {

using flashing::McuRecoveryMode;
using registry::HalvorineProjectIds;

bool automaticPortAllowed(std::optional<HalvorineProjectIds> target, McuRecoveryMode mode)
{
    // An unset target compares unequal to the controller's id, so "auto" is allowed before a
    // target is chosen.
    return !(target == HalvorineProjectIds::BC_MCU_ID && mode != McuRecoveryMode::disabled);
}

QStringList portValues(const QStringList &ports, bool autoAllowed)
{
    QStringList values;
    // Without ports the list stays empty rather than offering a lone "auto".
    if (autoAllowed && !ports.isEmpty())
        values << kAuto;
    values << ports;
    return values;
}

QStringList portTexts(const QStringList &values, const std::function<QString(const QString &)> &describe)
{
    QStringList texts;
    for (const QString &value : values) {
        if (value == kAuto) {
            texts << QStringLiteral("Auto");
            continue;
        }
        const QString description = describe ? describe(value) : QString();
        texts << (description.isEmpty() ? value : QStringLiteral("%1 \u2014 %2").arg(value, description));
    }
    return texts;
}

PortChoice shownPort(const PortChoice &choice, bool autoAllowed)
{
    // Only what is shown changes; the caller's stored "auto" is left as it is.
    if (choice == kAuto && !autoAllowed)
        return std::nullopt;
    return choice;
}

QString portHint(const QStringList &ports, bool autoAllowed, const PortChoice &choice)
{
    if (ports.isEmpty())
        return QStringLiteral("No ports detected");
    if (!autoAllowed && !shownPort(choice, autoAllowed))
        return QStringLiteral("Select port manually");
    return {};
}

PortChoice portAfterRefresh(const PortChoice &choice, const QStringList &ports)
{
    if (ports.isEmpty())
        return std::nullopt;
    // With only COM3 listed, a choice of COM5 or no choice becomes "auto", while COM3 stays.
    if (choice == kAuto || (choice && ports.contains(*choice)))
        return choice;
    return kAuto;
}

bool updateEnabled(const UpdateInputs &in)
{
    // Also guards the dereference of the port below.
    if (in.busy || !in.port)
        return false;
    if (in.target == HalvorineProjectIds::BC_MCU_ID && in.mode != McuRecoveryMode::disabled) {
        if (*in.port == kAuto)
            return false;
        // The GCU port counts only in automatic recovery; "auto" is accepted for it, unlike for
        // the controller's own port.
        if (in.mode == McuRecoveryMode::automatic && !in.gcuPort)
            return false;
    }
    if (!in.target)
        return false;
    // Each tab is judged by its own inputs: a file error on the local tab does not block a server
    // update.
    if (in.serverTab)
        return in.hasProduct && in.hasRelease;
    return in.hasFile && !in.fileError && in.classified;
}

std::vector<Target> releaseTargets(registry::HalvorineProduct product, const releases::PackageManifest &manifest)
{
    std::vector<Target> kept;
    bool wheelsKept = false;
    for (const registry::ProductTarget &target : registry::productRegistrationFor(product).targets) {
        const registry::TargetRegistration *registration = registry::targetRegistrationFor(target.projectId);
        // Looked up by the registration's id, which can differ from the target's own; runUpdate()
        // finds the firmware by the same id, so a target kept here has an entry there.
        if (!registration || !manifest.count(registration->projectId))
            continue;
        kept.emplace_back(target.projectId, registration);
        wheelsKept = wheelsKept || target.projectId == HalvorineProjectIds::WHEELS_ID;
    }
    // Adds the wheels module for products that do not list it; the flag prevents a second entry
    // for those that do.
    if (manifest.count(HalvorineProjectIds::WHEELS_ID) && !wheelsKept) {
        if (const registry::TargetRegistration *wheels = registry::targetRegistrationFor(HalvorineProjectIds::WHEELS_ID))
            kept.emplace_back(HalvorineProjectIds::WHEELS_ID, wheels);
    }
    return kept;
}

QString displayName(HalvorineProjectIds id)
{
    const registry::TargetRegistration *registration = registry::targetRegistrationFor(id);
    return registration ? registration->name : registry::projectIdName(id);
}

QString stageText(std::optional<flashing::FlashStage> stage, double progress)
{
    if (!stage)
        return {};
    return updator::flashStageText({*stage, progress});
}

QString elapsedText(int seconds)
{
    return updator::elapsedText(std::chrono::seconds(seconds));
}

QStringList recoveryModeTexts()
{
    return {QStringLiteral("Disabled"), QStringLiteral("Manual Recovery"), QStringLiteral("Auto Recovery")};
}

McuRecoveryMode recoveryModeAt(int index)
{
    switch (index) {
    case 1:
        return McuRecoveryMode::manual;
    case 2:
        return McuRecoveryMode::automatic;
    // Index 0 and anything out of range, such as -1 for no selection, mean no recovery. The
    // numbers must follow the order of recoveryModeTexts() and match recoveryModeIndex().
    default:
        return McuRecoveryMode::disabled;
    }
}

int recoveryModeIndex(McuRecoveryMode mode)
{
    return mode == McuRecoveryMode::manual ? 1 : mode == McuRecoveryMode::automatic ? 2 : 0;
}

} // namespace hv::ui::manual_update
