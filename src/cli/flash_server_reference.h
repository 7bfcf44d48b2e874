#pragma once

#include "cli/command_step.h"
#include "firmware/firmware_image.h"
#include "registry/project_ids.h"

#include <QCoroTask>
#include <QString>


namespace hv::cli {

// The firmware the flash command flashes, loaded and identified.
struct FlashFirmware {
    firmware::FirmwareImage image;
    registry::HalvorineProjectIds projectId = registry::HalvorineProjectIds::INVALID_PROJECT;
};

// Resolves "{product}:{package}:{firmware id}", fetches the package manifest, downloads the
// firmware through the verified cache and loads it, printing each step and any failure.
QCoro::Task<Step<FlashFirmware>> loadServerReference(QString source);

} // namespace hv::cli
