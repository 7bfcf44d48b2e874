// The reader of minisign signature files and of keys.json under arbitrary bytes: only
// ReleaseSignatureError may come out; a signature that reads is checked against a fixed key and
// a fixed document (accepted only when it really verifies, which random bytes never do), and its
// fields have their fixed sizes.
#include "releases/minisign.h"
#include "releases/release_errors.h"
#include "releases/signed_document.h"

#include <cstdlib>

using namespace hv::releases;

namespace {
void check(bool condition)
{
    if (!condition)
        std::abort();
}

const MinisignSecretKey &fixedKey()
{
    static const MinisignSecretKey key = generateMinisignKey();
    return key;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QByteArray document = "{}";
    const QList<TrustedKey> keys{TrustedKey{fixedKey().publicKey(), std::nullopt}};
    switch (data[0] % 3) {
    case 0:
        try {
            const MinisignSignature signature = parseMinisignSignature(bytes);
            check(bytes.size() <= kMaxSignatureFileSize);
            check(signature.keyId.size() == 8 && signature.signature.size() == 64 && signature.globalSignature.size() == 64);
            check(!verifyMinisign(signature, fixedKey().publicKey(), document));
            try {
                verifySignedDocument(document, bytes, keys, QStringLiteral("keys.json"), QStringLiteral("keys"), QDateTime::currentDateTimeUtc());
                std::abort(); // nothing but our own key's signature may pass
            } catch (const ReleaseSignatureError &) {
            }
        } catch (const ReleaseSignatureError &) {
        }
        break;
    case 1:
        try {
            const QList<TrustedKey> parsed = parsePublisherKeys(bytes);
            check(parsed.size() <= kMaxPublisherKeys);
            check(parsePublisherKeys(publisherKeysJson(parsed)).size() == parsed.size());
        } catch (const ReleaseSignatureError &) {
        }
        break;
    default:
        try {
            const DocumentStamp stamp = parseDocumentStamp(bytes);
            check(!stamp.path.isEmpty());
        } catch (const ReleaseSignatureError &) {
        }
        try {
            parseMinisignPublicKey(bytes);
        } catch (const ReleaseSignatureError &) {
        }
        break;
    }
    return 0;
}
