/*
 * Works out which products the scanned ports form when several may be connected. groupBench looks
 * up each port's place, splits the results into parts by it and groups each part on its own; a
 * part that stays ambiguous goes to addChoices, which lists the possible products without settling
 * on one. benchProducts is the strict form: it throws on ambiguity or on a port shared by two
 * complete products, and otherwise returns just the complete ones.
 */
#include "sapi/bench_products.h"

#include "serial/port_identity.h"
#include "serial/port_listing.h"
#include "services/error.h"

#include <QFileInfo>

#include <algorithm>

namespace hv::sapi {

namespace {

const QString kAmbiguous = QStringLiteral("Multiple ports with the same project Id connected. Ambiguoius product selection");

// Results split by a key, in the order of each key's first result.
QList<QList<ScanResult>> splitBy(const QList<ScanResult> &results, const std::function<QString(const ScanResult &)> &keyOf)
{
    // keys and parts grow together, so one index serves both. Results keyed A, B, A give the parts
    // [A, A] and [B]. No part is ever empty, which groupBench relies on when it calls
    // part.first().
    QStringList keys;
    QList<QList<ScanResult>> parts;
    for (const ScanResult &result : results) {
        const QString key = keyOf(result);
        qsizetype index = keys.indexOf(key);
        if (index < 0) {
            keys.append(key);
            parts.append(QList<ScanResult>());
            index = parts.size() - 1;
        }
        parts[index].append(result);
    }
    return parts;
}

// groupIntoProducts, or none when the part is ambiguous.
std::optional<QList<ProductCandidate>> groupPart(const QList<ScanResult> &part)
{
    // The exception becomes an empty optional so that one ambiguous part does not stop the
    // grouping of the others.
    try {
        return groupIntoProducts(part);
    } catch (const hv::Error &) {
        return std::nullopt;
    }
}

// Every complete product the ports of an ambiguous part could make: for each product, one port per
// terminal, every combination.
void addChoices(const QList<ScanResult> &part, BenchGrouping &grouping)
{
    for (const registry::HalvorineProduct product : registry::registeredProducts()) {
        QList<QList<ScanResult>> perTerminal;
        for (const registry::HalvorineProjectIds terminal : registry::productRegistrationFor(product).terminals) {
            QList<ScanResult> matches;
            for (const ScanResult &result : part)
                if (result.projectId == terminal)
                    matches.append(result);
            perTerminal.append(matches);
        }
        const auto unanswered = [](const QList<ScanResult> &matches) { return matches.isEmpty(); };
        // Besides leaving out products that could not be complete, this guarantees that every list
        // has an element 0 for the picks below to start from.
        if (perTerminal.isEmpty() || std::any_of(perTerminal.cbegin(), perTerminal.cend(), unanswered))
            continue;
        // pick holds, for each terminal, the index of the port used in the current combination.
        QList<qsizetype> pick(perTerminal.size(), 0);
        while (true) {
            // The limit is shared by all products and parts, since they add to the same grouping.
            // The loop runs on past it to count: 27 combinations in an empty grouping give 16
            // choices and 11 left out.
            if (grouping.choices.size() < BenchGrouping::kMostChoices) {
                ProductCandidate choice{product, {}};
                for (qsizetype t = 0; t < perTerminal.size(); ++t)
                    choice.results.append(perTerminal[t][pick[t]]);
                grouping.choices.append(choice);
            } else {
                ++grouping.choicesLeftOut;
            }
            // Counts up like an odometer, the last terminal turning fastest. With 2 and 3 matching
            // ports the picks run (0,0), (0,1), (0,2), (1,0), (1,1), (1,2); then every wheel has
            // wrapped, t is -1 and the loop ends.
            qsizetype t = perTerminal.size() - 1;
            while (t >= 0 && ++pick[t] == perTerminal[t].size())
                pick[t--] = 0;
            if (t < 0)
                break;
        }
    }
}

} // namespace

PortPlace systemPortPlace(const QString &port)
{
    return PortPlace{serial::portFolder(port), serial::usbDeviceOf(port), QFileInfo(port).isSymLink()};
}

QList<ProductCandidate> BenchGrouping::complete() const
{
    QList<ProductCandidate> found;
    for (const ProductCandidate &candidate : products)
        if (candidate.isComplete())
            found.append(candidate);
    return found;
}

QStringList portsOf(const ProductCandidate &candidate)
{
    QStringList ports;
    for (const ScanResult &result : candidate.results)
        ports.append(result.port);
    return ports;
}

BenchGrouping groupBench(const QList<ScanResult> &results, const PortPlacer &placeOf)
{
    // Each place is looked up before any splitting, so both splits and the link test work from the
    // same answers.
    QMap<QString, PortPlace> places;
    for (const ScanResult &result : results)
        places.insert(result.port, placeOf(result.port));
    const auto byUsbDevice = [&](const ScanResult &r) { return places[r.port].usbDevice; };
    // Links: by their folder alone. Device nodes: by folder and USB device. ('\n' is in no path.)
    const auto byPlace = [&](const ScanResult &r) {
        // The prefix keeps links and device nodes of one folder apart. Nodes whose USB device is
        // unknown share an empty name and so stay together within their folder.
        const PortPlace &place = places[r.port];
        return place.link ? QStringLiteral("link\n") + place.folder
                          : QStringLiteral("node\n") + place.folder + QLatin1Char('\n') + place.usbDevice;
    };

    BenchGrouping grouping;
    for (const QList<ScanResult> &part : splitBy(results, byPlace)) {
        QList<QList<ScanResult>> told{part};
        // Only links need the second split, as nodes were already parted by USB device. Testing
        // the first port is enough because byPlace never mixes links with nodes.
        if (!groupPart(part) && places[part.first().port].link)
            told = splitBy(part, byUsbDevice);
        for (const QList<ScanResult> &piece : told) {
            const auto candidates = groupPart(piece);
            // Pieces are grouped afresh, so after a split one piece may still be ambiguous while
            // its neighbours yield products.
            if (!candidates) {
                grouping.ambiguous = true;
                addChoices(piece, grouping);
                continue;
            }
            // Candidates without ports are dropped here, but incomplete ones stay in products;
            // complete() filters those.
            for (const ProductCandidate &candidate : *candidates)
                if (!candidate.results.isEmpty())
                    grouping.products.append(candidate);
        }
    }
    // In the order of each product's first port in the listing.
    const auto firstIndex = [&](const ProductCandidate &candidate) {
        // Starts one past the last index, so any port found in the listing lowers it.
        qsizetype best = results.size();
        for (const ScanResult &r : candidate.results)
            for (qsizetype i = 0; i < results.size(); ++i)
                if (results[i].port == r.port)
                    best = std::min(best, i);
        return best;
    };
    // Candidates that share their first port compare equal, and the stable sort leaves them in the
    // order they were added.
    std::stable_sort(grouping.products.begin(), grouping.products.end(),
                     [&](const ProductCandidate &x, const ProductCandidate &y) { return firstIndex(x) < firstIndex(y); });
    return grouping;
}

QList<ProductCandidate> benchProducts(const QList<ScanResult> &results, const PortPlacer &placeOf)
{
    const BenchGrouping grouping = groupBench(results, placeOf);
    // A single ambiguous part stops the whole bench, even if other parts made complete products.
    if (grouping.ambiguous)
        throw hv::Error(kAmbiguous);
    const QList<ProductCandidate> complete = grouping.complete();
    // Each pair is compared once. Only complete products count, so a port shared with an
    // incomplete candidate is no conflict.
    for (qsizetype a = 0; a < complete.size(); ++a)
        for (qsizetype b = a + 1; b < complete.size(); ++b)
            for (const QString &port : portsOf(complete[a]))
                if (portsOf(complete[b]).contains(port))
                    throw hv::Error(QStringLiteral("Port %1 belongs to both %2 and %3; connect one of them at a time.")
                                        .arg(port, registry::productRegistrationFor(complete[a].product).displayName,
                                             registry::productRegistrationFor(complete[b].product).displayName));
    return complete;
}

} // namespace hv::sapi
