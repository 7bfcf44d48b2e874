/*
 * Takes a three-part server reference to a loaded firmware image in one coroutine: check the text,
 * fetch the manifest, look up the firmware ID, download the file, parse its bytes. The checks that
 * need no network come first and end with ExitCode::usage; later failures end with
 * ExitCode::firmwareData, except an interrupted transfer, which ends with ExitCode::flashFailed.
 * What the exceptions caught here say goes to the log as well, mostly in more detail than the
 * console line gives.
 */
#include "cli/flash_server_reference.h"

#include "cli/command_texts.h"
#include "cli/console.h"
#include "cli/product_option.h"
#include "cli/release_address_check.h"
#include "firmware/firmware_errors.h"
#include "firmware/firmware_file_loader.h"
#include "registry/product_registration.h"
#include "releases/release_errors.h"
#include "releases/release_failure_cause.h"
#include "releases/release_storage.h"
#include "releases/s3_release_repository.h"
#include "services/logger_names.h"

#include <memory>

namespace hv::cli {

namespace {
using registry::HalvorineProjectIds;

const services::Logger &log()
{
    return services::logger(services::LoggerName::cli);
}

const QString kInterruptedNothingFlashed = QStringLiteral("Error: interrupted; nothing was flashed.");

// Prints the line and returns the Ended for the caller to co_return, so no exit code leaves
// without its message.
Ended endWith(ExitCode code, const QString &line)
{
    printErr(line);
    return Ended{code};
}
} // namespace

QCoro::Task<Step<FlashFirmware>> loadServerReference(QString source)
{
    if (const auto unusable = unusableReleaseAddress())
        co_return endWith(ExitCode::usage, QStringLiteral("Error: ") + *unusable);
    // Empty parts are kept: "a::11" gives three parts with an empty package key and passes the
    // count, while "a:b:c:11" gives four and is refused.
    const QStringList parts = source.split(QLatin1Char(':'));
    if (parts.size() != 3)
        co_return endWith(ExitCode::usage, QStringLiteral("Error: server reference must be <product>:<package_key>:<firmware_id>."));
    // These refer into parts, which stays unchanged in the coroutine's frame, so they remain valid
    // across each co_await below.
    const QString &productKey = parts[0], &packageKey = parts[1];
    const std::optional<registry::HalvorineProduct> product = productForOption(productKey);
    if (!product)
        co_return endWith(ExitCode::usage, QStringLiteral("Error: ") + unknownProductText(productKey));
    // toInt returns 0 for text such as "12a", so only the flag tells a bad number from a typed 0.
    bool isNumber = false;
    const int number = parts[2].toInt(&isNumber);
    if (!isNumber)
        co_return endWith(ExitCode::usage, QStringLiteral("Error: firmware_id must be an integer."));
    const HalvorineProjectIds id = registry::projectIdFromNumber(number);
    if (id == HalvorineProjectIds::INVALID_PROJECT)
        co_return endWith(ExitCode::usage, QStringLiteral("Error: unknown firmware ID %1.").arg(number));
    // The package key becomes a URL segment and a cache folder: one plain name only.
    try {
        releases::requireSingleSegment(packageKey, QStringLiteral("package key"));
    } catch (const std::exception &e) {
        log().warning(services::errorText(e));
        co_return endWith(ExitCode::usage, QStringLiteral("Error: package key \"%1\" must be a single name (no \"/\", \"\\\", \":\" or \"..\").").arg(packageKey));
    }

    // Printed once the whole reference has passed, so a mistyped one gives only its error. The
    // product is shown by its registry key, not as it was typed.
    printOut(QStringLiteral("Resolved product: %1").arg(registry::productRegistrationFor(*product).key));
    printOut(QStringLiteral("Resolved package: %1").arg(packageKey));
    printOut(QStringLiteral("Resolved firmware: %1 (%2)").arg(registry::projectIdName(id)).arg(number));
    printOut(QStringLiteral("Downloading firmware..."));

    // Declared outside the try because the download below uses the same repository; built inside
    // it so that a throwing constructor is reported like a failed fetch.
    std::unique_ptr<releases::S3ReleaseRepository> repository;
    releases::PackageManifest manifest;
    try {
        repository = std::make_unique<releases::S3ReleaseRepository>();
        manifest = co_await repository->fetchManifest(*product, packageKey);
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("Failed to fetch package manifest: %1").arg(services::errorText(e)), services::errorText(e));
        // Tested first, so that an interrupt is reported as one and not as a server failure. A
        // refused signature comes next and shows its own message, without the words about a failed
        // fetch.
        if (dynamic_cast<const releases::ReleaseStoppedError *>(&e))
            co_return endWith(ExitCode::flashFailed, kInterruptedNothingFlashed);
        if (const auto *refused = dynamic_cast<const releases::ReleaseSignatureError *>(&e))
            co_return endWith(ExitCode::firmwareData, QStringLiteral("Error: ") + refused->message());
        co_return endWith(ExitCode::firmwareData, QStringLiteral("Error: failed to fetch the package manifest from the server: %1")
                                                      .arg(releases::releaseFailureSentence(e)));
    }
    // The iterator points into manifest, which must stay unmodified while entry is used, down to
    // the error texts at the end.
    const auto entry = manifest.find(id);
    if (entry == manifest.end())
        co_return endWith(ExitCode::firmwareData, QStringLiteral("Error: firmware ID %1 not found in package manifest.").arg(number));

    QByteArray verified;
    try {
        // The bytes whose digest was checked are the bytes flashed: the file is not read again.
        verified = co_await repository->fetchVerified(entry->second.fileHash, entry->second.fileName, packageKey, *product);
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("Failed to download firmware: %1").arg(services::errorText(e)), services::errorText(e));
        if (dynamic_cast<const releases::ReleaseStoppedError *>(&e))
            co_return endWith(ExitCode::flashFailed, kInterruptedNothingFlashed);
        // Why, as the update run says it: the server's answer, the connection's failure, a bound,
        // a digest or a cache file that does not match, a refused cache folder.
        co_return endWith(ExitCode::firmwareData,
                          QStringLiteral("Error: failed to download firmware %1: %2").arg(entry->second.fileName, releases::releaseFailureSentence(e)));
    }
    FlashFirmware result;
    // The ID comes from the reference and was matched by the manifest lookup; it is not read from
    // the image.
    result.projectId = id;
    try {
        result.image = firmware::loadFirmwareBytes(verified, entry->second.fileName);
    } catch (const firmware::UnsupportedFirmwareFormatError &) {
        // Handlers are tried in order, so this one has to stand before the general one to keep its
        // own message, which names the file.
        co_return endWith(ExitCode::firmwareData, QStringLiteral("Error: unsupported firmware file format: %1").arg(entry->second.fileName));
    } catch (const std::exception &e) {
        log().warning(kFirmwareUnreadableLog.arg(entry->second.fileName, services::errorText(e)));
        co_return endWith(ExitCode::firmwareData, QStringLiteral("Error: ") + kFirmwareUnreadable.arg(services::errorText(e)));
    }
    co_return result;
}

} // namespace hv::cli
