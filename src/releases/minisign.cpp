/*
 * Reads, writes, makes and checks minisign keys and signatures with OpenSSL's Ed25519 and
 * BLAKE2b-512. The parsers pass text through linesOf and decoded, which enforces an exact byte
 * length, so they can slice at fixed offsets; malformed input ends in ReleaseSignatureError.
 * signMinisign signs the document's hash, then that signature joined with the trusted comment, and
 * verifyMinisign rebuilds the same two messages, so the two must change together. A signature that
 * does not match gives false, not an exception.
 */
#include "releases/minisign.h"

#include "releases/release_errors.h"

#include <QList>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace hv::releases {

namespace {
constexpr qsizetype kKeyIdSize = 8;
constexpr qsizetype kPublicKeySize = 32;
constexpr qsizetype kSignatureSize = 64;
const QByteArray kTrustedPrefix = QByteArrayLiteral("trusted comment: ");
const QByteArray kUntrustedPrefix = QByteArrayLiteral("untrusted comment: ");

[[noreturn]] void refuse(const QString &reason)
{
    throw ReleaseSignatureError(reason);
}

// Accepts LF and CRLF endings and drops blank lines at the end only; a blank line in the middle
// stays and fails the callers' line counts.
QList<QByteArray> linesOf(QByteArrayView text)
{
    QList<QByteArray> lines = QByteArray(text.data(), text.size()).split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The exact size is a promise to the callers: their mid() calls rely on it and do not check
// lengths again. Spaces around the base64 are tolerated, foreign characters inside it are not.
QByteArray decoded(const QByteArray &line, qsizetype size, const QString &what)
{
    const auto result = QByteArray::fromBase64Encoding(line.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        refuse(QStringLiteral("its %1 is not base64").arg(what));
    if (result.decoded.size() != size)
        refuse(QStringLiteral("its %1 has %2 bytes instead of %3").arg(what).arg(result.decoded.size()).arg(size));
    return result.decoded;
}

// Throws when the hash cannot be made, so that a missing algorithm is not mistaken for a signature
// that does not match.
QByteArray blake2b512(QByteArrayView bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), size_t(bytes.size()), digest, &length, EVP_blake2b512(), nullptr) != 1 || length != 64)
        throw ReleaseFormatError(QStringLiteral("BLAKE2b-512 is not available"));
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

bool ed25519Verify(const QByteArray &publicKey, const QByteArray &signature, QByteArrayView message)
{
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                         size_t(publicKey.size())));
    MdCtx context(EVP_MD_CTX_new());
    // No digest is named because Ed25519 takes the whole message in one call; naming one makes the
    // initialisation fail.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // OpenSSL answers 0 for a mismatch and may answer a negative number for other errors, so only
    // 1 counts as verified.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()), size_t(signature.size()),
                            reinterpret_cast<const unsigned char *>(message.data()), size_t(message.size())) == 1;
}

// Derives the public half from the 32-byte seed; used both to complete a new key and to check a
// key that was read.
QByteArray generatedPublicKey(const QByteArray &seed)
{
    Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(seed.constData()),
                                           size_t(seed.size())));
    unsigned char raw[32];
    size_t length = sizeof raw;
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), raw, &length) != 1 || length != 32)
        throw ReleaseFormatError(QStringLiteral("Ed25519 key generation failed"));
    return QByteArray(reinterpret_cast<const char *>(raw), 32);
}

QByteArray ed25519Sign(const QByteArray &seed, QByteArrayView message)
{
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(seed.constData()),
                                          size_t(seed.size())));
    MdCtx context(EVP_MD_CTX_new());
    unsigned char signature[64];
    size_t length = sizeof signature;
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char *>(message.data()),
                       size_t(message.size())) != 1)
        throw ReleaseFormatError(QStringLiteral("Ed25519 signing failed"));
    return QByteArray(reinterpret_cast<const char *>(signature), int(length));
}

} // namespace

