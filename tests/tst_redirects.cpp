#include "testmain.h"
#include "httpserver.h"
#include "testwindow.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>

namespace {

const QString sitePackage = QStringLiteral("/update/4/update.zip");
const QString siteDescriptor = QStringLiteral("/update/3/version.ini");

QByteArray package(int size)
{
    QByteArray bytes(size, 'p');
    for (int i = 0; i < size; i += 3)
        bytes[i] = char(i / 3);
    return bytes;
}

// A link as object storage signs it: a new signature each time the site is asked, percent-encoded
// characters and an order of parameters that a client must not touch, or the signature fails.
QByteArray signedLink(const QByteArray &file, int signature)
{
    return "/signed/" + file + "?X-Amz-Signature=" + QByteArray::number(signature)
           + "ab%2Bcd%2F%3D&X-Amz-Expires=60&X-Amz-Credential=AKIA%2F20270104%2Fus-east-1%2Fs3%2Faws4_request"
             "&response-content-disposition=attachment%3B%20filename%3D%22update.zip%22&x-id=GetObject";
}

HttpServer::Response redirectTo(const QByteArray &location)
{
    HttpServer::Response response;
    response.status = 302;
    response.location = location;
    return response;
}

HttpServer::Response expired()
{
    HttpServer::Response response;
    response.status = 403;
    response.body = "<Error><Code>AccessDenied</Code><Message>Request has expired</Message></Error>";
    return response;
}

} // namespace

// A site on object storage or behind a CDN answers with a redirect to a signed link that expires. Every
// try after the first asks the site's own address again and follows its new redirect, never an old link.
class TestRedirects : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void packageFollowsFreshRedirect_data();
    void packageFollowsFreshRedirect();
    void descriptorFollowsRedirect();

private:
    QScopedPointer<HttpServer> server;
};

void TestRedirects::init()
{
    server.reset(new HttpServer);
    QVERIFY(server->listen());
}

void TestRedirects::packageFollowsFreshRedirect_data()
{
    QTest::addColumn<bool>("restart"); // the window is closed mid-download, and the next start resumes
    QTest::newRow("retry after a cut") << false;
    QTest::newRow("resume after a restart") << true;
}

void TestRedirects::packageFollowsFreshRedirect()
{
    QFETCH(bool, restart);
    const QByteArray body = package(4000);
    const QByteArray etag = "\"v1\"";
    const QByteArray first = signedLink("update.zip", 1);
    const QByteArray second = signedLink("update.zip", 2);
    server->addResponse(sitePackage, redirectTo(first));
    server->addResponse(sitePackage, redirectTo(second));
    // The first link brings half the file, then is cut or held; asked again, it has expired.
    HttpServer::Response half = HttpServer::whole(body, etag);
    if (restart)
        half.pauseMs = 10000;
    else
        half.cutAfter = body.size() / 2;
    server->addResponse(QString::fromLatin1(first), half);
    server->addResponse(QString::fromLatin1(first), expired());
    HttpServer::Response rest = HttpServer::whole(body, etag);
    rest.servesRanges = true;
    server->setResponse(QString::fromLatin1(second), rest);
    // With a checksum, the resumed package is judged by it alone.
    server->setBody(
        siteDescriptor,
        TestWindow::descriptorIni("4", "4 KB", QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()));

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(test.searchUntilOffered());
    test.button("btnDownload")->click();
    if (restart) {
        QVERIFY(test.waitUntil([&] { return QFileInfo(test.path("update.zip.part")).size() == body.size() / 2; }, 5000,
                               "half of the package in update.zip.part"));
        test.closeWindow();
        test.reopenWindow();
        QVERIFY(test.searchUntilOffered());
        test.button("btnDownload")->click();
    }
    QVERIFY(test.waitUntil([&] { return test.button("btnInstall")->isEnabled(); }, 10000, "the package complete"));
    QCOMPARE(test.readFile("update.zip"), body);

    // Each try asked the site first; the expired link was never asked again.
    QStringList packageRequests = server->requestedPaths().filter(QStringLiteral("update.zip"));
    QCOMPARE(packageRequests,
             QStringList({sitePackage, QString::fromLatin1(first), sitePackage, QString::fromLatin1(second)}));
    // The range and its validator reached the final address, whose query arrived exactly as signed.
    const int last = server->requestedPaths().lastIndexOf(QString::fromLatin1(second));
    QCOMPARE(server->requestHeader(last, "Range"), QByteArray("bytes=2000-"));
    QCOMPARE(server->requestHeader(last, "If-Range"), etag);
}

void TestRedirects::descriptorFollowsRedirect()
{
    const QByteArray link = signedLink("version.ini", 7);
    server->setResponse(siteDescriptor, redirectTo(link));
    server->setBody(QString::fromLatin1(link), TestWindow::descriptorIni("4", "4 KB"));

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(test.searchUntilOffered());
    QCOMPARE(server->requestedPaths().mid(0, 2), QStringList({siteDescriptor, QString::fromLatin1(link)}));
}

UPDATER_TEST_MAIN(TestRedirects)
#include "tst_redirects.moc"
