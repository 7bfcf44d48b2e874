#pragma once

#include "devsim/device_spec.h"

#include "services/error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace hv::devsim {

HV_DECLARE_ERROR(ScenarioException, hv::Error)

// Builds scenarios from JSON text, from the built-in product presets and from --fault options.
class ScenarioLoader {
public:
    static Scenario fromJson(const QByteArray &json);
    static Scenario fromFile(const QString &path);
    // Product keys as on the tool's command line: vrn_controller, voran, vlt.
    static Scenario preset(const QString &productKey);
    static QStringList presetKeys();
    // "INDEX:key=value" (or "INDEX:key" for true), keys as in the scenario's "faults" object.
    static void applyFaultOption(Scenario &scenario, const QString &option);
};

} // namespace hv::devsim