// The id is shown as a little-endian number, last byte first: the bytes 01 02 03 04 05 06 07 08
// read "0807060504030201".
QString MinisignPublicKey::keyIdText() const
{
    QByteArray reversed = keyId;
    std::reverse(reversed.begin(), reversed.end());
    return QString::fromLatin1(reversed.toHex()).toUpper();
}

// 2 + 8 + 32 = 42 bytes, the length parseMinisignPublicKey demands; they make 56 characters
// without padding.
QByteArray MinisignPublicKey::base64() const
{
    return (QByteArrayLiteral("Ed") + keyId + key).toBase64();
}

QByteArray MinisignPublicKey::fileText() const
{
    return kUntrustedPrefix + "minisign public key " + keyIdText().toLatin1() + '\n' + base64() + '\n';
}

QByteArray MinisignSecretKey::fileText() const
{
    // The layout must match the offsets in parseMinisignSecretKey: 6 bytes of markers and 48 zeros
    // put the id at 54, the seed at 62, the public half at 94 and the checksum at 126, 158 bytes
    // in all. The two zeros after "Ed" mark the key as unencrypted.
    QByteArray bytes = QByteArrayLiteral("Ed") + QByteArray(2, '\0') + QByteArrayLiteral("B2");
    bytes += QByteArray(32 + 8 + 8, '\0'); // salt, opslimit, memlimit: no key derivation
    // minisign -W (0.11) leaves the checksum of an unencrypted key zero, and so do we.
    bytes += keyId + seed + public_ + QByteArray(32, '\0');
    return kUntrustedPrefix + "minisign secret key " + publicKey().keyIdText().toLatin1() + " (unencrypted)\n" +
           bytes.toBase64() + '\n';
}

MinisignPublicKey parseMinisignPublicKey(QByteArrayView text)
{
    if (text.size() > kMaxPublicKeyFileSize)
        refuse(QStringLiteral("the public key is larger than %1 bytes").arg(kMaxPublicKeyFileSize));
    QList<QByteArray> lines = linesOf(text);
    // The prefix is compared without its final space, so a comment line left empty, or trimmed by
    // an editor, is still recognised. The line may also be absent: a bare base64 line is a
    // complete key.
    if (!lines.isEmpty() && lines.first().startsWith(kUntrustedPrefix.chopped(1)))
        lines.removeFirst();
    if (lines.size() != 1)
        refuse(QStringLiteral("a public key is one base64 line after its comment line"));
    const QByteArray bytes = decoded(lines.first(), 2 + kKeyIdSize + kPublicKeySize, QStringLiteral("public key"));
    if (!bytes.startsWith("Ed"))
        refuse(QStringLiteral("the public key is not an Ed25519 key"));
    return MinisignPublicKey{bytes.mid(2, kKeyIdSize), bytes.mid(2 + kKeyIdSize)};
}

MinisignSecretKey parseMinisignSecretKey(QByteArrayView text)
{
    if (text.size() > kMaxPublicKeyFileSize)
        refuse(QStringLiteral("the secret key is larger than %1 bytes").arg(kMaxPublicKeyFileSize));
    QList<QByteArray> lines = linesOf(text);
    if (!lines.isEmpty() && lines.first().startsWith(kUntrustedPrefix.chopped(1)))
        lines.removeFirst();
    if (lines.size() != 1)
        refuse(QStringLiteral("a secret key is one base64 line after its comment line"));
    const QByteArray bytes = decoded(lines.first(), 158, QStringLiteral("secret key"));
    if (!bytes.startsWith("Ed") || bytes.mid(4, 2) != "B2")
        refuse(QStringLiteral("the secret key is not an Ed25519 minisign key"));
    // Tested before slicing, since the id, seed and public half of an encrypted key would be
    // unreadable here.
    if (bytes.mid(2, 2) != QByteArray(2, '\0'))
        refuse(QStringLiteral("the secret key is encrypted; make an unencrypted one (halvorine_mkfw keygen, or minisign -G -W)"));
    // The checksum guards a password's decryption; an unencrypted key has none to check (a
    // damaged key makes signatures that do not verify).
    MinisignSecretKey key{bytes.mid(54, 8), bytes.mid(62, 32), bytes.mid(94, 32)};
    // Signing uses the seed alone, so a public half from another key would go unnoticed until its
    // signatures failed to verify.
    if (generatedPublicKey(key.seed) != key.public_)
        refuse(QStringLiteral("the secret key's two halves do not belong together"));
    return key;
}

