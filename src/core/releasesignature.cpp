/*
 * Checks Ed25519 signatures with OpenSSL, on keys and signatures given as Base64 text. Each
 * function decodes its input through the same strict helper and works on the raw bytes, so text
 * that does not decode ends as a plain false.
 */
#include "releasesignature.h"

#include <openssl/evp.h>

#include <memory>

namespace ReleaseSignature {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

QByteArray fromBase64(const QByteArray &text)
{
    // A strict decode would stop at a trailing line break, so blanks around the text are trimmed
    // first. A failure gives an empty array, which the callers' length checks refuse.
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

} // namespace

bool isPublicKey(const QByteArray &publicKey)
{
    return fromBase64(publicKey).size() == keyBytes;
}

bool samePublicKey(const QByteArray &first, const QByteArray &second)
{
    // Checking the first key is enough: equal bytes give the second the same length. Without the
    // check, two undecodable texts would both be empty and count as the same key.
    return isPublicKey(first) && fromBase64(first) == fromBase64(second);
}

bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    const QByteArray rawKey = fromBase64(publicKey);
    const QByteArray rawSignature = fromBase64(signature);
    if (rawKey.size() != keyBytes || rawSignature.size() != signatureBytes)
        return false;
    const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char *>(rawKey.constData()),
                                              size_t(rawKey.size())),
                  EVP_PKEY_free);
    DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 hashes the message itself, so no digest is named and the message goes in with one
    // call. The comparison with 1 matters: OpenSSL can report errors as negative numbers, which
    // would otherwise count as true.
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
           && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(rawSignature.constData()),
                               size_t(rawSignature.size()),
                               reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()))
                  == 1;
}

} // namespace ReleaseSignature
