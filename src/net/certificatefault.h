#ifndef CERTIFICATEFAULT_H
#define CERTIFICATEFAULT_H

#include <QList>
#include <QSslError>

// What is wrong with a server's certificate, in the few causes a player or the mod's author can check:
// the network library's text says only "SSL handshake failed" on Qt 5, and names one error of several
// on Qt 6 and Windows.
enum class CertificateFault {
    Unknown,         // no certificate error was reported, or none of those below
    UntrustedIssuer, // issued by a CA the system does not trust, or by the server itself
    OutOfDate,       // expired, or not yet valid: the computer's clock may be wrong too
    WrongHost,       // issued for another name than the address asked
};

// The fault that a reply's sslErrors() show, the most specific first: a wrong name or date is wrong
// whoever issued the certificate, and where both apply OpenSSL reports both while Schannel may report
// the issuer first.
CertificateFault certificateFaultOf(const QList<QSslError> &errors);

#endif // CERTIFICATEFAULT_H