MinisignSignature parseMinisignSignature(QByteArrayView text)
{
    if (text.size() > kMaxSignatureFileSize)
        refuse(QStringLiteral("the signature file is larger than %1 bytes").arg(kMaxSignatureFileSize));
    if (text.isEmpty())
        refuse(QStringLiteral("the signature file is empty"));
    const QList<QByteArray> lines = linesOf(text);
    // The trusted prefix is compared with its space, unlike the untrusted one, because everything
    // after it is signed and must be cut at the exact byte.
    if (lines.size() != 4 || !lines[0].startsWith(kUntrustedPrefix.chopped(1)) || !lines[2].startsWith(kTrustedPrefix))
        refuse(QStringLiteral("the signature file does not have the four lines of a minisign signature"));
    const QByteArray signature = decoded(lines[1], 2 + kKeyIdSize + kSignatureSize, QStringLiteral("signature"));
    // The markers differ only in letter case: "Ed" is a signature over the file itself, "ED" one
    // over its hash. The first gets its own message because it is a valid kind that verifyMinisign
    // does not handle.
    if (signature.startsWith("Ed"))
        refuse(QStringLiteral("the signature is not over the file's BLAKE2b-512 hash (sign with minisign -H or halvorine_mkfw)"));
    if (!signature.startsWith("ED"))
        refuse(QStringLiteral("the signature is not an Ed25519 signature"));
    return MinisignSignature{signature.mid(2, kKeyIdSize), signature.mid(2 + kKeyIdSize), lines[2].mid(kTrustedPrefix.size()),
                             decoded(lines[3], kSignatureSize, QStringLiteral("trusted comment's signature"))};
}

bool verifyMinisign(const MinisignSignature &signature, const MinisignPublicKey &key, QByteArrayView document)
{
    // The id merely tells keys apart and proves nothing; the two checks below decide.
    if (signature.keyId != key.keyId)
        return false;
    // The second signature covers the first one's 64 bytes followed by the comment, so neither a
    // changed comment nor one taken from another signature passes.
    return ed25519Verify(key.key, signature.signature, blake2b512(document)) &&
           ed25519Verify(key.key, signature.globalSignature, signature.signature + signature.trustedComment);
}

MinisignSecretKey generateMinisignKey()
{
    // The buffers get their full size first because RAND_bytes writes in place. The id is random
    // too, not derived from the key.
    MinisignSecretKey key{QByteArray(8, '\0'), QByteArray(32, '\0'), {}};
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.keyId.data()), 8) != 1 ||
        RAND_bytes(reinterpret_cast<unsigned char *>(key.seed.data()), 32) != 1)
        throw ReleaseFormatError(QStringLiteral("No random bytes for a new key"));
    key.public_ = generatedPublicKey(key.seed);
    return key;
}

// `trustedComment` must hold no line break: an extra line would make five, and
// parseMinisignSignature accepts exactly four.
QByteArray signMinisign(QByteArrayView document, const MinisignSecretKey &key, const QByteArray &trustedComment)
{
    const QByteArray signature = ed25519Sign(key.seed, blake2b512(document));
    const QByteArray global = ed25519Sign(key.seed, signature + trustedComment);
    return kUntrustedPrefix + "signature from halvorine_mkfw secret key\n" + (QByteArrayLiteral("ED") + key.keyId + signature).toBase64() +
           '\n' + kTrustedPrefix + trustedComment + '\n' + global.toBase64() + '\n';
}

} // namespace hv::releases
