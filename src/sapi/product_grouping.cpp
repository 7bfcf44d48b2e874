/*
 * Matches scanned ports to the terminals of each registered product, keeping partial and empty
 * matches as candidates that isComplete tells apart.
 */
#include "sapi/product_grouping.h"

#include "services/error.h"

namespace hv::sapi {

bool ProductCandidate::isComplete() const
{
    // Comparing sizes is enough for candidates from groupIntoProducts, which adds at most one
    // result per terminal.
    return results.size() == registry::productRegistrationFor(product).terminals.size();
}

QList<ProductCandidate> groupIntoProducts(const QList<ScanResult> &results)
{
    QList<ProductCandidate> candidates;
    for (const registry::HalvorineProduct product : registry::registeredProducts()) {
        ProductCandidate candidate{product, {}};
        for (const registry::HalvorineProjectIds terminal : registry::productRegistrationFor(product).terminals) {
            QList<ScanResult> matches;
            // A result without a project id equals no terminal. With terminals A, B and C and
            // ports for A and C only, the candidate holds just A's result, because the missing B
            // ends the matching.
            for (const ScanResult &result : results)
                if (result.projectId == terminal)
                    matches.append(result);
            if (matches.isEmpty())
                break;
            if (matches.size() > 1)
                throw hv::Error(QStringLiteral(
                    "Multiple ports with the same project Id connected. Ambiguoius product selection"));
            candidate.results.append(matches.first());
        }
        candidates.append(std::move(candidate));
    }
    return candidates;
}

} // namespace hv::sapi
