#pragma once

#include "cli/exit_code.h"
#include "firmware/firmware_image.h"
#include "registry/project_ids.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace hv::cli {

// The firmware a server reference names, or the exit code that ended the attempt.
struct ServerReferenceFirmware {
    std::optional<firmware::FirmwareImage> image; // none: the attempt ended with exitCode
    registry::HalvorineProjectIds projectId = registry::HalvorineProjectIds::INVALID_PROJECT;
    ExitCode exitCode = ExitCode::success;
};

// Resolves "{product}:{package}:{firmware id}", fetches the package manifest, downloads the
// firmware through the verified cache and loads it, printing each step and any failure.
QCoro::Task<ServerReferenceFirmware> loadServerReference(QString source);

} // namespace hv::cli
