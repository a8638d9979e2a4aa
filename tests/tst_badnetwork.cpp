#include "testmain.h"
#include "expectedtexts.h"
#include "httpserver.h"
#include "peakmemory.h"
#include "testfiles.h"
#include "testwindow.h"
#include "updatefiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <utility>

#include <zlib.h>

namespace {

const QString packagePath = QStringLiteral("/update/4/update.zip");

QByteArray package(int size)
{
    QByteArray bytes(size, 'p');
    for (int i = 0; i < size; i += 5)
        bytes[i] = char(i / 5);
    return bytes;
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A mod whose settings give a one-second time-out, so a stall shows quickly.
QByteArray impatientSettings(const QString &url)
{
    return TestWindow::settingsIni("Demo", "3", url) + "Timeout=1\n";
}

// A gzip stream that inflates to `inflated` zero bytes, about a thousandth of that:
// a bomb for anything that inflates what a server sends. Empty when it cannot be made.
QByteArray gzipBomb(qint64 inflated)
{
    z_stream stream{};
    // 15 bits of window, and 16 more for a gzip header rather than zlib's.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    const QByteArray zeros(1024 * 1024, '\0');
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    QByteArray out;
    qint64 left = inflated;
    int result = Z_OK;
    do {
        const qint64 now = std::min<qint64>(left, zeros.size());
        left -= now;
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        stream.avail_in = uInt(now);
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            result = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer.constData(), buffer.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
    } while (left > 0);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

// Each retry announcement the log showed, once.
QStringList retryLines(const TestWindow &test)
{
    QStringList lines;
    for (const QString &snapshot : test.logHistory()) {
        for (const QString &line : snapshot.split(QLatin1Char('\n'))) {
            if (ExpectedText::announcesRetry(line) && !lines.contains(line))
                lines << line;
        }
    }
    return lines;
}

} // namespace

// Checks and downloads over a connection that stalls, drops or meets a busy server.
class TestBadNetwork : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void checkStalls_data();
    void checkStalls();
    void stalledDownloadIsRetried();
    void cutDownloadResumes_data();
    void cutDownloadResumes();
    void resumesAfterRestart();
    void serverCannotResume_data();
    void serverCannotResume();
    void busyServerIsAskedAgain_data();
    void busyServerIsAskedAgain();
    void closingWindowCancelsRetry();
    void busyCheckIsAskedAgain_data();
    void busyCheckIsAskedAgain();
    void leftoversOfKilledRunsGo();
    void partialOfAnotherReleaseGoes_data();
    void partialOfAnotherReleaseGoes();
    void compressedReplyIsNotInflated_data();
    void compressedReplyIsNotInflated();
    void outOfRangeTimeoutFallsBackToDefault();
    void headerFloodIsRefused_data();
    void headerFloodIsRefused();
    void tricklingCheckIsGivenUp();
    void tricklingPackageIsRetried_data();
    void tricklingPackageIsRetried();
    void resumedPackageIsTested_data();
    void resumedPackageIsTested();

private:
    // Search until version newVersion is offered.
    [[nodiscard]] bool offer(TestWindow &test, const QString &newVersion = "4",
                             const QByteArray &sha256 = QByteArray());
    // Stops the program half-way through a download of body that the server names with etag.
    [[nodiscard]] bool leavePartial(TestWindow &test, const QByteArray &body, const QByteArray &etag);
    // A header of the package request with this index (0 for the first).
    QByteArray packageRequestHeader(int index, const QByteArray &name) const;

    QScopedPointer<HttpServer> server;
};

void TestBadNetwork::init()
{
    server.reset(new HttpServer);
    QVERIFY(server->listen());
}

bool TestBadNetwork::offer(TestWindow &test, const QString &newVersion, const QByteArray &sha256)
{
    server->setBody("/update/3/version.ini", TestWindow::descriptorIni(newVersion, "4 KB", sha256));
    return test.searchUntilOffered();
}

bool TestBadNetwork::leavePartial(TestWindow &test, const QByteArray &body, const QByteArray &etag)
{
    HttpServer::Response slow = HttpServer::whole(body, etag);
    slow.pauseMs = 10000;
    server->setResponse(packagePath, slow);
    if (!offer(test))
        return false;
    test.button("btnDownload")->click();
    if (!test.waitUntil([&] { return QFileInfo(test.path("update.zip.part")).size() == body.size() / 2; }, 5000,
                        "half of the package in update.zip.part"))
        return false;
    test.closeWindow();
    test.reopenWindow();
    return true;
}

QByteArray TestBadNetwork::packageRequestHeader(int index, const QByteArray &name) const
{
    const QStringList paths = server->requestedPaths();
    for (int i = 0, seen = 0; i < paths.size(); ++i) {
        if (paths.at(i) == packagePath && seen++ == index)
            return server->requestHeader(i, name);
    }
    return "(no such request)";
}

void TestBadNetwork::checkStalls_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("pauseMs");
    QTest::newRow("before the headers") << 10000 << 0;
    QTest::newRow("mid-body") << 0 << 10000;
}

