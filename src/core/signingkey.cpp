/*
 * Makes an Ed25519 key pair, keeps the private half in a PEM file and signs messages with it
 * through OpenSSL. The private key is in memory only during a call: load() and sign() each read
 * the file again through readPrivateKey(), so sign() needs no load() before it. OpenSSL objects
 * sit in a unique_ptr with their own free function, so early returns release them. Failures return
 * false and leave the reason in error.
 */
#include "signingkey.h"

#include "privatefile.h"
#include "releasesignature.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

QString openSslError(const char *what)
{
    // Takes the oldest error off OpenSSL's queue for this thread; 0 means the queue was empty, and
    // what then stands alone.
    const unsigned long code = ERR_get_error();
    char text[256] = {};
    if (code)
        ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(what) + (code ? QStringLiteral(": ") + QString::fromLatin1(text) : QString());
}

// The private key in keyFile, or null with the reason.
Key readPrivateKey(const QString &keyFile, QString *error)
{
#ifdef Q_OS_WIN
    FILE *file = _wfopen(reinterpret_cast<const wchar_t *>(keyFile.utf16()), L"rb");
#else
    FILE *file = std::fopen(QFile::encodeName(keyFile).constData(), "rb");
#endif
    if (!file) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return Key(nullptr, EVP_PKEY_free);
    }
    Key key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::fclose(file);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        *error = key ? QStringLiteral("not an Ed25519 key") : openSslError("not a private key in PEM form");
        return Key(nullptr, EVP_PKEY_free);
    }
    return key;
}

bool rawPublicKey(EVP_PKEY *key, QByteArray *publicKey, QString *error)
{
    unsigned char raw[ReleaseSignature::keyBytes];
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &length) <= 0 || length != sizeof raw) {
        *error = openSslError("cannot read the public key");
        return false;
    }
    *publicKey = QByteArray(reinterpret_cast<const char *>(raw), int(length)).toBase64();
    return true;
}

} // namespace

bool SigningKey::generate()
{
    KeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY *generated = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 || EVP_PKEY_keygen(context.get(), &generated) <= 0) {
        error = openSslError("cannot make a key");
        return false;
    }
    const Key key(generated, EVP_PKEY_free);
    QByteArray encodedKey;
    // The public half is worked out before the file is created, so a failure here leaves no file
    // behind.
    if (!rawPublicKey(key.get(), &encodedKey, &error))
        return false;
    FILE *stream = PrivateFile::create(file, &error);
    if (!stream)
        return false;
    const bool written = PEM_write_PrivateKey(stream, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Buffered bytes may reach the disk only at fclose(), so its result counts as much as the
    // write's.
    const bool closed = std::fclose(stream) == 0;
    if (!written || !closed) {
        error = openSslError("cannot write the private key");
        // A half-written file would hold no usable key, yet stand in the way of the next
        // generate(), which does not overwrite.
        QFile::remove(file);
        return false;
    }
    publicHalf = encodedKey;
    return true;
}

bool SigningKey::load()
{
    const Key key = readPrivateKey(file, &error);
    // A null key stops here with readPrivateKey()'s reason, and publicHalf keeps its value.
    return key && rawPublicKey(key.get(), &publicHalf, &error);
}

bool SigningKey::sign(const QByteArray &message, QByteArray *signature)
{
    const Key key = readPrivateKey(file, &error);
    if (!key)
        return false;
    DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char raw[ReleaseSignature::signatureBytes];
    size_t length = sizeof raw;
    // Ed25519 hashes internally, so no digest is named, and the message is signed in one call
    // instead of in updates.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) <= 0
        || EVP_DigestSign(context.get(), raw, &length, reinterpret_cast<const unsigned char *>(message.constData()),
                          size_t(message.size()))
               <= 0) {
        error = openSslError("cannot sign");
        return false;
    }
    *signature = QByteArray(reinterpret_cast<const char *>(raw), int(length)).toBase64();
    return true;
}
