#pragma once

#include "firmware/firmware_classification.h"
#include "firmware/firmware_image.h"
#include "firmware/legacy_basecam_digests.h"

#include <optional>

namespace hv::firmware {

// Finds which module a firmware image is for, and its version, from the bytes alone.
class FirmwareClassifier {
public:
    FirmwareClassifier() : FirmwareClassifier(legacyBasecamMcuDigests()) {}
    explicit FirmwareClassifier(DigestTable legacyDigests) : m_legacyDigests(std::move(legacyDigests)) {}

    // Runs every recogniser; nothing when none matches. Throws hv::Error "Multiple firmware
    // classifications matched the provided data." when more than one does.
    std::optional<FirmwareClassification> classify(const FirmwareImage &image) const;

private:
    std::optional<FirmwareClassification> halvorine(const FirmwareImage &image) const;
    std::optional<FirmwareClassification> basecamMcu(const FirmwareImage &image) const;
    std::optional<FirmwareClassification> legacyBasecamMcu(const FirmwareImage &image) const;
    std::optional<FirmwareClassification> basecamCanDriver(const FirmwareImage &image) const;
    std::optional<FirmwareClassification> basecamGps(const FirmwareImage &image) const;
    std::optional<FirmwareClassification> basecamImu(const FirmwareImage &image) const;

    DigestTable m_legacyDigests;
};

// classify with the built-in digest table.
std::optional<FirmwareClassification> classify(const FirmwareImage &image);

} // namespace hv::firmware