void TestBadNetwork::checkStalls()
{
    QFETCH(int, delayMs);
    QFETCH(int, pauseMs);
    HttpServer::Response stalled;
    stalled.body = TestWindow::descriptorIni("4", "4 KB") + QByteArray(1000, '#');
    stalled.delayMs = delayMs;
    stalled.pauseMs = pauseMs;
    server->setResponse("/update/3/version.ini", stalled);

    TestWindow test(impatientSettings(server->baseUrl()));
    QVERIFY(test.isValid());
    test.button("btnSearch")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.logLines().last().startsWith(ExpectedText::stalledFor(1)), 5000);
    QVERIFY(!test.button("btnDownload")->isEnabled());
    QCOMPARE(test.entries(), QStringList("settings.ini"));
}

void TestBadNetwork::stalledDownloadIsRetried()
{
    const QByteArray body = package(4000);
    HttpServer::Response stalled = HttpServer::whole(body, QByteArray());
    stalled.pauseMs = 10000;
    server->addResponse(packagePath, stalled);
    server->addResponse(packagePath, HttpServer::whole(body, QByteArray()));

    TestWindow test(impatientSettings(server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(offer(test));
    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 10000);
    QCOMPARE(test.readFile("update.zip"), body);
    QCOMPARE(retryLines(test).size(), 1);
    QVERIFY2(retryLines(test).first().startsWith(ExpectedText::serverStalled), qPrintable(retryLines(test).first()));
    // Without a validator the half that came cannot be trusted to resume.
    QCOMPARE(packageRequestHeader(1, "Range"), QByteArray());
}

void TestBadNetwork::cutDownloadResumes_data()
{
    QTest::addColumn<bool>("withChecksum");
    QTest::newRow("no checksum") << false;
    QTest::newRow("checksum of the whole file") << true;
}

void TestBadNetwork::cutDownloadResumes()
{
    QFETCH(bool, withChecksum);
    // A package the archiver can test: without a checksum, a resumed one is.
    const QByteArray body = TestFiles::zipOf({{"settings.ini", "[%General]\nVersion=4\n"}, {"data.bin", package(4000)}},
                                             {"-mx0"});
    QVERIFY(body.size() > 3000);
    HttpServer::Response cut = HttpServer::whole(body, "\"v1\"");
    cut.pauseMs = 100;
    cut.cutAfter = 3000;
    server->addResponse(packagePath, cut);
    server->addResponse(packagePath, HttpServer::rest(body, 3000));

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(offer(test, "4", withChecksum ? sha256Hex(body) : QByteArray()));
    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 10000);

    QCOMPARE(test.readFile("update.zip"), body);
    QCOMPARE(packageRequestHeader(1, "Range"), QByteArray("bytes=3000-"));
    QCOMPARE(packageRequestHeader(1, "If-Range"), QByteArray("\"v1\""));
    QCOMPARE(retryLines(test).size(), 1);
    QVERIFY2(
        retryLines(test).first().contains(QString::fromUtf8("получен не полностью (3000 из %1 байт)").arg(body.size())),
        qPrintable(retryLines(test).first()));
    // The count goes on from what is on disk: it never drops back, and its total is the whole file.
    qint64 last = 0;
    for (const QString &shown : test.lastLineHistory()) {
        qint64 received = 0;
        qint64 total = 0;
        if (!ExpectedText::readProgress(shown, &received, &total))
            continue;
        QVERIFY2(received >= last, qPrintable(shown));
        QCOMPARE(total, qint64(body.size()));
        last = received;
    }
    QCOMPARE(last, qint64(body.size()));
    QCOMPARE(test.entries(), QStringList({"settings.ini", "update.zip", "version.ini"}));
}

