#include "cli/product_option.h"

#include <QStringList>

namespace hv::cli {

std::optional<registry::HalvorineProduct> productForOption(const QString &key)
{
    for (registry::HalvorineProduct p : registry::registeredProducts()) {
        if (registry::productRegistrationFor(p).key.compare(key.trimmed(), Qt::CaseInsensitive) == 0)
            return p;
    }
    return std::nullopt;
}

QString unknownProductText(const QString &key)
{
    QStringList keys;
    for (registry::HalvorineProduct p : registry::registeredProducts())
        keys << registry::productRegistrationFor(p).key;
    return QStringLiteral("unknown product \"%1\". Known products: %2.").arg(key, keys.join(QStringLiteral(", ")));
}

} // namespace hv::cli
