/*
 * Carries out the releases command in two stages. The options, the address, the product and the
 * channel are checked first, and a wrong one ends the command with a usage error before anything
 * is fetched. Then the release lists are fetched one product after another and filtered by
 * channel. Tables are printed as each list arrives, while JSON entries gather in one array that is
 * printed after the last product. The first fetch that fails ends the command, so tables already
 * printed stay and JSON output prints no document at all.
 */
#include "cli/commands.h"

#include "cli/command_arguments.h"
#include "cli/command_options.h"
#include "cli/command_texts.h"
#include "cli/console.h"
#include "cli/interrupt_watcher.h"
#include "cli/product_option.h"
#include "cli/release_address_check.h"
#include "cli/exit_code.h"
#include "cli/platform_words.h"
#include "registry/product_registration.h"
#include "releases/http_getter.h"
#include "releases/release_errors.h"
#include "releases/release_failure_cause.h"
#include "releases/s3_release_repository.h"
#include "services/console_output.h"
#include "services/logger_names.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace hv::cli {

namespace {
using registry::HalvorineProduct;

const services::Logger &log()
{
    return services::logger(services::LoggerName::cli);
}

// Pads but never shortens: a longer text is kept whole and pushes the later columns to the right,
// so server text goes through cut() first.
QString padded(const QString &text, int width)
{
    return text.leftJustified(width, QLatin1Char(' '), false);
}

// Longer than `limit`: the first limit - 3 characters and "...". Server text: control
// characters (line breaks too) are shown as U+FFFD, so a cell stays one cell on one line.
QString cut(const QString &given, int limit)
{
    // Replaced before measuring, so the limit counts the characters really shown.
    const QString text = services::terminalText(given);
    // With limit 12, "1.2.3-internal" (14 characters) becomes "1.2.3-int...", again 12; a text of
    // exactly 12 stays as it is. The limit must be at least 3, because left() returns the whole
    // text for a negative count.
    return text.size() > limit ? text.left(limit - 3) + QStringLiteral("...") : text;
}

// For the table only: an entry without a channel reads "release" here, while jsonOf() writes null
// for it.
QString channelText(const releases::ReleaseEntry &r)
{
    return r.channel ? releases::channelName(*r.channel) : QStringLiteral("release");
}

// Empty when there is no signature or it carries no end date. The time is converted to UTC first,
// so the text ends in "Z" whatever the machine's time zone.
QString validUntilText(const std::optional<releases::DocumentSignature> &signature)
{
    return signature && signature->validUntil ? signature->validUntil->toUTC().toString(Qt::ISODate) : QString();
}

void printTable(const registry::ProductRegistration &registration, const QList<releases::ReleaseEntry> &list,
                const std::optional<releases::DocumentSignature> &signature)
{
    // Both texts go into one arg() call, so a "%2" inside the display name would not be replaced
    // by the key.
    const QString heading = QStringLiteral("%1  [%2]").arg(registration.displayName, registration.key);
    printOut(heading);
    printOut(QString(heading.size(), QLatin1Char('-')));
    if (signature)
        printOut(QStringLiteral("Signed by key %1, valid until %2").arg(signature->keyId, validUntilText(signature)));
    // Also reached when the server has releases but the channel filter kept none; the heading
    // above still names the product.
    if (list.isEmpty()) {
        printOut(QStringLiteral("No releases found."));
        printOut(QString());
        return;
    }
    // The widths here, in the dashes and in the rows below must be changed together, or the
    // columns no longer line up.
    printOut(QStringList{padded(QStringLiteral("CHANNEL"), 10), padded(QStringLiteral("VERSION"), 12),
                         padded(QStringLiteral("DATE"), 12), padded(QStringLiteral("STATUS"), 8),
                         padded(QStringLiteral("PACKAGE"), 20), QStringLiteral("NAME")}
                 .join(QLatin1Char(' ')));
    QStringList dashes;
    // The 24 is only the length of the line under NAME. That column comes last, so names are not
    // padded and may run to 48 characters.
    for (int width : {10, 12, 12, 8, 20, 24})
        dashes << QString(width, QLatin1Char('-'));
    printOut(dashes.join(QLatin1Char(' ')));
    for (const releases::ReleaseEntry &r : list) {
        // Each server text is cut to its column's width and then padded to it, as padded() alone
        // would let a long one through.
        printOut(QStringList{padded(channelText(r), 10), padded(cut(r.version, 12), 12), padded(cut(r.releaseDate, 12), 12),
                             padded(r.live ? QStringLiteral("live") : QStringLiteral("draft"), 8),
                             padded(cut(r.packageKey, 20), 20), cut(r.name, 48)}
                     .join(QLatin1Char(' ')));
    }
    printOut(QString());
}

// Keys come out in the order they are set here, since ordered_json keeps insertion order. Texts
// are given in full, not cut as in the table.
nlohmann::ordered_json jsonOf(const QString &productKey, const releases::ReleaseEntry &r,
                              const std::optional<releases::DocumentSignature> &signature)
{
    nlohmann::ordered_json object;
    object["product"] = productKey.toStdString();
    object["name"] = r.name.toStdString();
    object["version"] = r.version.toStdString();
    object["package_key"] = r.packageKey.toStdString();
    // A default-constructed JSON value is null. Both branches are wrapped because the conditional
    // operator needs one common type.
    object["channel"] = r.channel ? nlohmann::ordered_json(releases::channelName(*r.channel).toStdString()) : nlohmann::ordered_json();
    object["release_date"] = r.releaseDate.toStdString();
    object["live"] = r.live;
    // Who signed the product's release list (null when the build reads unsigned lists).
    object["signedBy"] = signature ? nlohmann::ordered_json(signature->keyId.toStdString()) : nlohmann::ordered_json();
    // The date is tested here as well, so a signature without one gives null and not the empty
    // text of validUntilText().
    object["validUntil"] = signature && signature->validUntil ? nlohmann::ordered_json(validUntilText(signature).toStdString())
                                                              : nlohmann::ordered_json();
    return object;
}
} // namespace

