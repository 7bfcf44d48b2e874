#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace hv::releases {

// The minisign formats (Ed25519 keys; signatures over the BLAKE2b-512 hash of a file, with a
// signed "trusted comment"), read and written with OpenSSL. Readers throw ReleaseSignatureError
// with the reason; verification is a plain yes or no.

// A signature file holds four short lines; anything longer is not one.
inline constexpr qsizetype kMaxSignatureFileSize = 4096;
// A public key file: a comment line and one base64 line.
inline constexpr qsizetype kMaxPublicKeyFileSize = 4096;

struct MinisignPublicKey {
    QByteArray keyId; // 8 bytes
    QByteArray key;   // 32 bytes (Ed25519)

    // The key id as minisign prints it: 16 upper-case hexadecimal digits.
    QString keyIdText() const;
    // The base64 line of a public key file ("RW...").
    QByteArray base64() const;
    // A whole public key file: the comment line and the base64 line.
    QByteArray fileText() const;
};

struct MinisignSecretKey {
    QByteArray keyId;  // 8 bytes
    QByteArray seed;   // 32 bytes (the Ed25519 private key)
    QByteArray public_; // 32 bytes

    MinisignPublicKey publicKey() const { return {keyId, public_}; }
    // An unencrypted minisign secret key file (as `minisign -G -W` writes).
    QByteArray fileText() const;
};

struct MinisignSignature {
    QByteArray keyId;           // 8 bytes
    QByteArray signature;       // 64 bytes, over BLAKE2b-512 of the document
    QByteArray trustedComment;  // the text after "trusted comment: "
    QByteArray globalSignature; // 64 bytes, over signature + trusted comment
};

// A public key file, or its base64 line alone.
MinisignPublicKey parseMinisignPublicKey(QByteArrayView text);
// An unencrypted secret key file (an encrypted one is refused with that reason).
MinisignSecretKey parseMinisignSecretKey(QByteArrayView text);
// At most kMaxSignatureFileSize bytes; only the prehashed ("ED") algorithm.
MinisignSignature parseMinisignSignature(QByteArrayView text);

// Both signatures hold for `document` under `key` (whose id must be the signature's).
bool verifyMinisign(const MinisignSignature &signature, const MinisignPublicKey &key, QByteArrayView document);

MinisignSecretKey generateMinisignKey();
// A signature file for `document`: the prehashed algorithm, `trustedComment` signed with it.
QByteArray signMinisign(QByteArrayView document, const MinisignSecretKey &key, const QByteArray &trustedComment);

} // namespace hv::releases
