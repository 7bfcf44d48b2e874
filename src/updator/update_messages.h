#pragma once

#include <QString>

namespace hv::updator {

// What the desktop's product page and the update command say when connecting to a product, its
// restart or its update run fails (%1: the error's text).
inline const QString kConnectFailed = QStringLiteral("Failed to connect to device.");
inline const QString kConnectErrorLog = QStringLiteral("Error connecting to device: %1");
inline const QString kHardRefreshErrorLog = QStringLiteral("Error during hard refresh: %1");
inline const QString kRunErrorLog = QStringLiteral("Error during update: %1");

} // namespace hv::updator