void TestBadNetwork::resumesAfterRestart()
{
    const QByteArray body = package(4000);
    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(leavePartial(test, body, "\"v1\""));

    server->setResponse(packagePath, HttpServer::rest(body, 2000));
    QVERIFY(offer(test, "4", sha256Hex(body)));
    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 5000);
    QCOMPARE(test.readFile("update.zip"), body);
    QCOMPARE(packageRequestHeader(1, "Range"), QByteArray("bytes=2000-"));
    QCOMPARE(test.entries(), QStringList({"settings.ini", "update.zip", "version.ini"}));
}

void TestBadNetwork::serverCannotResume_data()
{
    QTest::addColumn<QList<HttpServer::Response>>("answers");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("lastAsksRange");

    const QByteArray body = package(4000);
    const QByteArray changed = package(3000).replace('p', 'c');
    HttpServer::Response refused;
    refused.status = 416;
    QTest::newRow("range ignored") << QList<HttpServer::Response>{HttpServer::whole(body, "\"v1\"")} << body << true;
    QTest::newRow("file changed") << QList<HttpServer::Response>{HttpServer::whole(changed, "\"v2\"")} << changed
                                  << true;
    QTest::newRow("range not satisfiable")
        << QList<HttpServer::Response>{refused, HttpServer::whole(body, "\"v1\"")} << body << false;
}

void TestBadNetwork::serverCannotResume()
{
    QFETCH(QList<HttpServer::Response>, answers);
    QFETCH(QByteArray, expected);
    QFETCH(bool, lastAsksRange);

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(leavePartial(test, package(4000), "\"v1\""));
    server->setResponse(packagePath, answers.takeFirst());
    for (const HttpServer::Response &answer : std::as_const(answers))
        server->addResponse(packagePath, answer);

    QVERIFY(offer(test));
    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 5000);
    QCOMPARE(test.readFile("update.zip"), expected);
    const int last = server->requestedPaths().count(packagePath) - 1;
    QCOMPARE(packageRequestHeader(1, "Range"), QByteArray("bytes=2000-"));
    QCOMPARE(packageRequestHeader(last, "Range").isEmpty(), !lastAsksRange);
    QVERIFY(retryLines(test).isEmpty());
}

void TestBadNetwork::busyServerIsAskedAgain_data()
{
    QTest::addColumn<int>("busyAnswers");
    QTest::newRow("once") << 1;
    // A crowd: a busy server's waits do not use up the retries meant for broken connections.
    QTest::newRow("more often than the retries") << 5;
}

void TestBadNetwork::busyServerIsAskedAgain()
{
    QFETCH(int, busyAnswers);
    HttpServer::Response busy;
    busy.status = 503;
    busy.body = "Service Unavailable";
    busy.headers = "Retry-After: 1\r\n";
    const QByteArray body = package(4000);
    for (int answer = 0; answer < busyAnswers; ++answer)
        server->addResponse(packagePath, busy);
    server->addResponse(packagePath, HttpServer::whole(body, "\"v1\""));

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(offer(test));
    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 2000 * busyAnswers + 3000);
    QCOMPARE(test.readFile("update.zip"), body);
    // Each wait's line reads the same: shown once each, they are counted by the requests.
    QCOMPARE(retryLines(test).size(), 1);
    QVERIFY2(retryLines(test).first().endsWith(ExpectedText::retryIn(1)), qPrintable(retryLines(test).first()));
    QCOMPARE(server->requestedPaths().count(packagePath), busyAnswers + 1);
}

