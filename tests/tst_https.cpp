#include "testmain.h"
#include "expectedtexts.h"
#include "httptransfer.h"
#include "publisher.h"
#include "sizetext.h"
#include "testfiles.h"
#include "testwindow.h"
#include "tlsservers.h"
#include "trustedtestca.h"
#include "updatesite.h"
#include "windowtexts.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

Q_DECLARE_METATYPE(TestCertificates::Server)

namespace {

using Server = TestCertificates::Server;

// Under Wine a process's first handshake reads the host's CA bundle, seconds on its own.
const int answerMs = 30000;

// Where the site lives on every server: a folder of its own in the servers' shared one.
const QString sitePath = QStringLiteral("/tst_https");

// A sink that keeps nothing: the transfers here are refused before any byte.
class DiscardingSink : public HttpTransfer::Sink
{
public:
    std::optional<DownloadStep> write(const QByteArray &) override { return std::nullopt; }
};

} // namespace

// The update over https as players run it, and each certificate a player's updater must refuse, named
// in the player's line, through this platform's TLS backend (OpenSSL here, Schannel on Windows) with the
// test CA trusted as the system's.
class TestHttps : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void searchDownloadInstall();
    void refused_data();
    void refused();

private:
    TlsServers servers;
    // For the whole run, from before its first handshake (trustedtestca.h says why).
    std::unique_ptr<TrustedTestCa> trusted;
    QString packagePath;
};

void TestHttps::initTestCase()
{
    QVERIFY2(servers.load(), qPrintable(servers.errorString()));
    trusted = std::make_unique<TrustedTestCa>();
    QVERIFY2(trusted->isValid(), qPrintable(trusted->errorString()));

    // Version 4 for version 3's players, published afresh: a killed run may have left one.
    QDir site(TlsServers::siteFolder() + sitePath);
    QVERIFY(!site.exists() || site.removeRecursively());
    QVERIFY(QDir().mkpath(site.path()));
    QTemporaryDir packages;
    const QString package = packages.filePath("update.zip");
    const QByteArray settings = TestWindow::settingsIni("Demo", "4", servers.url(Server::Valid, sitePath).toString());
    QVERIFY(TestFiles::write(package, TestFiles::zipOf({{"settings.ini", settings}, {"readme.txt", "version 4"}})));
    Publication publication(site.path(), "4", package);
    publication.olderVersions = QStringList{"3"};
    Publisher publisher(publication);
    QVERIFY2(publisher.publish(), qPrintable(publisher.errorString()));
    packagePath = UpdateSite::packagePath("4");
    QVERIFY(QFileInfo::exists(site.filePath(packagePath)));
}

void TestHttps::searchDownloadInstall()
{
    const QString url = servers.url(Server::Valid, sitePath).toString();
    TestWindow test(TestWindow::settingsIni("Demo", "3", url));
    QVERIFY(test.isValid());
    QVERIFY(test.writeFile("readme.txt", "version 3"));

    test.button("btnSearch")->click();
    QVERIFY(test.waitUntil([&test] { return test.button("btnDownload")->isEnabled(); }, answerMs, "an offer"));
    const qint64 packageSize = QFileInfo(TlsServers::siteFolder() + sitePath + '/' + packagePath).size();
    QCOMPARE(test.logLines(), ExpectedText::offerLines("4", SizeText::of(packageSize)));

    test.button("btnDownload")->click();
    QVERIFY(test.waitUntil([&test] { return test.button("btnInstall")->isEnabled(); }, answerMs, "the package"));
    QCOMPARE(test.logLines().mid(test.logLines().size() - 2), ExpectedText::completionLines);

    test.button("btnInstall")->click();
    QVERIFY(test.waitUntil([&test] { return test.logLines().contains(ExpectedText::installedVersion("4")); }, answerMs,
                           "the install"));
    QCOMPARE(test.readFile("readme.txt"), QByteArray("version 4"));
    QCOMPARE(test.readFile("settings.ini"), TestWindow::settingsIni("Demo", "4", url));
    // Nothing is left behind once the install's tidying in the background has ended: the package is gone too.
    QTRY_COMPARE_WITH_TIMEOUT(test.entries(), QStringList({"readme.txt", "settings.ini", "update.installed.ini"}),
                              TestWindow::settleMs);
}

void TestHttps::refused_data()
{
    QTest::addColumn<Server>("server");
    // Under the site's path; an https address redirected to http must never be followed.
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("line");

    QTest::newRow("untrusted issuer") << Server::UntrustedIssuer << QString()
                                      << ExpectedText::certificateUntrustedIssuer;
    QTest::newRow("self-signed") << Server::SelfSigned << QString() << ExpectedText::certificateUntrustedIssuer;
    QTest::newRow("expired") << Server::Expired << QString() << ExpectedText::certificateOutOfDate;
    QTest::newRow("wrong host") << Server::WrongHost << QString() << ExpectedText::certificateWrongHost;
    QTest::newRow("redirected to http") << Server::Valid << QStringLiteral("/to-http")
                                        << ExpectedText::insecureRedirect;
}

// Refused on Search, and by the download's transfer, with the line that names why.
void TestHttps::refused()
{
    QFETCH(Server, server);
    QFETCH(QString, prefix);
    QFETCH(QString, line);
    const QString url = servers.url(server, prefix + sitePath).toString();

    TestWindow test(TestWindow::settingsIni("Demo", "3", url));
    QVERIFY(test.isValid());
    test.button("btnSearch")->click();
    QVERIFY(test.waitUntil([&test] { return test.logLines().size() > 2; }, answerMs, "the refusal"));
    QVERIFY2(ExpectedText::saysWithCause(test.logLines().constLast(), line, QString()),
             qPrintable(test.logLines().join('\n')));
    QVERIFY(!test.button("btnDownload")->isEnabled());
    QVERIFY(!test.exists("version.ini"));

    QNetworkAccessManager manager;
    manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    DiscardingSink sink;
    HttpTransfer transfer(&manager, &sink);
    std::optional<DownloadStep> decided;
    connect(&transfer, &HttpTransfer::decided, this, [&decided](const DownloadStep &step) { decided = step; });
    HttpTransfer::Request request;
    request.url = QUrl(url + '/' + packagePath);
    transfer.start(request);
    QTRY_VERIFY_WITH_TIMEOUT(decided.has_value(), answerMs);
    const DownloadStep step = *decided;
    // Never tried again: another try meets the same certificate, or the same redirect.
    QCOMPARE(step.kind, DownloadStep::Kind::Failed);
    QVERIFY2(ExpectedText::saysWithCause(WindowTexts::transferFailure(step, 30), line, QString()),
             qPrintable(WindowTexts::transferFailure(step, 30)));
}

UPDATER_TEST_MAIN(TestHttps)
#include "tst_https.moc"
