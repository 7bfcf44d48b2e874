#pragma once

#include "sapi/com_scanner.h"
#include "sapi/firmware_version_report.h"
#include "sapi/product_grouping.h"

#include <QList>
#include <QString>

#include <optional>

// The --json output of the device commands: one document for scripts, two-space indent, keys in
// the order written here. The only place of the command line that includes the JSON library.
namespace hv::cli {

// {"ports": [{"port", "projectId": {"name", "number"} | null}], "products": [{"product",
// "displayName", "complete", "ports": [{"projectId", "port"}]}] | null}; products is null when
// the grouping failed.
QString scanJson(const QList<sapi::ScanResult> &results, const std::optional<QList<sapi::ProductCandidate>> &candidates);

// {"port", "versions": [{"rawId", "name" | null, "version", "msgVersion", "enumOrAxisId"}]}
QString versionReportJson(const QString &port, const QList<sapi::FirmwareVersionEntry> &entries);

} // namespace hv::cli