void TestBadNetwork::closingWindowCancelsRetry()
{
    HttpServer::Response busy;
    busy.status = 503;
    busy.headers = "Retry-After: 1\r\n";
    server->addResponse(packagePath, busy);
    server->addResponse(packagePath, HttpServer::whole(package(4000), "\"v1\""));

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(offer(test));
    test.button("btnDownload")->click();
    QTRY_COMPARE_WITH_TIMEOUT(retryLines(test).size(), 1, 5000);
    test.closeWindow();
    // No request may follow: the 1 s the server asked for, and a quarter second for a request to arrive.
    QTest::qWait(1250);
    QCOMPARE(server->requestedPaths().count(packagePath), 1);
    QCOMPARE(test.entries(), QStringList({"settings.ini", "version.ini"}));
}

void TestBadNetwork::busyCheckIsAskedAgain_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("busyAnswers");
    QTest::newRow("503 once") << 503 << 1;
    QTest::newRow("429 twice") << 429 << 2;
}

// On release day a Search that meets a crowd waits as the server asks, rather than failing.
void TestBadNetwork::busyCheckIsAskedAgain()
{
    QFETCH(int, status);
    QFETCH(int, busyAnswers);
    const QString checkPath = QStringLiteral("/update/3/version.ini");
    HttpServer::Response busy;
    busy.status = status;
    busy.body = "Busy";
    busy.headers = "Retry-After: 1\r\n";
    for (int answer = 0; answer < busyAnswers; ++answer)
        server->addResponse(checkPath, busy);
    server->addResponse(checkPath, HttpServer::whole(TestWindow::descriptorIni("4", "4 KB"), QByteArray()));

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(test.searchUntilOffered());
    QCOMPARE(server->requestedPaths().count(checkPath), busyAnswers + 1);
    QCOMPARE(retryLines(test), QStringList(ExpectedText::checkBusy(1)));
    // The busy answers left no temporary file behind once the offer's own fetches end.
    QTRY_COMPARE_WITH_TIMEOUT(test.entries(), QStringList({"settings.ini", "version.ini"}), 5000);
}

void TestBadNetwork::leftoversOfKilledRunsGo()
{
    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(leavePartial(test, package(4000), "\"v1\""));
    // Temporary files that a killed run could not keep unnamed, and files of a release or a
    // player named like them, which are not the updater's to delete.
    test.closeWindow();
    QVERIFY(test.writeFile("update.work/version.ini.Ef34Gh", "half a descriptor"));
    QVERIFY(test.writeFile("update.work/update.zip.Ab12Cd", "half a package of an older updater"));
    QVERIFY(test.writeFile("version.ini.german", "a release's file"));
    QVERIFY(test.writeFile("update.zip.backup", "a player's copy"));
    test.reopenWindow();
    QCOMPARE(test.entries(), QStringList({"settings.ini", "update.zip.backup", "update.zip.part", "update.zip.part.ini",
                                          "version.ini", "version.ini.german"}));
    QCOMPARE(test.readFile("update.zip.backup"), QByteArray("a player's copy"));

    // The part belongs to version 4; version 5 starts from nothing.
    const QByteArray five = package(5000);
    server->setResponse("/update/5/update.zip", HttpServer::whole(five, "\"v5\""));
    QVERIFY(offer(test, "5"));
    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 5000);
    QCOMPARE(test.readFile("update.zip"), five);
    QCOMPARE(server->requestHeader(server->requestedPaths().lastIndexOf("/update/5/update.zip"), "Range"),
             QByteArray());
    // A finished check leaves no work folder behind.
    QCOMPARE(test.entries(),
             QStringList({"settings.ini", "update.zip", "update.zip.backup", "version.ini", "version.ini.german"}));
}

