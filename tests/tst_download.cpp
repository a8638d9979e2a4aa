/*
 * Drives an updater window against a local HTTP server and checks what a package download leaves
 * in the log, in the mod folder and on the buttons. init() replaces the server before each test
 * function or data row, so request counts start from zero. A test sets the package's answer on the
 * server, opens a window of version 3, calls offer() to get version 4 offered, and then presses
 * btnDownload. The _data functions supply the answers and expectations for the two table-driven
 * tests; the other two tests slow the server down to look at a download still in flight.
 */
#include "testmain.h"
#include "expectedtexts.h"
#include "httpserver.h"
#include "testwindow.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <functional>
#include <utility>

namespace {

const QString packagePath = QStringLiteral("/update/4/update.zip");

// Overwrites each seventh byte with the low eight bits of its index, so the content depends on
// position: byte 7 is 7 and byte 259 is 3. With one repeated character, swapped or repeated pieces
// of equal length would go unnoticed in a comparison.
QByteArray package(int size, char fill)
{
    QByteArray bytes(size, fill);
    for (int i = 0; i < size; i += 7)
        bytes[i] = char(i);
    return bytes;
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    // toHex() writes lower-case digits; the "any case" row upper-cases them to differ from that.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Puts the package's answer where the window asks for version 4's package.
using Serve = std::function<void(HttpServer &server, const HttpServer::Response &package)>;

} // namespace

// A std::function needs this to travel through addColumn() and QFETCH, and the macro must stand
// outside any namespace.
Q_DECLARE_METATYPE(Serve)

class TestDownload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void progressAndCompletion_data();
    void progressAndCompletion();
    void failureKeepsOldPackage_data();
    void failureKeepsOldPackage();
    void oneDownloadAtATime();
    void closingWindowMidDownloadLeavesNothing();

private:
    // Lets a window of version 3 find version 4 offered.
    [[nodiscard]] bool offer(TestWindow &test, const QByteArray &sha256 = QByteArray());
    // Outlives the window of a test, which is a local of the test function; the next init()
    // replaces it.
    QScopedPointer<HttpServer> server;
};

void TestDownload::init()
{
    server.reset(new HttpServer);
    QVERIFY(server->listen());
}

bool TestDownload::offer(TestWindow &test, const QByteArray &sha256)
{
    // The 3 in the path is the installed version, so it must agree with the version the tests pass
    // to settingsIni().
    server->setBody("/update/3/version.ini", TestWindow::descriptorIni("4", "1 KB", sha256));
    return test.searchUntilOffered();
}

void TestDownload::progressAndCompletion_data()
{
    QTest::addColumn<bool>("contentLength");
    QTest::addColumn<QByteArray>("sha256");
    QTest::addColumn<Serve>("serve");
    // Must equal the body that progressAndCompletion() serves, or the checksum row would offer the
    // digest of other bytes.
    const QByteArray body = package(1000, 'p');
    const Serve direct = [](HttpServer &server, const HttpServer::Response &package) {
        server.setResponse(packagePath, package);
    };
    // Answers the package's own path with a 301 to a second path on the same server, so the row
    // passes only if the redirect is followed.
    const Serve viaMirror = [](HttpServer &server, const HttpServer::Response &package) {
        HttpServer::Response moved;
        moved.status = 301;
        moved.location = server.baseUrl().toUtf8() + "/mirror/update.zip";
        server.setResponse(packagePath, moved);
        server.setResponse("/mirror/update.zip", package);
    };
    QTest::newRow("known length") << true << QByteArray() << direct;
    QTest::newRow("unknown length") << false << QByteArray() << direct;
    QTest::newRow("matching checksum, any case") << true << sha256Hex(body).toUpper() << direct;
    QTest::newRow("moved to a mirror") << true << QByteArray() << viaMirror;
}

void TestDownload::progressAndCompletion()
{
    QFETCH(bool, contentLength);
    QFETCH(QByteArray, sha256);
    QFETCH(Serve, serve);

    HttpServer::Response response;
    response.body = package(1000, 'p');
    response.contentLength = contentLength;
    // Two chunks, the first one late enough to pass the network layer's own
    // progress throttle, so progress shows mid-transfer.
    response.delayMs = 150;
    response.pauseMs = 200;
    // The answers go in before the window exists, so no request can arrive ahead of them.
    serve(*server, response);

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(offer(test, sha256));
    const QStringList offered = test.logLines();
    test.button("btnDownload")->click();
    // This line is last only until the first progress line follows it; the delayed answer leaves
    // time to see it there.
    QTRY_COMPARE(test.logLines().last(), ExpectedText::downloadStarted);

    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 5000);
    QCOMPARE(test.readFile("update.zip"), response.body);
    // The exact listing also shows that no update.zip.part stays behind.
    QCOMPARE(test.entries(), QStringList({"settings.ini", "update.zip", "version.ini"}));

    // One progress line at a time, in the form "received / total".
    const qint64 total = contentLength ? 1000 : -1;
    // Guards the loop below, which would otherwise pass on a history without a single progress
    // line.
    bool midTransferSeen = false;
    for (const QString &shown : test.lastLineHistory()) {
        qint64 shownReceived = 0;
        qint64 shownTotal = 0;
        if (!ExpectedText::readProgress(shown, &shownReceived, &shownTotal))
            continue;
        // Lines at 1000 bytes are left to the log comparison at the end, because the final line
        // reads 1000 of 1000 even when the length was unknown and earlier lines had a total of -1.
        if (shownReceived < 1000) {
            QCOMPARE(shownTotal, total);
            midTransferSeen = true;
        }
    }
    QVERIFY2(midTransferSeen, qPrintable(test.logHistory().join(QStringLiteral(" | "))));
    // The progress replaced only itself: the offer is still above it.
    QCOMPARE(test.logLines(), offered
                                  + QStringList({ExpectedText::downloadStarted, ExpectedText::progressLine(1000, 1000)})
                                  + ExpectedText::completionLines);
}

