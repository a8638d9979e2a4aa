/*
 * Wraps one OpenSSL digest context that lives as long as the object: data goes in through
 * addData(), or through addFile(), which feeds a device to it in slices, and hexResult() finishes
 * the digest.
 */
#include "sha256.h"

#include <QIODevice>

#include <openssl/evp.h>

#include <algorithm>

namespace {

// Large files pass through memory a slice at a time.
const qint64 fileSlice = 1024 * 1024;

} // namespace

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

bool Sha256::addFile(QIODevice *device, qint64 length)
{
    QByteArray slice(int(fileSlice), Qt::Uninitialized);
    // A negative left never changes, so reading goes on until read() gives 0; a positive one
    // counts down, and running dry early is a failure. 2.5 MiB takes slices of 1, 1 and 0.5 MiB.
    for (qint64 left = length; left != 0;) {
        const qint64 wanted = left < 0 ? fileSlice : std::min(left, fileSlice);
        const qint64 got = device->read(slice.data(), wanted);
        if (got < 0 || (got == 0 && left > 0))
            return false;
        if (got == 0)
            break;
        addData(slice.constData(), got);
        if (left > 0)
            left -= got;
    }
    return true;
}

QByteArray Sha256::hexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

bool Sha256::isHexDigest(const QByteArray &text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}