QCoro::Task<ExitCode> runReleases(QStringList args)
{
    CommandOptions options(QStringLiteral("releases"));
    options.addValue(QStringLiteral("product"), QChar(), QStringLiteral("Filter by product (e.g. vlt, voran)."));
    options.addValue(QStringLiteral("channel"), QChar(), QStringLiteral("Filter by channel (release, patch, beta, internal)."));
    options.addFlag(QStringLiteral("json"), QChar(), QStringLiteral("Output as JSON."));
    options.addFlag(QStringLiteral("help"), QLatin1Char('h'), kHelpOptionText);
    // All options are added before this call, because the parser and the help text both read them
    // from the same object.
    const Step<> parsed = parseCommandArguments(options, args, [&] {
        printCommandHelp(QStringLiteral("Usage: %1 releases [options]").arg(platformWords().program),
                         QStringLiteral("Lists firmware releases available on the server."), options);
    });
    if (parsed.ended())
        co_return parsed.exitCode();

    if (const auto unusable = unusableReleaseAddress()) {
        printErr(QStringLiteral("Error: ") + *unusable);
        co_return ExitCode::usage;
    }
    QList<HalvorineProduct> products = registry::registeredProducts();
    if (const auto key = options.value(QStringLiteral("product"))) {
        const auto product = productForOption(*key);
        if (!product) {
            printErr(QStringLiteral("Error: unknown product \"%1\".").arg(*key));
            printErr(QStringLiteral("Valid products:"));
            for (HalvorineProduct p : registry::registeredProducts())
                printErr(QStringLiteral("  %1").arg(registry::productRegistrationFor(p).key));
            co_return ExitCode::usage;
        }
        // Narrowing the list to one product lets the loop below serve both cases.
        products = {*product};
    }
    const std::optional<QString> channel = options.value(QStringLiteral("channel"));
    if (channel && !releases::channelFromText(*channel)) {
        printErr(QStringLiteral("Error: unknown channel \"%1\". Channels: release, patch, beta, internal.").arg(*channel));
        co_return ExitCode::usage;
    }
    const bool asJson = options.isSet(QStringLiteral("json"));

    // Declared outside the try block, so that the handler can still ask whether Ctrl-C was
    // pressed.
    const InterruptWatcher interrupts([] { return QStringLiteral("the transfer under way is ended"); }, false);
    // The watcher is also the connection's context, so the connection goes away with it when the
    // command returns.
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &interrupts, [] { releases::HttpGetter::stopAll(); });
    // Made an array explicitly: with no matching release the output is [] and not null.
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    QString fetching; // the key of the product whose list is being fetched
    try {
        releases::S3ReleaseRepository repository;
        for (HalvorineProduct product : products) {
            const registry::ProductRegistration &registration = registry::productRegistrationFor(product);
            // Set before the fetch, so the error message can name the product that failed.
            fetching = registration.key;
            const releases::ReleasesFile file = co_await repository.fetchReleases(product);
            // Entries keep the order of the fetched list; nothing is sorted here.
            QList<releases::ReleaseEntry> kept;
            for (const releases::ReleaseEntry &r : file.releases) {
                if (!channel || (r.channel && releases::channelName(*r.channel) == channel->toLower()))
                    kept << r;
            }
            if (asJson) {
                for (const releases::ReleaseEntry &r : kept)
                    all.push_back(jsonOf(registration.key, r, file.signature));
            } else {
                printTable(registration, kept, file.signature);
            }
        }
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("Failed to fetch releases: %1").arg(services::errorText(e)), services::errorText(e));
        // Asked before the error is printed: a fetch that fails after Ctrl-C gives the interrupted
        // exit code and no error message, only the log entry above.
        if (interrupts.seen())
            co_return ExitCode::interrupted;
        // One line with the cause, as a failed download of the update run says it: the server's
        // answer, a refused certificate or signature, a stall, a redirect loop, a bound.
        printErr(QStringLiteral("Error: failed to fetch releases from server for %1: %2")
                     .arg(fetching, releases::releaseFailureSentence(e)));
        co_return ExitCode::firmwareData;
    }
    // Printed once, after the loop, so standard output holds a single document even for several
    // products.
    if (asJson)
        printOut(QString::fromStdString(services::jsonForTerminal(all.dump(2))));
    co_return ExitCode::success;
}

} // namespace hv::cli
