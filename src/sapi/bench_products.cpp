#include "sapi/bench_products.h"

#include "serial/port_listing.h"
#include "services/error.h"

#include <QMap>

#include <algorithm>

namespace hv::sapi {

QStringList portsOf(const ProductCandidate &candidate)
{
    QStringList ports;
    for (const ScanResult &result : candidate.results)
        ports.append(result.port);
    return ports;
}

QList<ProductCandidate> benchProducts(const QList<ScanResult> &results)
{
    QStringList folders;
    QMap<QString, QList<ScanResult>> byFolder;
    for (const ScanResult &result : results) {
        const QString folder = serial::portFolder(result.port);
        if (!byFolder.contains(folder))
            folders.append(folder);
        byFolder[folder].append(result);
    }
    QList<ProductCandidate> products;
    for (const QString &folder : folders) {
        QList<ProductCandidate> complete;
        for (const ProductCandidate &candidate : groupIntoProducts(byFolder.value(folder)))
            if (candidate.isComplete())
                complete.append(candidate);
        for (qsizetype a = 0; a < complete.size(); ++a)
            for (qsizetype b = a + 1; b < complete.size(); ++b)
                for (const QString &port : portsOf(complete[a]))
                    if (portsOf(complete[b]).contains(port))
                        throw hv::Error(QStringLiteral("Port %1 belongs to both %2 and %3; connect one of them at a time.")
                                            .arg(port, registry::productRegistrationFor(complete[a].product).displayName,
                                                 registry::productRegistrationFor(complete[b].product).displayName));
        products += complete;
    }
    // In the order of each product's first port in the listing.
    const auto firstIndex = [&](const ProductCandidate &candidate) {
        qsizetype best = results.size();
        for (const ScanResult &r : candidate.results)
            for (qsizetype i = 0; i < results.size(); ++i)
                if (results[i].port == r.port)
                    best = std::min(best, i);
        return best;
    };
    std::stable_sort(products.begin(), products.end(),
                     [&](const ProductCandidate &x, const ProductCandidate &y) { return firstIndex(x) < firstIndex(y); });
    return products;
}

} // namespace hv::sapi
