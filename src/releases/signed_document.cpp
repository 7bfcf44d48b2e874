/*
 * Checks a release document against its minisign signature and a list of allowed keys, and reads
 * and writes that key list. verifySignedDocument picks the key by the id in the signature, checks
 * its expiry, then the signature over the bytes, and only after that reads the path and sequence
 * from the trusted comment. Errors from the inner parsers are caught and thrown again with the
 * document or key list named. The sequence is handed back to the caller and compared with nothing
 * here.
 */
#include "releases/signed_document.h"

#include "releases/release_errors.h"
#include "services/console_output.h"

#include <nlohmann/json.hpp>

namespace hv::releases {

namespace {
// Being [[noreturn]], a call ends the path, so callers can use the checked optional or iterator
// right after the if without an else.
[[noreturn]] void refuse(const QString &message)
{
    throw ReleaseSignatureError(message);
}

// Text from a signature is shown on one line, without control characters, and short.
QString shown(const QByteArray &text)
{
    // The cut is made in bytes before decoding, so 201 bytes become the first 200 plus "...", and
    // a UTF-8 character lying across the cut is not shown whole.
    const QString decoded = services::terminalText(QString::fromUtf8(text.left(200)));
    return text.size() > 200 ? decoded + QStringLiteral("...") : decoded;
}

QString isoText(const QDateTime &moment)
{
    // The change to UTC makes the text end in "Z", the form parsePublisherKeys asks for.
    return moment.toUTC().toString(Qt::ISODate);
}
} // namespace

QByteArray DocumentStamp::trustedComment() const
{
    // parseDocumentStamp splits at spaces, so a path must hold none to be read back whole.
    return "path=" + path.toUtf8() + " sequence=" + QByteArray::number(sequence);
}

DocumentStamp parseDocumentStamp(const QByteArray &trustedComment)
{
    std::optional<QString> path;
    std::optional<quint64> sequence;
    // The words may come in either order, unknown ones are skipped and the first of each kind
    // counts: "path=a path=b sequence=7" gives a and 7.
    for (const QByteArray &word : trustedComment.split(' ')) {
        if (word.startsWith("path=") && !path) {
            path = QString::fromUtf8(word.mid(5));
        } else if (word.startsWith("sequence=") && !sequence) {
            bool ok = false;
            const QByteArray digits = word.mid(9);
            const quint64 value = digits.toULongLong(&ok, 10);
            // The digit test is stricter than toULongLong, which also takes a sign: "42" passes,
            // "+42" does not. A number beyond 64 bits clears ok.
            if (!ok || digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                refuse(QStringLiteral("the sequence \"%1\" in the signature's trusted comment is not a number").arg(shown(digits)));
            sequence = value;
        }
    }
    // The sequence is tested for presence, not value, so 0 is accepted.
    if (!path || path->isEmpty() || !sequence)
        refuse(QStringLiteral("the signature's trusted comment \"%1\" does not name a path and a sequence").arg(shown(trustedComment)));
    return DocumentStamp{*path, *sequence};
}

QList<TrustedKey> parsePublisherKeys(const QByteArray &json)
{
    const QString bad = QStringLiteral("The key list keys.json is malformed: %1");
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(json.constData(), json.constData() + json.size());
    } catch (const std::exception &) {
        refuse(bad.arg(QStringLiteral("it is not JSON")));
    }
    if (!document.is_object() || !document.contains("keys") || !document["keys"].is_array())
        refuse(bad.arg(QStringLiteral("it has no \"keys\" list")));
    const auto &list = document["keys"];
    // Tested before any key is decoded: 64 entries pass, 65 refuse the whole list. An empty list
    // passes and yields no keys.
    if (list.size() > size_t(kMaxPublisherKeys))
        refuse(bad.arg(QStringLiteral("it lists more than %1 keys").arg(kMaxPublisherKeys)));
    QList<TrustedKey> keys;
    for (const auto &entry : list) {
        // One bad entry refuses the whole list instead of being skipped. Other members are
        // ignored, among them the "key_id" that publisherKeysJson writes.
        if (!entry.is_object() || !entry.contains("public_key") || !entry["public_key"].is_string() || !entry.contains("not_after") ||
            !entry["not_after"].is_string())
            refuse(bad.arg(QStringLiteral("every key needs a \"public_key\" and a \"not_after\" string")));
        const std::string text = entry["public_key"].get<std::string>();
        MinisignPublicKey key;
        try {
            key = parseMinisignPublicKey(QByteArrayView(text.data(), qsizetype(text.size())));
        } catch (const ReleaseSignatureError &e) {
            refuse(bad.arg(e.message()));
        }
        const QString when = QString::fromStdString(entry["not_after"].get<std::string>());
        const QDateTime notAfter = QDateTime::fromString(when, Qt::ISODate);
        // A time without a zone would be read as local time and end at a different moment on each
        // machine, so "2027-06-30T23:59:59" without the "Z" is refused.
        if (!notAfter.isValid() || notAfter.timeSpec() != Qt::UTC)
            refuse(bad.arg(QStringLiteral("\"not_after\" \"%1\" is not a UTC time like 2027-06-30T23:59:59Z").arg(shown(when.toUtf8()))));
        keys << TrustedKey{key, notAfter};
    }
    return keys;
}

QByteArray publisherKeysJson(const QList<TrustedKey> &keys)
{
    // ordered_json keeps members in the order they are added; the plain json type would sort them
    // by name.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TrustedKey &k : keys) {
        list.push_back({{"key_id", k.key.keyIdText().toStdString()},
                        {"public_key", k.key.base64().toStdString()},
                        {"not_after", k.notAfter ? isoText(*k.notAfter).toStdString() : std::string()}});
    }
    nlohmann::ordered_json document;
    document["keys"] = list;
    return QByteArray::fromStdString(document.dump(2)) + '\n';
}

