/*
 * Gives each kind of test server its fixed name and loads the CA certificate from a folder set at
 * build time.
 */
#include "testcertificates.h"

#include <QFile>

namespace TestCertificates {

QString name(Server server)
{
    switch (server) {
    case Server::Valid:
        return QStringLiteral("valid");
    case Server::UntrustedIssuer:
        return QStringLiteral("untrusted-issuer");
    case Server::SelfSigned:
        return QStringLiteral("self-signed");
    case Server::Expired:
        return QStringLiteral("expired");
    case Server::WrongHost:
        return QStringLiteral("wrong-host");
    }
    // Reached only by a value that is no enumerator.
    return QString();
}

QString caFile()
{
    // TEST_CERTIFICATES must be a string literal, as it is joined to the file name at compile
    // time.
    return QStringLiteral(TEST_CERTIFICATES "/ca.pem");
}

QSslCertificate ca()
{
    QFile file(caFile());
    if (!file.open(QIODevice::ReadOnly))
        return QSslCertificate();
    return QSslCertificate(file.readAll(), QSsl::Pem);
}

} // namespace TestCertificates
