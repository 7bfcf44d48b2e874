#pragma once

#include "services/logger.h"

#include <QLatin1StringView>

namespace hv::services {

// The names of the process's loggers. Code asks for its logger with logger(LoggerName::x) and
// never spells a name itself, so a log filter written against these names keeps working.
namespace LoggerName {
inline constexpr QLatin1StringView app{"App"};
inline constexpr QLatin1StringView appCrash{"AppCrash"};
inline constexpr QLatin1StringView appUpdateService{"AppUpdateService"};
inline constexpr QLatin1StringView basecamCanFlasher{"BasecamCanFlasher"};
inline constexpr QLatin1StringView basecamMcuFlasher{"BasecamMcuFlasher"};
inline constexpr QLatin1StringView cli{"CLI"};
inline constexpr QLatin1StringView comScanner{"COMScanner"};
inline constexpr QLatin1StringView devWindow{"DevWindow"};
inline constexpr QLatin1StringView errorReporter{"ErrorReporter"};
inline constexpr QLatin1StringView firmwareClassifier{"FirmwareClassifier"};
inline constexpr QLatin1StringView halvorineFlasher{"HalvorineFlasher"};
inline constexpr QLatin1StringView homePage{"HomePage"};
inline constexpr QLatin1StringView loggingService{"LoggingService"};
inline constexpr QLatin1StringView manualUpdateDialog{"ManualUpdateDialog"};
inline constexpr QLatin1StringView manualUpdator{"ManualUpdator"};
inline constexpr QLatin1StringView productPage{"ProductPage"};
inline constexpr QLatin1StringView productUpdator{"ProductUpdator"};
inline constexpr QLatin1StringView releaseSelector{"ReleaseSelector"};
inline constexpr QLatin1StringView releaseRepository{"S3ReleaseRepository"};
inline constexpr QLatin1StringView sapiClient{"SapiClient"};
inline constexpr QLatin1StringView sapiPacketTransformer{"SapiPacketTransformer"};
inline constexpr QLatin1StringView scanningDialog{"ScanningDialog"};
inline constexpr QLatin1StringView serialHelpers{"SerialHelpers"};
inline constexpr QLatin1StringView settings{"Settings"};
inline constexpr QLatin1StringView stm32Bootloader{"Stm32Bootloader"};
inline constexpr QLatin1StringView updateRequiredDialog{"UpdateRequiredDialog"};
inline constexpr QLatin1StringView softPowerCycleController{"softPowerCycleController"};
inline constexpr QLatin1StringView softPowerCycleGimbal{"softPowerCycleGimbal"};
} // namespace LoggerName

// The process-wide logger of that name, made on first use and kept; cheap to call on every use.
const Logger &logger(QLatin1StringView name);

} // namespace hv::services
