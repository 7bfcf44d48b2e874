/*
 * Builds and checks the addresses and names used to reach the release storage. releaseStorageUrl()
 * settles the root, firmwareRootUrl() goes one folder down, and urlBelow() appends segments to
 * such a base. urlBelow() refuses nothing itself, so names from outside have to go through
 * requireSingleSegment() first.
 */
#include "releases/release_storage.h"

#include "halvorine/build_settings.h"
#include "releases/release_errors.h"

namespace hv::releases {

QUrl releaseStorageUrl()
{
    QString text = qEnvironmentVariable("HALVORINE_RELEASE_URL");
    if (text.isEmpty())
        text = QString::fromUtf8(build::kReleaseUrl);
    // Without the final "/" every relative address would replace the last segment of the root.
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("file")))
        throw ReleaseFormatError(QStringLiteral("Release storage address must be an https:// or file:// address: %1").arg(text));
    return url;
}

QUrl firmwareRootUrl()
{
    return releaseStorageUrl().resolved(QUrl(QStringLiteral("firmware/")));
}

void requireSingleSegment(const QString &name, const QString &what)
{
    // The dot names are refused only as whole names, so "a..b" passes. An empty name skips the
    // loop and is caught here.
    bool safe = !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            safe = false;
    }
    if (!safe)
        throw ReleaseFormatError(QStringLiteral("Unsafe %1 \"%2\": it must be a single plain path segment").arg(what, name));
}

QUrl urlBelow(const QUrl &base, const QStringList &segments)
{
    QByteArray encoded = base.toEncoded();
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (i > 0)
            encoded += '/';
        // Encoding turns "/" into "%2F", so a segment cannot add a level, but dots stay as they
        // are and ".." would still climb.
        encoded += QUrl::toPercentEncoding(segments[i]);
    }
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

} // namespace hv::releases