void TestDownload::failureKeepsOldPackage_data()
{
    QTest::addColumn<HttpServer::Response>("answer");
    QTest::addColumn<QByteArray>("offeredSha256");
    QTest::addColumn<WindowStep>("leaveOldPackage");
    QTest::addColumn<QString>("expectedError");

    // Shared by the last two rows: the transfer itself succeeds, so the failure comes from the
    // checksum or from putting the file in place.
    HttpServer::Response served;
    served.body = package(4000, 'n');
    const WindowStep previousPackage = [](TestWindow &test) {
        return test.writeFile("update.zip", "the previous package");
    };
    // A folder in the way cannot be replaced by a file, even for root.
    const WindowStep folderInTheWay = [](TestWindow &test) { return QDir().mkpath(test.path("update.zip")); };
    QTest::newRow("http 404") << HttpServer::notFound() << QByteArray() << previousPackage << "HTTP 404";
    // The digest belongs to a different text, so the 4000 bytes served cannot match it.
    QTest::newRow("checksum mismatch") << served << sha256Hex("something else") << previousPackage
                                       << ExpectedText::checksumMismatch;
    QTest::newRow("package cannot be written")
        << served << QByteArray() << folderInTheWay << ExpectedText::writeError("update.zip");
}

void TestDownload::failureKeepsOldPackage()
{
    QFETCH(HttpServer::Response, answer);
    QFETCH(QByteArray, offeredSha256);
    QFETCH(WindowStep, leaveOldPackage);
    QFETCH(QString, expectedError);

    server->setResponse(packagePath, answer);
    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(leaveOldPackage(test));
    // Read before the download starts, to be compared with what stands there after the failure.
    const QByteArray oldPackage = test.readFile("update.zip");
    QVERIFY(offer(test, offeredSha256));

    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.logLines().last().contains(expectedError), 5000);
    // Nothing follows the error.
    QTest::qWait(TestWindow::quietMs);
    QVERIFY2(test.logLines().last().contains(expectedError), qPrintable(test.logLines().join('\n')));
    for (const QString &line : ExpectedText::completionLines)
        QVERIFY(!test.logLines().contains(line));
    QVERIFY(!test.button("btnInstall")->isEnabled());
    // Never retried: the download is over, and another press may start a new one.
    QVERIFY(test.button("btnDownload")->isEnabled());
    // Counted after the quiet wait above, so a retry started during that time would show as a
    // second request.
    QCOMPARE(server->requestedPaths().count(packagePath), 1);
    // Whatever stood at update.zip is as it was.
    QCOMPARE(test.readFile("update.zip"), oldPackage);
    QCOMPARE(test.entries(), QStringList({"settings.ini", "update.zip", "version.ini"}));
}

void TestDownload::oneDownloadAtATime()
{
    HttpServer::Response slow;
    slow.body = package(2000, 's');
    slow.delayMs = 300;
    server->setResponse(packagePath, slow);

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(offer(test));
    const QStringList offered = test.logLines();
    test.button("btnDownload")->click();
    // Both would write the same partial file.
    QVERIFY(!test.button("btnDownload")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 5000);
    QVERIFY(test.button("btnDownload")->isEnabled());
    QCOMPARE(server->requestedPaths().count(packagePath), 1);
    // Comparing the whole log rules out a second started line or a leftover progress line.
    QCOMPARE(test.logLines(), offered
                                  + QStringList({ExpectedText::downloadStarted, ExpectedText::progressLine(2000, 2000)})
                                  + ExpectedText::completionLines);
}

void TestDownload::closingWindowMidDownloadLeavesNothing()
{
    HttpServer::Response slow;
    slow.body = package(4000, 's');
    // Holds back the second half of the 4000 bytes, so the transfer is still open when the window
    // closes.
    slow.pauseMs = 5000;
    server->setResponse(packagePath, slow);

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(test.writeFile("update.zip", "the previous package"));
    QVERIFY(offer(test));
    test.button("btnDownload")->click();
    // Both waits are needed: closing before the request or before the partial file exists would
    // leave nothing to clean up, and the checks below would prove nothing.
    QTRY_COMPARE_WITH_TIMEOUT(server->requestedPaths().count(packagePath), 1, 5000);
    // The first half of the body is on disk.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(test.path("update.zip.part")).size(), qint64(2000), 5000);

    test.closeWindow();
    // Nothing waits between closing and this check, so the partial file has to be gone by the time
    // closeWindow() returns.
    QCOMPARE(test.entries(), QStringList({"settings.ini", "update.zip", "version.ini"}));
    QCOMPARE(test.readFile("update.zip"), QByteArray("the previous package"));
}

UPDATER_TEST_MAIN(TestDownload)
#include "tst_download.moc"
