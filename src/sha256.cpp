/*
 * Feeds data piece by piece into one OpenSSL digest context, owned by the object, and recognises
 * SHA-256 digests written as text.
 */
#include "sha256.h"

#include <openssl/evp.h>

Sha256::Sha256()
    : context(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(context);
}

void Sha256::addData(const char *data, qint64 size)
{
    EVP_DigestUpdate(context, data, size_t(size));
}

QByteArray Sha256::hexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalizing ends the computation: no addData() or second hexResult() may follow.
    EVP_DigestFinal_ex(context, digest, &length);
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

bool Sha256::isHexDigest(const QByteArray &text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        // Lowercase only, the form toHex() writes.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}
