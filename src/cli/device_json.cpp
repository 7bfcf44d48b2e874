/*
 * Builds the JSON documents and the one-line choice event that the device commands print, and the
 * plain sentences about ports that could not be opened. The documents are put together as ordered
 * JSON, so keys appear in the order in which the code adds them, and pass through
 * services::jsonForTerminal before they are returned. portsJson() and choiceJson() are shared, so
 * a product's ports and a choice look the same wherever they appear. Nothing here prints or keeps
 * state.
 */
#include "cli/device_json.h"

#include "cli/command_texts.h"
#include "registry/product_registration.h"
#include "services/console_output.h"

#include <nlohmann/json.hpp>

namespace hv::cli {

using json = nlohmann::ordered_json;

namespace {
std::string utf8(const QString &text)
{
    return text.toStdString();
}

// A port without a recognised id gives JSON null, so the key is present in either case.
json projectIdJson(const std::optional<registry::HalvorineProjectIds> &id)
{
    if (!id)
        return nullptr;
    return json{{"name", utf8(registry::projectIdName(*id))}, {"number", registry::projectIdNumber(*id)}};
}

QString dump(const json &document)
{
    return QString::fromStdString(services::jsonForTerminal(document.dump(2)));
}
} // namespace

// Takes the first permission failure that has a hint; later ones are ignored, so the user reads
// one fix and not one for each port. Failures of another kind never supply the hint.
QString scanHint(const QList<sapi::ScanResult> &results)
{
    for (const sapi::ScanResult &result : results)
        if (result.openFailure && result.openFailure->problem == serial::PortOpenProblem::permissionDenied &&
            !result.openFailure->hint.isEmpty())
            return result.openFailure->hint;
    return {};
}

QString unopenedPortsCause(const QList<sapi::ScanResult> &results)
{
    QStringList unopened;
    for (const sapi::ScanResult &result : results)
        if (result.openFailure)
            unopened << QStringLiteral("%1 (%2)").arg(result.port, result.openFailure->reason);
    if (unopened.isEmpty())
        return {};
    // With COM3 busy and COM5 denied this gives "Could not open COM3 (busy), COM5 (denied)." and
    // then the hint, if there is one.
    QString cause = QStringLiteral("Could not open %1.").arg(unopened.join(QStringLiteral(", ")));
    if (const QString hint = scanHint(results); !hint.isEmpty())
        cause += QLatin1Char(' ') + hint;
    return cause;
}

namespace {
json portsJson(const sapi::ProductCandidate &candidate)
{
    json matched = json::array();
    // Every result grouped into a candidate must have a project id: it is dereferenced without a
    // check.
    for (const sapi::ScanResult &result : candidate.results)
        matched.push_back(json{{"projectId", utf8(registry::projectIdName(*result.projectId))}, {"port", utf8(result.port)}});
    return matched;
}

// With `event`, {"event": event} first.
json choiceJson(const ProductChoice &choice, const char *event = nullptr)
{
    const auto &registration = registry::productRegistrationFor(choice.candidate.product);
    // The event key has to go in at creation to stand first, because ordered JSON keeps the order
    // of insertion.
    json object = event ? json{{"event", event}} : json::object();
    object["product"] = utf8(registration.key);
    object["displayName"] = utf8(registration.displayName);
    object["ports"] = portsJson(choice.candidate);
    object["command"] = utf8(choice.command);
    return object;
}
} // namespace

// Every key is written in every document: a missing text becomes null and an empty list becomes
// [], so a script need not test for keys. In the conditional expressions both branches are wrapped
// in json because they must have one common type.
QString scanJson(const QList<sapi::ScanResult> &results, const QList<sapi::ProductCandidate> &candidates,
                 const QList<ProductChoice> &choices, const QString &error, const QString &hint)
{
    json ports = json::array();
    for (const sapi::ScanResult &result : results)
        ports.push_back(json{{"port", utf8(result.port)},
                             {"projectId", projectIdJson(result.projectId)},
                             {"openError", result.openFailure ? json(utf8(result.openFailure->reason)) : json(nullptr)},
                             {"bootloader", result.bootloader},
                             {"recoveryCommand", result.bootloader ? json(utf8(bootloaderRecoveryCommand(result.port)))
                                                                   : json(nullptr)}});

    json products = json::array();
    for (const sapi::ProductCandidate &candidate : candidates) {
        // A candidate that no port answered for is not a product found, so it is left out; one
        // with only some of its ports is listed with "complete" false.
        if (candidate.results.isEmpty())
            continue;
        const auto &registration = registry::productRegistrationFor(candidate.product);
        products.push_back(json{{"product", utf8(registration.key)},
                                {"displayName", utf8(registration.displayName)},
                                {"complete", candidate.isComplete()},
                                {"ports", portsJson(candidate)}});
    }
    json offered = json::array();
    for (const ProductChoice &choice : choices)
        offered.push_back(choiceJson(choice));
    return dump(json{{"ports", ports},
                     {"products", products},
                     {"error", error.isEmpty() ? json(nullptr) : json(utf8(error))},
                     {"choices", offered},
                     {"hint", hint.isEmpty() ? json(nullptr) : json(utf8(hint))}});
}

QString choiceEventJson(const ProductChoice &choice)
{
    // An indent of -1 puts the whole object on one line, which readers of an event stream rely on.
    // The replace handler substitutes invalid UTF-8 where the default one would throw.
    return QString::fromStdString(
        services::jsonForTerminal(choiceJson(choice, "choice").dump(-1, ' ', false, json::error_handler_t::replace)));
}

QString versionReportJson(const QString &port, const QList<sapi::FirmwareVersionEntry> &entries)
{
    json versions = json::array();
    for (const sapi::FirmwareVersionEntry &entry : entries) {
        const auto id = registry::projectIdFromNumber(entry.rawId);
        // INVALID_PROJECT may be the answer for a number without an id, or the id really reported.
        // Comparing the raw number with that id's own number tells the two apart: only the second
        // gets a name, the first gets null. rawId is written either way, so an unnamed entry can
        // still be recognised.
        const bool known = id != registry::HalvorineProjectIds::INVALID_PROJECT || entry.rawId == registry::projectIdNumber(id);
        versions.push_back(json{{"rawId", entry.rawId},
                                {"name", known ? json(utf8(registry::projectIdName(id))) : json(nullptr)},
                                {"version", utf8(entry.versionText())},
                                {"msgVersion", entry.msgVersion},
                                {"enumOrAxisId", entry.enumOrAxisId}});
    }
    return dump(json{{"port", utf8(port)}, {"versions", versions}});
}

} // namespace hv::cli
