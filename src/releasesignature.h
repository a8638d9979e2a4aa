#ifndef RELEASESIGNATURE_H
#define RELEASESIGNATURE_H

#include <QByteArray>
#include <QString>

// Ed25519 signatures of releases, through OpenSSL. The author keeps the
// private key (a PEM file); the mod's settings.ini carries the public key as
// one line of base64, so a descriptor and package from anywhere on the path
// are taken only if the author signed them.
namespace ReleaseSignature {

// Writes a new private key to keyFile (PEM, readable by its owner only; an
// existing file is never overwritten) and gives the public key in base64.
bool generateKey(const QString &keyFile, QByteArray *publicKey, QString *error);

// The base64 public key of the private key in keyFile.
bool publicKeyOf(const QString &keyFile, QByteArray *publicKey, QString *error);

// The base64 signature of message with the private key in keyFile.
bool sign(const QString &keyFile, const QByteArray &message, QByteArray *signature, QString *error);

// Whether publicKey is one: base64 of the 32 bytes of an Ed25519 key.
bool isPublicKey(const QByteArray &publicKey);

// Whether both are the same key, however the base64 is laid out.
bool samePublicKey(const QByteArray &first, const QByteArray &second);

// Whether signature (base64) is publicKey's signature of message.
bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

} // namespace ReleaseSignature

#endif // RELEASESIGNATURE_H
