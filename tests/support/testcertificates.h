#ifndef TESTCERTIFICATES_H
#define TESTCERTIFICATES_H

#include <QSslCertificate>
#include <QString>

// The certificates of the TLS tests (tests/support/certificates, made by its make-certificates.sh): a test CA,
// which TrustedTestCa makes the system trust, and a server certificate for each fault a player's
// updater must name.
namespace TestCertificates {

enum class Server {
    // 127.0.0.1, from the test CA.
    Valid,
    // 127.0.0.1, from a CA that nothing trusts.
    UntrustedIssuer,
    // 127.0.0.1, its own issuer.
    SelfSigned,
    // 127.0.0.1, from the test CA, expired in 2020.
    Expired,
    // updates.example.org, from the test CA.
    WrongHost,
};

// The name tlsservers.sh and the certificate files give the server: "valid", "wrong-host"...
QString name(Server server);
QString caFile();
// Null when the file cannot be read.
QSslCertificate ca();

} // namespace TestCertificates

#endif // TESTCERTIFICATES_H