void TestBadNetwork::partialOfAnotherReleaseGoes_data()
{
    QTest::addColumn<bool>("updatedByHand");

    // The player installed version 5 by hand: version 4's cut-off download goes when the window opens.
    QTest::newRow("at start, version 5 installed") << true;
    // The site moved on: version 4's download can never be resumed.
    QTest::newRow("at Search, version 5 offered") << false;
}

void TestBadNetwork::partialOfAnotherReleaseGoes()
{
    QFETCH(bool, updatedByHand);
    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(leavePartial(test, package(4000), "\"v1\""));
    QVERIFY(test.exists(UpdateFiles::partialPackage));
    if (updatedByHand) {
        test.closeWindow();
        QVERIFY(test.writeFile(UpdateFiles::settings, TestWindow::settingsIni("Demo", "5", server->baseUrl())));
        test.reopenWindow();
    } else {
        QVERIFY(offer(test, "5"));
    }
    QVERIFY(!test.exists(UpdateFiles::partialPackage));
    QVERIFY(!test.exists(UpdateFiles::partialPackageInfo));
}

void TestBadNetwork::compressedReplyIsNotInflated_data()
{
    QTest::addColumn<bool>("onPackage");
    QTest::newRow("the check") << false;
    // The descriptor gives no size: nothing else would bound the package.
    QTest::newRow("a package of unknown size") << true;
}

void TestBadNetwork::compressedReplyIsNotInflated()
{
    QFETCH(bool, onPackage);
    // A quarter of a MiB on the wire, 256 MiB inflated.
    static const QByteArray bomb = gzipBomb(256 * 1024 * 1024);
    QVERIFY(!bomb.isEmpty());
    HttpServer::Response compressed;
    compressed.body = bomb;
    compressed.headers = "Content-Encoding: gzip\r\n";
    const QString path = onPackage ? packagePath : QStringLiteral("/update/3/version.ini");

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    if (onPackage)
        QVERIFY(offer(test));
    server->setResponse(path, compressed);
#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)
    // Where the system counts the peak (peakmemory.h). Windows cannot start it over, so there the
    // growth is counted from the test's peak so far; the whole test stays near 35 MiB on Linux,
    // so 256 MiB inflated would still show.
    restartPeakMemory();
    const qint64 peakBefore = peakMemoryKib();
    QVERIFY(peakBefore > 0);
#endif
    test.button(onPackage ? "btnDownload" : "btnSearch")->click();

    QTRY_COMPARE_WITH_TIMEOUT(test.logLines().last(), ExpectedText::compressedReply("gzip"), 5000);
    QTest::qWait(TestWindow::quietMs);
    QCOMPARE(test.logLines().last(), ExpectedText::compressedReply("gzip"));
    // Asked for the bytes as stored, which also keeps the network library from inflating them...
    QCOMPARE(server->requestHeader(server->requestedPaths().lastIndexOf(path), "Accept-Encoding"),
             QByteArray("identity"));
#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)
    // ... so the inflated body was never in memory.
    const qint64 growthKib = peakMemoryKib() - peakBefore;
    QVERIFY2(growthKib < 64 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(growthKib)));
#endif
    QVERIFY(!test.button("btnInstall")->isEnabled());
    QCOMPARE(test.entries(), onPackage ? QStringList({"settings.ini", "version.ini"}) : QStringList("settings.ini"));
}

void TestBadNetwork::outOfRangeTimeoutFallsBackToDefault()
{
    // 4294968 s is more milliseconds than an int holds: wrapped, the check gave up after 0.7 s.
    HttpServer::Response late;
    late.body = TestWindow::descriptorIni("4", "4 KB");
    late.delayMs = 1500;
    server->setResponse("/update/3/version.ini", late);

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()) + "Timeout=4294968\n");
    QVERIFY(test.isValid());
    QCOMPARE(test.logLines(), ExpectedText::startLines("Demo", "3") << ExpectedText::timeoutOutOfRange("4294968"));
    QVERIFY(test.searchUntilOffered());
}

