/*
 * Reduces a list of TLS errors to one cause by testing groups of error codes in turn; the first
 * group with a match wins, wherever the error stands in the list.
 */
#include "certificatefault.h"

#include <algorithm>

namespace {

bool contains(const QList<QSslError> &errors, std::initializer_list<QSslError::SslError> kinds)
{
    return std::any_of(errors.begin(), errors.end(), [kinds](const QSslError &error) {
        return std::find(kinds.begin(), kinds.end(), error.error()) != kinds.end();
    });
}

} // namespace

CertificateFault certificateFaultOf(const QList<QSslError> &errors)
{
    if (contains(errors, {QSslError::HostNameMismatch}))
        return CertificateFault::WrongHost;
    if (contains(errors, {QSslError::CertificateExpired, QSslError::CertificateNotYetValid}))
        return CertificateFault::OutOfDate;
    // An expired self-signed certificate never gets this far: it has already returned OutOfDate.
    if (contains(errors, {QSslError::UnableToGetIssuerCertificate, QSslError::UnableToGetLocalIssuerCertificate,
                          QSslError::UnableToVerifyFirstCertificate, QSslError::SelfSignedCertificate,
                          QSslError::SelfSignedCertificateInChain, QSslError::CertificateUntrusted}))
        return CertificateFault::UntrustedIssuer;
    // An empty list ends here too, as any_of finds nothing in it.
    return CertificateFault::Unknown;
}