QString documentKind(const QString &path)
{
    if (path == QLatin1String("keys.json"))
        return QStringLiteral("key list");
    // The ending is tested before the "desktop/" prefix, so "desktop/releases.json" would be a
    // release list. The result only words messages; no check depends on it.
    if (path.endsWith(QLatin1String("/releases.json")))
        return QStringLiteral("release list");
    if (path.startsWith(QLatin1String("desktop/")))
        return QStringLiteral("desktop manifest");
    return QStringLiteral("package manifest");
}

DocumentSignature verifySignedDocument(const QByteArray &document, const QByteArray &signatureFile, const QList<TrustedKey> &keys,
                                       const QString &expectedPath, const QString &keysName, const QDateTime &now)
{
    const QString what = QStringLiteral("%1 %2").arg(documentKind(expectedPath), expectedPath);
    MinisignSignature signature;
    try {
        signature = parseMinisignSignature(signatureFile);
    } catch (const ReleaseSignatureError &e) {
        refuse(QStringLiteral("The signature of the %1 is unreadable: %2; refusing it").arg(what, e.message()));
    }
    // The id only selects a candidate; the proof is verifyMinisign below. If two keys share an id,
    // only the first is tried.
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const TrustedKey &k) { return k.key.keyId == signature.keyId; });
    // A key holding nothing but the id is enough for keyIdText, so the id can be named even when
    // no listed key matches.
    const QString keyId = MinisignPublicKey{signature.keyId, {}}.keyIdText();
    if (key == keys.end())
        refuse(QStringLiteral("The %1 is signed by key %2, which is not in %3; refusing it").arg(what, keyId, keysName));
    // At exactly notAfter the key still counts. What matters is the time of checking, not of
    // signing, so older documents of an expired key are refused too.
    if (key->notAfter && now > *key->notAfter)
        refuse(QStringLiteral("The %1 is signed by key %2, which expired on %3; refusing it").arg(what, keyId, isoText(*key->notAfter)));
    // This must hold before the stamp is parsed, because path and sequence come from the signature
    // file and prove nothing until it is verified.
    if (!verifyMinisign(signature, key->key, document))
        refuse(QStringLiteral("The signature of the %1 does not match its content; refusing it").arg(what));
    DocumentStamp stamp;
    try {
        stamp = parseDocumentStamp(signature.trustedComment);
    } catch (const ReleaseSignatureError &e) {
        refuse(QStringLiteral("The signature of the %1 is unreadable: %2; refusing it").arg(what, e.message()));
    }
    // Without this, a validly signed list of one product would also be accepted at another
    // product's address.
    if (stamp.path != expectedPath)
        refuse(QStringLiteral("The signature of the %1 was made for %2; refusing it").arg(what, shown(stamp.path.toUtf8())));
    return DocumentSignature{stamp, keyId, key->notAfter};
}

} // namespace hv::releases
