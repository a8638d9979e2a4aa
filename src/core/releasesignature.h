#ifndef RELEASESIGNATURE_H
#define RELEASESIGNATURE_H

#include <QByteArray>
#include <QString>

// Checks Ed25519 signatures of releases, through OpenSSL. The author signs with
// a private key (SigningKey); the mod's settings.ini carries the public key as
// one line of base64, so a descriptor and package from anywhere on the path
// are taken only if the author signed them.
namespace ReleaseSignature {

// The raw sizes of a public key and of a signature.
constexpr int keyBytes = 32;
constexpr int signatureBytes = 64;

// Whether publicKey is one: base64 of the 32 bytes of an Ed25519 key.
bool isPublicKey(const QByteArray &publicKey);

// Whether both are the same key, however the base64 is laid out.
bool samePublicKey(const QByteArray &first, const QByteArray &second);

// Whether signature (base64) is publicKey's signature of message.
bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

} // namespace ReleaseSignature

#endif // RELEASESIGNATURE_H
