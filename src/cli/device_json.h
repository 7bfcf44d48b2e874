#pragma once

#include "cli/product_option.h"
#include "sapi/com_scanner.h"
#include "sapi/firmware_version_report.h"
#include "sapi/product_grouping.h"

#include <QList>
#include <QString>

#include <optional>

// The --json output of the device commands: one document for scripts, two-space indent, keys in
// the order written here. The only place of the command line that includes the JSON library.
namespace hv::cli {

// {"ports": [{"port", "projectId": {"name", "number"} | null, "openError": reason | null,
// "bootloader": bool, "recoveryCommand": text | null}],
// "products": [{"product", "displayName", "complete", "ports": [{"projectId", "port"}]}],
// "error": text | null, "choices": [{"product", "displayName", "ports": [{"projectId", "port"}], "command"}],
// "hint": text | null}; products holds what the ports make where they could be told apart (never
// null); error is the ambiguity of a grouping that could not tell them apart; choices are the
// complete products to choose among (an ambiguous grouping's, or several products found), each
// with the command line that updates it; openError says why a port could not be opened;
// bootloader marks a Basecam controller found in its STM32 bootloader (no firmware), with the
// command line that recovers it; hint is the fix when that was a permission problem.
QString scanJson(const QList<sapi::ScanResult> &results, const QList<sapi::ProductCandidate> &products,
                 const QList<ProductChoice> &choices, const QString &error, const QString &hint = {});

// One line: {"event": "choice", "product", "displayName", "ports": [{"projectId", "port"}], "command"}.
QString choiceEventJson(const ProductChoice &choice);

// The one hint for a scan in which a port could not be opened for lack of permission; empty
// when none was.
QString scanHint(const QList<sapi::ScanResult> &results);
// Why a scan found no complete product where ports could not be opened: those ports with their
// causes, then the scan's hint, on one line; empty when every port opened.
QString unopenedPortsCause(const QList<sapi::ScanResult> &results);

// {"port", "versions": [{"rawId", "name" | null, "version", "msgVersion", "enumOrAxisId"}]}
QString versionReportJson(const QString &port, const QList<sapi::FirmwareVersionEntry> &entries);

} // namespace hv::cli
