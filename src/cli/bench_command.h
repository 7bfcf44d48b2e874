#pragma once

#include "cli/exit_code.h"
#include "cli/update_job.h"
#include "registry/product_registration.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace hv::cli {

// How the update command runs as a service bench.
struct BenchSettings {
    bool watch = false; // false: --all, every complete product found now
    bool json = false;
    std::optional<QString> reportPath;
    std::optional<registry::HalvorineProduct> wanted; // --product: only products of this kind
};

// `update --all`: every complete product the scan finds is updated side by side on the one event
// loop (each product's modules one after another on its own ports), after one confirmation of all
// plans. `update --watch`: the serial ports are watched and each complete product that appears is
// updated, several side by side, until Ctrl-C. Each product's lines name the product and its
// primary port; the summary lists every product and a total; with a report path every product
// run appends one JSON record. The exit code is 0 when every product succeeded, otherwise the
// highest of the products' codes.
QCoro::Task<ExitCode> runBench(BenchSettings settings, UpdateRequest request);

} // namespace hv::cli
