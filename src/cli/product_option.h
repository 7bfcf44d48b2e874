#pragma once

#include "registry/product_registration.h"

#include <QString>

#include <optional>

namespace hv::cli {

// The product a user named on the command line (--product, a server reference): its key in any
// case ("VLT" is "vlt").
std::optional<registry::HalvorineProduct> productForOption(const QString &key);

// "unknown product \"{key}\". Known products: vrn_controller, voran, vlt." (no "Error: ").
QString unknownProductText(const QString &key);

} // namespace hv::cli
