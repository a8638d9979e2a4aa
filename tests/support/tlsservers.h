#ifndef TLSSERVERS_H
#define TLSSERVERS_H

#include "testcertificates.h"

#include <QHash>
#include <QString>
#include <QUrl>

// The https servers tests/support/tlsservers.sh runs before the tests that need them (a ctest fixture): one
// per server certificate, each serving the same folder on 127.0.0.1. A test puts a site into
// siteFolder() and fetches it from the server whose certificate it wants.
class TlsServers
{
public:
    // Reads the ports the servers listen on; false, with errorString(), when they are not running.
    [[nodiscard]] bool load();
    QString errorString() const { return error; }

    // https://127.0.0.1:PORT/path of the server with that certificate.
    QUrl url(TestCertificates::Server server, const QString &path = QStringLiteral("/")) const;
    // What every server serves; shared by the servers, so one test at a time fills it.
    static QString siteFolder();

private:
    QHash<QString, int> ports;
    QString error;
};

#endif // TLSSERVERS_H
