/*
 * Decides whether a fetched release document may be used, by a chain that starts at the root keys
 * built into the program. Those keys vouch for keys.json, the publisher keys in it vouch for the
 * document, and the sequence store guards both against a step back to an older one. verify() runs
 * the chain and only reads the store; the caller has to call remember() once it accepts the
 * document, or later calls will not know of it.
 */
#include "releases/release_trust.h"

#include "halvorine/build_settings.h"
#include "releases/release_errors.h"
#include "services/logger_names.h"

namespace hv::releases {

namespace {
const QString kKeyList = QStringLiteral("keys.json");

const services::Logger &log()
{
    return services::logger(services::LoggerName::releaseRepository);
}

QUrl signatureUrl(const QUrl &document)
{
    // The suffix goes onto the encoded address, so escapes in the document's name stay as they
    // were.
    return QUrl::fromEncoded(document.toEncoded() + ".minisig", QUrl::StrictMode);
}
} // namespace

ReleaseTrust::ReleaseTrust(QList<MinisignPublicKey> rootKeys, QUrl storageRoot, ReleaseSequenceStore store)
    : m_storageRoot(std::move(storageRoot)), m_store(std::move(store))
{
    for (MinisignPublicKey &key : rootKeys)
        m_rootKeys << TrustedKey{std::move(key), std::nullopt};
}

std::shared_ptr<ReleaseTrust> ReleaseTrust::forBuild(const QUrl &storageRoot)
{
    QList<MinisignPublicKey> keys = parseRootKeys(QByteArray(build::kReleaseRootKeys));
    // A null pointer stands for no policy: S3ReleaseRepository tests for it and then skips
    // verification.
    if (keys.isEmpty())
        return nullptr;
    return std::make_shared<ReleaseTrust>(std::move(keys), storageRoot);
}

QList<MinisignPublicKey> ReleaseTrust::parseRootKeys(const QByteArray &text)
{
    QList<MinisignPublicKey> keys;
    for (QByteArray line : text.split('\n')) {
        // Trimming also removes the "\r" of Windows line ends, which would otherwise reach the key
        // parser.
        line = line.trimmed();
        if (!line.isEmpty() && !line.startsWith("untrusted comment:"))
            keys << parseMinisignPublicKey(line);
    }
    return keys;
}

QString ReleaseTrust::pathOf(const QUrl &document) const
{
    const QByteArray root = m_storageRoot.toEncoded(), encoded = document.toEncoded();
    // The comparison is on encoded bytes, so another spelling of the same address is refused. The
    // root has to end in "/", or a sibling "/rel-old/" would pass as lying below "/rel". With the
    // root "/rel/", "/rel/firmware/x/releases.json" gives "firmware/x/releases.json", which is
    // also the path the store files the sequence under.
    if (!encoded.startsWith(root))
        throw ReleaseSignatureError(QStringLiteral("%1 is not below the release storage %2").arg(document.toDisplayString(), m_storageRoot.toDisplayString()));
    return QString::fromUtf8(encoded.mid(root.size()));
}

QCoro::Task<QByteArray> ReleaseTrust::fetchSignature(HttpGetter &http, QUrl document, QString path)
{
    const QString what = QStringLiteral("%1 %2").arg(documentKind(path), path);
    const QUrl url = signatureUrl(document);
    TransferLimits limits = documentLimits();
    limits.what = QStringLiteral("a signature");
    limits.maxBytes = kMaxSignatureFileSize;
    HttpResponse response;
    try {
        response = co_await http.get(url, limits);
    } catch (const ReleaseLimitError &e) {
        // A signature file takes a few hundred bytes; the transfer ends at kMaxSignatureFileSize
        // (said plainly), or at the document deadline (said as the getter says it).
        const QString limit = e.text().section(QStringLiteral(": "), 1);
        // The getter's wording tells the two bounds apart. A message with neither phrase is
        // reported as the size limit, so these phrases have to match what the getter writes.
        const bool tooLarge = !limit.contains(QStringLiteral("time limit")) && !limit.contains(QStringLiteral("average rate"));
        throw ReleaseSignatureError(
            QStringLiteral("The signature of the %1 is unreadable: %2; refusing it")
                .arg(what, tooLarge ? QStringLiteral("the signature file is larger than %1 bytes").arg(kMaxSignatureFileSize) : limit));
    }
    // Only a 404 means unsigned. Any other status but 200 is raised as an HTTP error, so a failing
    // server is not taken for a missing signature.
    if (response.status == 404)
        throw ReleaseSignatureError(
            QStringLiteral("The %1 is not signed (no %2.minisig on the release server); this build accepts only signed release documents")
                .arg(what, path.section(QLatin1Char('/'), -1)));
    if (response.status != 200)
        throw ReleaseHttpError(QStringLiteral("Failed to fetch the signature of the %1: %2").arg(what, QString::number(response.status)),
                               response.status);
    co_return response.body;
}

void ReleaseTrust::requireNotOlder(const DocumentStamp &stamp) const
{
    const QString storage = QString::fromUtf8(m_storageRoot.toEncoded());
    const std::optional<quint64> seen = m_store.seen(storage, stamp.path);
    // An equal sequence passes, because an unchanged document can be fetched again: with 12 seen,
    // 11 is refused while 12 and 13 go on. A document without a record has nothing to be compared
    // with.
    if (seen && stamp.sequence < *seen)
        throw ReleaseSignatureError(QStringLiteral("The release server sent an older %1 (sequence %2, seen %3); refusing it")
                                        .arg(documentKind(stamp.path))
                                        .arg(stamp.sequence)
                                        .arg(*seen));
}

QCoro::Task<VerifiedDocument> ReleaseTrust::verify(HttpGetter &http, QUrl document, QByteArray body)
{
    const QString path = pathOf(document);
    // One moment serves both signature checks, however long the transfers between them take.
    const QDateTime now = QDateTime::currentDateTimeUtc();

    // Both signature files are fetched before anything is checked, so every refusal below comes
    // from the same answers.
    const QUrl keysUrl = m_storageRoot.resolved(QUrl(kKeyList));
    const TransferLimits limits = documentLimits();
    const HttpResponse keys = co_await http.get(keysUrl, limits);
    if (keys.status == 404)
        throw ReleaseSignatureError(QStringLiteral("The release server has no key list (keys.json); this build accepts only signed "
                                                   "release documents"));
    if (keys.status != 200)
        throw ReleaseHttpError(QStringLiteral("Failed to fetch keys.json: %1").arg(keys.status), keys.status);
    const QByteArray keysSignature = co_await fetchSignature(http, keysUrl, kKeyList);
    const DocumentSignature keyList =
        verifySignedDocument(keys.body, keysSignature, m_rootKeys, kKeyList, QStringLiteral("this build's root keys"), now);
    // The key list has to pass its signature and its sequence check before its publisher keys are
    // parsed and used; otherwise an old list could bring back a key that has since been dropped.
    requireNotOlder(keyList.stamp);
    const QList<TrustedKey> publishers = parsePublisherKeys(keys.body);

    const QByteArray signatureFile = co_await fetchSignature(http, document, path);
    const DocumentSignature signature = verifySignedDocument(body, signatureFile, publishers, path, kKeyList, now);
    requireNotOlder(signature.stamp);
    log().info(QStringLiteral("Signature of %1 verified: key %2, sequence %3 (key list sequence %4)")
                   .arg(path, signature.keyId)
                   .arg(signature.stamp.sequence)
                   .arg(keyList.stamp.sequence));
    co_return VerifiedDocument{signature, keyList.stamp};
}

void ReleaseTrust::remember(const VerifiedDocument &document) const
{
    const QString storage = QString::fromUtf8(m_storageRoot.toEncoded());
    // These are two separate updates, key list first: if the second throws, the first stays
    // recorded. The store ignores a number that is not higher, so a key list shared by many
    // documents is not rewritten for each.
    m_store.remember(storage, document.keyList.path, document.keyList.sequence);
    m_store.remember(storage, document.signature.stamp.path, document.signature.stamp.sequence);
}

} // namespace hv::releases
