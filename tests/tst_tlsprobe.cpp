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

// What a player's line has to name: the fault behind a refused certificate.
enum class Fault { None, UntrustedIssuer, Expired, WrongHost, Other };

// The fault a reply's certificate errors show, the most specific first: a wrong name or date is
// wrong whoever issued the certificate, and a server from an unknown issuer may be wrong in either
// too, where OpenSSL reports both and Schannel may stop at the first.
Fault faultOf(const QList<QSslError::SslError> &errors)
{
    if (errors.isEmpty())
        return Fault::None;
    if (errors.contains(QSslError::HostNameMismatch))
        return Fault::WrongHost;
    if (errors.contains(QSslError::CertificateExpired) || errors.contains(QSslError::CertificateNotYetValid))
        return Fault::Expired;
    for (QSslError::SslError error :
         {QSslError::UnableToGetIssuerCertificate, QSslError::UnableToGetLocalIssuerCertificate,
          QSslError::UnableToVerifyFirstCertificate, QSslError::SelfSignedCertificate,
          QSslError::SelfSignedCertificateInChain, QSslError::CertificateUntrusted}) {
        if (errors.contains(error))
            return Fault::UntrustedIssuer;
    }
    return Fault::Other;
}

struct Fetched
{
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    QList<QSslError::SslError> sslErrors;
    // errorString() of each, as a player's helper would read them.
    QStringList sslErrorTexts;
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

Q_DECLARE_METATYPE(Fault)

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
    QTest::addColumn<Fault>("fault");
    // Exactly what the backend reports, in its order: a change of Qt or Wine shows here first.
    QTest::addColumn<QList<QSslError::SslError>>("errors");

    using E = QSslError;
    QTest::newRow("valid") << Server::Valid << Fault::None << QList<E::SslError>();
#ifdef Q_OS_WIN
    QTest::newRow("untrusted issuer") << Server::UntrustedIssuer << Fault::UntrustedIssuer
                                      << QList<E::SslError>{E::UnableToGetIssuerCertificate};
    QTest::newRow("self-signed") << Server::SelfSigned << Fault::UntrustedIssuer
                                 << QList<E::SslError>{E::CertificateUntrusted};
#else
    QTest::newRow("untrusted issuer") << Server::UntrustedIssuer << Fault::UntrustedIssuer
                                      << QList<E::SslError>{E::UnableToGetLocalIssuerCertificate,
                                                            E::UnableToVerifyFirstCertificate};
    QTest::newRow("self-signed") << Server::SelfSigned << Fault::UntrustedIssuer
                                 << QList<E::SslError>{E::SelfSignedCertificate};
#endif
    QTest::newRow("expired") << Server::Expired << Fault::Expired << QList<E::SslError>{E::CertificateExpired};
    QTest::newRow("wrong host") << Server::WrongHost << Fault::WrongHost << QList<E::SslError>{E::HostNameMismatch};
}

void TestTlsProbe::faults()
{
    QFETCH(Server, server);
    QFETCH(Fault, fault);
    QFETCH(QList<QSslError::SslError>, errors);

    const Fetched fetched = fetch(servers.url(server, QStringLiteral("/probe.txt")));
    QVERIFY2(fetched.finished, "no answer within 30 s");
    qInfo("%s", qPrintable(describe(fetched)));
    QCOMPARE(fetched.sslErrors, errors);
    QCOMPARE(faultOf(fetched.sslErrors), fault);
    if (fault == Fault::None) {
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
    QCOMPARE(faultOf(fetched.sslErrors), Fault::UntrustedIssuer);
    QCOMPARE(fetched.error, QNetworkReply::SslHandshakeFailedError);
}

QTEST_GUILESS_MAIN(TestTlsProbe)
#include "tst_tlsprobe.moc"
