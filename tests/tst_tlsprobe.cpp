#include "certificatefault.h"
#include "tlsservers.h"
#include "trustedtestca.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslError>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(TestCertificates::Server)

namespace {

using Server = TestCertificates::Server;

struct Fetched
{
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    QList<QSslError::SslError> sslErrors;
    // errorString() of each, as a player's helper would read them.
    QStringList sslErrorTexts;
    // What the updater makes of them.
    CertificateFault fault = CertificateFault::Unknown;
    QByteArray body;
};

Fetched fetch(const QUrl &url)
{
    QNetworkAccessManager manager;
    const std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    Fetched fetched;
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, [&fetched](const QList<QSslError> &errors) {
        for (const QSslError &error : errors) {
            fetched.sslErrors.append(error.error());
            fetched.sslErrorTexts.append(error.errorString());
        }
        fetched.fault = certificateFaultOf(errors);
    });
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // Under Wine the first handshake of a process reads the host's CA bundle into memory: about 2.5 s.
    fetched.finished = finished.wait(30000);
    fetched.error = reply->error();
    fetched.errorString = reply->errorString();
    fetched.body = reply->readAll();
    return fetched;
}

QString describe(const Fetched &fetched)
{
    QStringList errors;
    for (int i = 0; i < fetched.sslErrors.size(); ++i)
        errors.append(QStringLiteral("%1 (%2)").arg(int(fetched.sslErrors.at(i))).arg(fetched.sslErrorTexts.at(i)));
    return QStringLiteral("reply error %1 \"%2\"; certificate errors: %3")
        .arg(int(fetched.error))
        .arg(fetched.errorString, errors.isEmpty() ? QStringLiteral("none") : errors.join(QStringLiteral(", ")));
}

} // namespace

Q_DECLARE_METATYPE(CertificateFault)

// What each certificate fault looks like through Qt's TLS backend here (OpenSSL on Linux, Schannel
// on Windows), against nginx on 127.0.0.1 with the test CA trusted as the system's own CAs are.
class TestTlsProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void faults_data();
    void faults();
    void testCaNotTrusted();
    void faultRule_data();
    void faultRule();

private:
    TlsServers servers;
    // For the whole run, from before its first handshake (trustedtestca.h says why).
    std::unique_ptr<TrustedTestCa> trusted;
};

void TestTlsProbe::initTestCase()
{
    QVERIFY2(servers.load(), qPrintable(servers.errorString()));
    trusted = std::make_unique<TrustedTestCa>();
    QVERIFY2(trusted->isValid(), qPrintable(trusted->errorString()));
    QVERIFY(TrustedTestCa::isTrusted());
}

void TestTlsProbe::faults_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<CertificateFault>("fault");
    // Exactly what the backend reports, in its order: a change of Qt or Wine shows here first.
    QTest::addColumn<QList<QSslError::SslError>>("errors");

    using E = QSslError;
    QTest::newRow("valid") << Server::Valid << CertificateFault::Unknown << QList<E::SslError>();
#ifdef Q_OS_WIN
    QTest::newRow("untrusted issuer") << Server::UntrustedIssuer << CertificateFault::UntrustedIssuer
                                      << QList<E::SslError>{E::UnableToGetIssuerCertificate};
    QTest::newRow("self-signed") << Server::SelfSigned << CertificateFault::UntrustedIssuer
                                 << QList<E::SslError>{E::CertificateUntrusted};
#else
    QTest::newRow("untrusted issuer") << Server::UntrustedIssuer << CertificateFault::UntrustedIssuer
                                      << QList<E::SslError>{E::UnableToGetLocalIssuerCertificate,
                                                            E::UnableToVerifyFirstCertificate};
    QTest::newRow("self-signed") << Server::SelfSigned << CertificateFault::UntrustedIssuer
                                 << QList<E::SslError>{E::SelfSignedCertificate};
#endif
    QTest::newRow("expired") << Server::Expired << CertificateFault::OutOfDate
                             << QList<E::SslError>{E::CertificateExpired};
    QTest::newRow("wrong host") << Server::WrongHost << CertificateFault::WrongHost
                                << QList<E::SslError>{E::HostNameMismatch};
}