void TestBadNetwork::headerFloodIsRefused_data()
{
    QTest::addColumn<bool>("onPackage");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<bool>("reachesUs"); // whether the network library hands the headers on at all

    QByteArray large;
    for (int i = 0; i < 34; ++i)
        large += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(2048, 'f') + "\r\n";
    QByteArray many;
    for (int i = 0; i < 300; ++i)
        many += "X-Filler-" + QByteArray::number(i) + ": f\r\n";
    // Qt 6 drops every header of a reply with more than 100 of them itself; Qt 5 hands them all on.
    const bool manyReachUs = QT_VERSION < QT_VERSION_CHECK(6, 0, 0);
    // 68 KiB of headers, under Qt 6's own limit of 256 KiB: both versions hand them on.
    QTest::newRow("check, 34 headers of 2 KiB") << false << large << true;
    QTest::newRow("check, 300 short headers") << false << many << manyReachUs;
    QTest::newRow("download, 34 headers of 2 KiB") << true << large << true;
    QTest::newRow("download, 300 short headers") << true << many << manyReachUs;
}

void TestBadNetwork::headerFloodIsRefused()
{
    QFETCH(bool, onPackage);
    QFETCH(QByteArray, headers);
    QFETCH(bool, reachesUs);
    const QByteArray body = onPackage ? package(4000) : TestWindow::descriptorIni("4", "4 KB");
    HttpServer::Response flood = HttpServer::whole(body, QByteArray());
    flood.headers = headers;

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    if (onPackage) {
        QVERIFY(offer(test));
        server->setResponse(packagePath, flood);
        test.button("btnDownload")->click();
    } else {
        server->setResponse("/update/3/version.ini", flood);
        test.button("btnSearch")->click();
    }

    // Qt reads header lines a byte at a time: under Wine 120 KiB of them took up to 11 s.
    const int headersMs = 20000;
    if (reachesUs) {
        QTRY_COMPARE_WITH_TIMEOUT(test.logLines().last(), ExpectedText::tooManyHeaders, headersMs);
        QTest::qWait(TestWindow::quietMs);
        QCOMPARE(test.logLines().last(), ExpectedText::tooManyHeaders);
        QVERIFY(!test.button("btnInstall")->isEnabled());
        QCOMPARE(test.entries(),
                 onPackage ? QStringList({"settings.ini", "version.ini"}) : QStringList("settings.ini"));
    } else if (onPackage) {
        // Without its headers the body is read to the connection's end, and it is the whole package.
        QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), headersMs);
        QCOMPARE(test.readFile("update.zip"), body);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(test.logLines(), ExpectedText::offerLines("4", "4 KB"), headersMs);
    }
}

void TestBadNetwork::tricklingCheckIsGivenUp()
{
    // A byte every 50 ms: the transfer time-out never fires, the descriptor would take 20 s.
    HttpServer::Response trickling = HttpServer::whole(TestWindow::descriptorIni("4", "4 KB") + QByteArray(300, '#'),
                                                       QByteArray());
    trickling.trickleMs = 50;
    server->setResponse("/update/3/version.ini", trickling);

    TestWindow test(impatientSettings(server->baseUrl()));
    QVERIFY(test.isValid());
    test.button("btnSearch")->click();
    QTRY_COMPARE_WITH_TIMEOUT(test.logLines().last(), ExpectedText::checkTooSlow(1), 5000);
    QVERIFY(!test.button("btnDownload")->isEnabled());
    QCOMPARE(test.entries(), QStringList("settings.ini"));
}

void TestBadNetwork::tricklingPackageIsRetried_data()
{
    QTest::addColumn<bool>("recovers");
    QTest::newRow("the retries run out") << false;
    QTest::newRow("resumed at full speed") << true;
}

