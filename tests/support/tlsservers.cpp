/*
 * Finds the test servers through the "ports" file in the TLS_SERVERS folder and builds their
 * addresses. load() has to succeed before url() is used, since url() takes its port from the table
 * load() fills.
 */
#include "tlsservers.h"

#include <QFile>

bool TlsServers::load()
{
    QFile file(QStringLiteral(TLS_SERVERS "/ports"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QStringLiteral(
                    "The TLS servers are not running (%1: %2): ctest starts them, or tests/support/tlsservers.sh "
                    "start %3")
                    .arg(file.fileName(), file.errorString(), QStringLiteral(TLS_SERVERS));
        return false;
    }
    // Loading again must not keep ports of servers that ran earlier.
    ports.clear();
    while (!file.atEnd()) {
        // A line is a name, one space and a port: "a 8443" stores 8443 under "a". Two spaces would
        // make three fields, and the line is skipped.
        const QList<QByteArray> fields = file.readLine().trimmed().split(' ');
        if (fields.size() == 2)
            ports.insert(QString::fromUtf8(fields.at(0)), fields.at(1).toInt());
    }
    for (auto server : {TestCertificates::Server::Valid, TestCertificates::Server::UntrustedIssuer,
                        TestCertificates::Server::SelfSigned, TestCertificates::Server::Expired,
                        TestCertificates::Server::WrongHost}) {
        // A missing name and a port that is not a number both read as 0, so this one check catches
        // both.
        if (ports.value(TestCertificates::name(server)) <= 0) {
            error = QStringLiteral("%1 names no port for the server \"%2\"")
                        .arg(file.fileName(), TestCertificates::name(server));
            return false;
        }
    }
    return true;
}

QUrl TlsServers::url(TestCertificates::Server server, const QString &path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(ports.value(TestCertificates::name(server)));
    url.setPath(path);
    return url;
}

QString TlsServers::siteFolder()
{
    return QStringLiteral(TLS_SERVERS "/site");
}
