#pragma once

#include "releases/minisign.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace hv::releases {

// The envelope of a signed release document: its minisign signature, whose trusted comment names
// the document's path in the storage and its sequence ("path=firmware/vlt/releases.json
// sequence=42"), and the keys allowed to sign it. No I/O; refusals throw ReleaseSignatureError
// with the line the user is shown.

// What the trusted comment binds the signature to.
struct DocumentStamp {
    QString path;           // below the storage root, as in its address ("firmware/vlt/releases.json")
    quint64 sequence = 0;   // grows with every publication of the document

    QByteArray trustedComment() const;
};
// Throws ReleaseSignatureError when `path=` or `sequence=` is missing or malformed.
DocumentStamp parseDocumentStamp(const QByteArray &trustedComment);

// A key that may sign: a publisher key from keys.json (with its last valid moment) or a root key
// of the build (no end).
struct TrustedKey {
    MinisignPublicKey key;
    std::optional<QDateTime> notAfter;
};

// keys.json: {"keys": [{"public_key": "RW...", "not_after": "2027-06-30T23:59:59Z"}, ...]}.
// At most kMaxPublisherKeys keys. Throws ReleaseSignatureError naming what is wrong.
inline constexpr int kMaxPublisherKeys = 64;
QList<TrustedKey> parsePublisherKeys(const QByteArray &json);
QByteArray publisherKeysJson(const QList<TrustedKey> &keys);

// What a verified signature says: who signed, until when that key is valid, and the stamp.
struct DocumentSignature {
    DocumentStamp stamp;
    QString keyId;
    std::optional<QDateTime> validUntil;
};

// The names a user reads for a document ("release list", "package manifest", ...).
QString documentKind(const QString &path);

// Verifies `document` against `signatureFile`: readable, made by one of `keys` that is not past
// its notAfter at `now`, both signatures hold, and made for `expectedPath`. `keysName` names the
// key set in refusals ("keys.json", "this build's root keys").
DocumentSignature verifySignedDocument(const QByteArray &document, const QByteArray &signatureFile, const QList<TrustedKey> &keys,
                                       const QString &expectedPath, const QString &keysName, const QDateTime &now);

} // namespace hv::releases