void TestTlsProbe::faults()
{
    QFETCH(Server, server);
    QFETCH(CertificateFault, fault);
    QFETCH(QList<QSslError::SslError>, errors);

    const Fetched fetched = fetch(servers.url(server, QStringLiteral("/probe.txt")));
    QVERIFY2(fetched.finished, "no answer within 30 s");
    qInfo("%s", qPrintable(describe(fetched)));
    QCOMPARE(fetched.sslErrors, errors);
    QCOMPARE(fetched.fault, fault);
    if (errors.isEmpty()) {
        QCOMPARE(fetched.error, QNetworkReply::NoError);
        QCOMPARE(fetched.body, QByteArray("ok\n"));
    } else {
        QCOMPARE(fetched.error, QNetworkReply::SslHandshakeFailedError);
        QVERIFY(fetched.body.isEmpty());
    }
}

// Nothing of the trust outlives TrustedTestCa (under Wine, the prefix is the suite's own, kept for
// the next run); the same valid server is then refused for its issuer.
void TestTlsProbe::testCaNotTrusted()
{
    trusted.reset();
    QVERIFY(!TrustedTestCa::isTrusted());
#ifdef Q_OS_WIN
    QSKIP("Schannel keeps the roots it read at this process's first handshake: only a program started now would "
          "refuse the server");
#endif
    const Fetched fetched = fetch(servers.url(Server::Valid, QStringLiteral("/probe.txt")));
    QVERIFY2(fetched.finished, "no answer within 30 s");
    qInfo("%s", qPrintable(describe(fetched)));
    QCOMPARE(fetched.fault, CertificateFault::UntrustedIssuer);
    QCOMPARE(fetched.error, QNetworkReply::SslHandshakeFailedError);
}

// Where several errors come, as from a server whose issuer is unknown too (the lists the backends give
// then), the one a player can act on wins.
void TestTlsProbe::faultRule_data()
{
    QTest::addColumn<QList<QSslError::SslError>>("errors");
    QTest::addColumn<CertificateFault>("fault");

    using E = QSslError;
    QTest::newRow("none") << QList<E::SslError>() << CertificateFault::Unknown;
    QTest::newRow("revoked") << QList<E::SslError>{E::CertificateRevoked} << CertificateFault::Unknown;
    QTest::newRow("not yet valid") << QList<E::SslError>{E::CertificateNotYetValid} << CertificateFault::OutOfDate;
    QTest::newRow("expired, OpenSSL, unknown CA")
        << QList<E::SslError>{E::UnableToGetLocalIssuerCertificate, E::UnableToVerifyFirstCertificate,
                              E::CertificateExpired}
        << CertificateFault::OutOfDate;
    QTest::newRow("expired, Schannel, unknown CA")
        << QList<E::SslError>{E::UnableToGetIssuerCertificate, E::CertificateExpired} << CertificateFault::OutOfDate;
    QTest::newRow("wrong host, OpenSSL, unknown CA")
        << QList<E::SslError>{E::HostNameMismatch, E::UnableToGetLocalIssuerCertificate,
                              E::UnableToVerifyFirstCertificate}
        << CertificateFault::WrongHost;
    QTest::newRow("wrong host, Schannel, unknown CA")
        << QList<E::SslError>{E::UnableToGetIssuerCertificate, E::HostNameMismatch} << CertificateFault::WrongHost;
    QTest::newRow("self-signed in chain")
        << QList<E::SslError>{E::SelfSignedCertificateInChain} << CertificateFault::UntrustedIssuer;
}

void TestTlsProbe::faultRule()
{
    QFETCH(QList<QSslError::SslError>, errors);
    QFETCH(CertificateFault, fault);
    QList<QSslError> sslErrors;
    for (QSslError::SslError error : errors)
        sslErrors.append(QSslError(error));
    QCOMPARE(certificateFaultOf(sslErrors), fault);
}

QTEST_GUILESS_MAIN(TestTlsProbe)
#include "tst_tlsprobe.moc"
