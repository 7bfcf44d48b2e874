#pragma once

#include "releases/http_getter.h"
#include "releases/release_sequence_store.h"
#include "releases/signed_document.h"

#include <QCoroTask>
#include <QUrl>

#include <memory>

namespace hv::releases {

// A signed document that passed every check, with the key list it was checked against.
struct VerifiedDocument {
    DocumentSignature signature;
    DocumentStamp keyList;
};

// The signature policy of a build with root keys: every release document must carry a minisign
// signature (DOCUMENT.minisig beside it) by a publisher key that the storage's keys.json lists
// and that has not expired, keys.json must be signed by a root key, and neither may be older
// than the one accepted before from the same storage. keys.json is read again for every
// document, so a key dropped from it is refused from the next fetch on. Refusals throw
// ReleaseSignatureError; nothing is recorded until the caller accepts the document (remember()).
class ReleaseTrust {
public:
    ReleaseTrust(QList<MinisignPublicKey> rootKeys, QUrl storageRoot, ReleaseSequenceStore store = ReleaseSequenceStore());

    // The policy of this build for `storageRoot`: none when the build has no root keys (signatures
    // are then neither required nor checked).
    static std::shared_ptr<ReleaseTrust> forBuild(const QUrl &storageRoot);
    // The public keys of HALVORINE_RELEASE_ROOT_KEYS (one per base64 line; comment lines skipped).
    static QList<MinisignPublicKey> parseRootKeys(const QByteArray &text);

    // The document's path below the storage root, as its address spells it.
    QString pathOf(const QUrl &document) const;

    QCoro::Task<VerifiedDocument> verify(HttpGetter &http, QUrl document, QByteArray body);
    // Records the sequences of an accepted document and of its key list.
    void remember(const VerifiedDocument &document) const;

private:
    QCoro::Task<QByteArray> fetchSignature(HttpGetter &http, QUrl document, QString path);
    void requireNotOlder(const DocumentStamp &stamp) const;

    QList<TrustedKey> m_rootKeys;
    QUrl m_storageRoot;
    ReleaseSequenceStore m_store;
};

} // namespace hv::releases