void TestBadNetwork::tricklingPackageIsRetried()
{
    QFETCH(bool, recovers);
    const QByteArray body = package(4000);
    // 20 bytes a second; asked again at once, so the retries take no longer than the trickles.
    HttpServer::Response trickling = HttpServer::whole(body, "\"v1\"");
    trickling.trickleMs = 50;
    trickling.headers += "Retry-After: 0\r\n";
    server->addResponse(packagePath, trickling);
    if (recovers) {
        HttpServer::Response fast = HttpServer::whole(body, "\"v1\"");
        fast.servesRanges = true;
        server->addResponse(packagePath, fast);
    }

    TestWindow test(impatientSettings(server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(offer(test, "4", sha256Hex(body)));
    test.button("btnDownload")->click();
    if (recovers) {
        QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 10000);
        QCOMPARE(test.readFile("update.zip"), body);
        // What trickled in stays: only the rest is asked for.
        const QByteArray range = packageRequestHeader(1, "Range");
        QVERIFY2(range.startsWith("bytes=") && range != "bytes=0-", range.constData());
        QCOMPARE(retryLines(test).size(), 1);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(test.logLines().last(), ExpectedText::packageTooSlow(1), 15000);
        // The first try and the three retries; their lines read alike, so the requests are counted.
        QCOMPARE(server->requestedPaths().count(packagePath), 4);
        QVERIFY(!test.button("btnInstall")->isEnabled());
    }
    for (const QString &line : retryLines(test))
        QVERIFY2(line.startsWith(ExpectedText::packageTooSlow(1)), qPrintable(line));
}

void TestBadNetwork::resumedPackageIsTested_data()
{
    QTest::addColumn<QList<HttpServer::Response>>("answers");
    QTest::addColumn<bool>("completes");
    QTest::addColumn<int>("damagedRetries");

    // A stored zip, and the same with one byte of its data changed past the cut.
    const QMap<QString, QByteArray> files = {{"settings.ini", "[%General]\nVersion=4\n"}, {"data.bin", package(4000)}};
    const QByteArray zip = TestFiles::zipOf(files, {"-mx0"});
    const QByteArray damaged = TestFiles::zipWithCrcError(files, "data.bin");
    HttpServer::Response cut = HttpServer::whole(zip, "\"v1\"");
    cut.cutAfter = 1000;
    using Answers = QList<HttpServer::Response>;
    QTest::newRow("resumed whole") << Answers{cut, HttpServer::rest(zip, 1000)} << true << 0;
    // Fetched again from the first byte, and then not tested: a fresh package is listed by the install.
    QTest::newRow("damaged once") << Answers{cut, HttpServer::rest(damaged, 1000), HttpServer::whole(zip, "\"v1\"")}
                                  << true << 1;
    QTest::newRow("damaged twice") << Answers{cut, HttpServer::rest(damaged, 1000), cut,
                                              HttpServer::rest(damaged, 1000)}
                                   << false << 1;
}

void TestBadNetwork::resumedPackageIsTested()
{
    QFETCH(QList<HttpServer::Response>, answers);
    QFETCH(bool, completes);
    QFETCH(int, damagedRetries);
    QVERIFY(!answers.first().body.isEmpty());
    for (const HttpServer::Response &answer : std::as_const(answers))
        server->addResponse(packagePath, answer);

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(offer(test));
    test.button("btnDownload")->click();
    if (completes) {
        QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 10000);
        QCOMPARE(test.readFile("update.zip"), answers.first().body);
        QCOMPARE(test.logLines().mid(test.logLines().size() - 2), ExpectedText::completionLines);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(test.logLines().last(), ExpectedText::packageDamaged, 10000);
        QTest::qWait(TestWindow::quietMs);
        QVERIFY(!test.button("btnInstall")->isEnabled());
        QCOMPARE(test.entries(), QStringList({"settings.ini", "version.ini"}));
    }
    QCOMPARE(server->requestedPaths().count(packagePath), answers.size());
    int damagedLines = 0;
    for (const QString &line : retryLines(test))
        damagedLines += line.startsWith(ExpectedText::packageDamaged);
    QCOMPARE(damagedLines, damagedRetries);
    // After damage the package starts over from its first byte.
    if (damagedRetries > 0)
        QCOMPARE(packageRequestHeader(2, "Range"), QByteArray());
}

UPDATER_TEST_MAIN(TestBadNetwork)
#include "tst_badnetwork.moc"
