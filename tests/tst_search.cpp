/*
 * Clicks the window's search button against a local HTTP server and compares the log, the saved
 * version.ini, the download button and the requested paths with what each answer should lead to.
 * Every test first tells the server what to answer, then builds a window whose settings carry the
 * server's address, then clicks. The replies arrive through the event loop, so results are polled
 * with a timeout, and a quiet wait follows where nothing more may happen. The last test leaves the
 * window out and drives the fetching class directly, because it is about two fetches of a list
 * overlapping.
 */
#include "testmain.h"
#include "expectedtexts.h"
#include "httpserver.h"
#include "testfiles.h"
#include "testwindow.h"

#include "descriptorcheck.h"
#include "updatesite.h"
#include "useragent.h"

#include <QNetworkAccessManager>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

using ExpectedText::offerLines;

// Compared with the whole log, not its end: when there is no update, the lines of startLines()
// must be gone again.
const QStringList noUpdateLines = {ExpectedText::noUpdates};

// The two lines a search begins with. "Demo" has to match the name the tests put into
// settingsIni(), or no comparison holds.
QStringList startLines(const QString &version)
{
    return ExpectedText::startLines("Demo", version);
}

// The address the mod's settings give, from the test's server.
using Address = std::function<QString(const HttpServer &server)>;

// A port that was open a moment ago: connecting to it is refused.
QString closedPort(const HttpServer &)
{
    // The port number has to be read while the socket still listens. Leaving the function destroys
    // the server and so closes the port. If listening fails, the address is empty. The unused
    // parameter is there to fit Address.
    QTcpServer closed;
    return closed.listen(QHostAddress::LocalHost) ? QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort())
                                                  : QString();
}

// A descriptor of 64 KiB and a byte, with or without its length announced.
HttpServer::Response oversized(bool announced)
{
    HttpServer::Response response;
    // 65537 bytes, one more than the 65536 the expected error text names, so an off-by-one in the
    // limit shows.
    response.body = QByteArray(64 * 1024 + 1, 'x');
    // With a length announced, the excess can be known from the header; without one, only by
    // counting the bytes that arrive.
    response.contentLength = announced;
    response.pauseMs = announced ? 0 : 100;
    return response;
}

} // namespace

// Lets a std::function travel through a test data column and QFETCH. The macro has to stand
// outside any namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(Address)

class TestSearch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void outcome_data();
    void outcome();
    void lastReplyToFinishDecides();
    void followsRedirect();
    void failureIsNotEvaluated_data();
    void failureIsNotEvaluated();
    void unwritableDescriptor();
    void newerListFetchReplacesOlder();

private:
    QScopedPointer<HttpServer> server;
};

void TestSearch::init()
{
    // Qt Test calls init() before every data row too, so answers and recorded paths of one row
    // never reach the next.
    server.reset(new HttpServer);
    QVERIFY(server->listen());
}

void TestSearch::outcome_data()
{
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QByteArray>("descriptor");
    QTest::addColumn<QStringList>("expectedLog");
    QTest::addColumn<bool>("downloadEnabled");

    QTest::newRow("newer") << "3" << TestWindow::descriptorIni("4", "12 MB") << offerLines("4", "12 MB") << true;
    QTest::newRow("equal") << "4" << TestWindow::descriptorIni("4", "12 MB") << noUpdateLines << false;
    QTest::newRow("an older version is said to be a replay")
        << "5" << TestWindow::descriptorIni("4", "12 MB")
        << startLines("5") + QStringList(ExpectedText::olderVersionOffered("4", "5")) << false;
    // Compared as text, "10" would sort before "9"; this row and the next demand a comparison as
    // numbers.
    QTest::newRow("10 is newer than 9") << "9" << TestWindow::descriptorIni("10", "1 MB") << offerLines("10", "1 MB")
                                        << true;
    QTest::newRow("9 is older than 10") << "10" << TestWindow::descriptorIni("9", "1 MB")
                                        << startLines("10") + QStringList(ExpectedText::olderVersionOffered("9", "10"))
                                        << false;
    // Installed is "0" on purpose: an unreadable version counting as 0 is then equal and gives no
    // update, while one read as 1 would be offered.
    QTest::newRow("1.2 counts as 0") << "0" << TestWindow::descriptorIni("1.2", "1 MB") << noUpdateLines << false;
    // 2147483648 is one above the largest signed 32-bit number.
    QTest::newRow("beyond 32 bits counts as 0")
        << "0" << TestWindow::descriptorIni("2147483648", "1 MB") << noUpdateLines << false;
    QTest::newRow("utf-8 size text") << "1" << TestWindow::descriptorIni("2", QString::fromUtf8("12 МБ"))
                                     << offerLines("2", QString::fromUtf8("12 МБ")) << true;
    // QSettings alone would read the unquoted comma as a list separator and show nothing.
    QTest::newRow("decimal comma in the size") << "3" << TestWindow::descriptorIni("4", QString::fromUtf8("12,4 МБ"))
                                               << offerLines("4", QString::fromUtf8("12,4 МБ")) << true;
}

void TestSearch::outcome()
{
    QFETCH(QString, installed);
    QFETCH(QByteArray, descriptor);
    QFETCH(QStringList, expectedLog);
    QFETCH(bool, downloadEnabled);

    // The path holds the installed version, not the offered one: the row "newer" asks for
    // /update/3/version.ini and receives a descriptor that names 4.
    server->setBody("/update/" + installed + "/version.ini", descriptor);
    TestWindow test(TestWindow::settingsIni("Demo", installed, server->baseUrl()));
    QVERIFY(test.isValid());
    test.button("btnSearch")->click();

    QTRY_COMPARE_WITH_TIMEOUT(test.readFile("version.ini"), descriptor, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(test.logLines(), expectedLog, 5000);
    // Not polled: the button must already be right when the log is complete.
    QCOMPARE(test.button("btnDownload")->isEnabled(), downloadEnabled);
    QStringList expectedPaths{"/update/" + installed + "/version.ini"};
    // An offer is followed by the offered version's own descriptor: its list says which files are the player's.
    if (downloadEnabled)
        expectedPaths << "/update/" + UpdateSite::Descriptor::read(test.path("version.ini")).newVersion
                             + "/version.ini";
    // Paths are compared in order and in full, so a refused or equal version must cause no second
    // request. For the row "newer" the list is /update/3/version.ini, then /update/4/version.ini.
    QTRY_COMPARE_WITH_TIMEOUT(server->requestedPaths(), expectedPaths, 5000);
    // Once the offered version's descriptor is dealt with, nothing of it stays.
    QTRY_COMPARE_WITH_TIMEOUT(test.entries(), QStringList({"settings.ini", "version.ini"}), 5000);
}

void TestSearch::lastReplyToFinishDecides()
{
    HttpServer::Response slow;
    slow.body = TestWindow::descriptorIni("6", "6 MB");
    slow.delayMs = 500;
    HttpServer::Response fast;
    fast.body = TestWindow::descriptorIni("5", "5 MB");
    // Answers queue up per path: the first request gets the slow one with version 6, the second
    // the fast one with version 5.
    server->addResponse("/update/3/version.ini", slow);
    server->addResponse("/update/3/version.ini", fast);

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    test.button("btnSearch")->click();
    // The second click waits until the first request has reached the server; otherwise the two
    // could swap answers.
    QTRY_COMPARE_WITH_TIMEOUT(server->requestedPaths().size(), 1, 5000);
    test.button("btnSearch")->click();

    // Version 5 shows first although it was asked for last; 500 ms after its request, the slow
    // reply replaces both the log and the saved file.
    QTRY_COMPARE_WITH_TIMEOUT(test.logLines(), offerLines("5", "5 MB"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(test.logLines(), offerLines("6", "6 MB"), 5000);
    // A reply handled twice would try to save its body again and report it at once.
    QTest::qWait(TestWindow::quietMs);
    QCOMPARE(test.logLines(), offerLines("6", "6 MB"));
    QCOMPARE(test.readFile("version.ini"), slow.body);
    QCOMPARE(test.entries(), QStringList({"settings.ini", "version.ini"}));
}

void TestSearch::followsRedirect()
{
    HttpServer::Response moved;
    moved.status = 302;
    moved.location = "/mirror/version.ini";
    server->setResponse("/update/3/version.ini", moved);
    server->setBody("/mirror/version.ini", TestWindow::descriptorIni("4", "1 MB"));

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    test.button("btnSearch")->click();
    QTRY_COMPARE_WITH_TIMEOUT(test.logLines(), offerLines("4", "1 MB"), 5000);
    QVERIFY(test.button("btnDownload")->isEnabled());
    // Every request, the redirected one too, says it is the updater and which version, where the network
    // library would say "Mozilla/5.0".
    QVERIFY(QRegularExpression(QStringLiteral("^mod-updater/\\d+(\\.\\d+)* \\((Windows|Linux|macOS)\\)$"))
                .match(QString::fromLatin1(UserAgent::value()))
                .hasMatch());
    // The installed version's descriptor, where it redirects to, and what the offer names.
    const QStringList paths = server->requestedPaths();
    // Only the first two requests are certain by now. The one for the offered version may still be
    // on its way, so its absence is no failure.
    QVERIFY2(paths.size() >= 2 && paths.at(1) == QStringLiteral("/mirror/version.ini"), qPrintable(paths.join(' ')));
    for (int i = 0; i < paths.size(); ++i)
        QCOMPARE(server->requestHeader(i, "User-Agent"), UserAgent::value());
}

void TestSearch::failureIsNotEvaluated_data()
{
    QTest::addColumn<HttpServer::Response>("answer");
    QTest::addColumn<Address>("address");
    QTest::addColumn<QString>("expectedError");

    const Address sameServer = [](const HttpServer &server) { return server.baseUrl(); };
    HttpServer::Response cut;
    cut.body = TestWindow::descriptorIni("4", "1 MB");
    // The body breaks off after 10 bytes, so the descriptor's beginning arrives but not its end.
    cut.cutAfter = 10;
    const QString tooLarge = QString::fromUtf8("больше допустимых 65536 байт");

    QTest::newRow("http 404") << HttpServer::notFound() << sameServer << "HTTP 404";
    // The answer is only a filler here, since the address leads to a closed port and not to the
    // server.
    QTest::newRow("refused connection") << HttpServer::notFound() << Address(closedPort) << "refused";
    QTest::newRow("announced body over 64 KiB") << oversized(true) << sameServer << tooLarge;
    QTest::newRow("unannounced body over 64 KiB") << oversized(false) << sameServer << tooLarge;
    QTest::newRow("body cut short") << cut << sameServer << "closed";
}

void TestSearch::failureIsNotEvaluated()
{
    QFETCH(HttpServer::Response, answer);
    QFETCH(Address, address);
    QFETCH(QString, expectedError);

    server->setResponse("/update/4/version.ini", answer);
    // A stale descriptor offering the installed version: evaluating it would say "no updates".
    const QByteArray stale = TestWindow::descriptorIni("4", "1 MB");
    TestWindow test(TestWindow::settingsIni("Demo", "4", address(*server)));
    QVERIFY(test.isValid());
    // Has to be in place before the click, so that a failed fetch finds an older file it could
    // wrongly evaluate or overwrite.
    QVERIFY(test.writeFile("version.ini", stale));
    test.button("btnSearch")->click();

    // Two start lines and one error.
    QTRY_COMPARE_WITH_TIMEOUT(test.logLines().size(), 3, 5000);
    QCOMPARE(test.logLines().mid(0, 2), startLines("4"));
    QVERIFY2(test.logLines().at(2).contains(expectedError), qPrintable(test.logLines().at(2)));
    // Nothing follows the error.
    QTest::qWait(TestWindow::quietMs);
    QCOMPARE(test.logLines().size(), 3);
    QVERIFY(!test.button("btnDownload")->isEnabled());
    // The failed download must leave the earlier file byte for byte, and the next check allows no
    // partial file beside it.
    QCOMPARE(test.readFile("version.ini"), stale);
    QCOMPARE(test.entries(), QStringList({"settings.ini", "version.ini"}));
}

void TestSearch::unwritableDescriptor()
{
    // Version 4 is newer than the installed 3, so evaluating the answer despite the failed save
    // would enable the download button.
    server->setBody("/update/3/version.ini", TestWindow::descriptorIni("4", "1 MB"));
    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    // A folder in the way cannot be replaced by a file, even for root.
    QVERIFY(QDir().mkpath(test.path("version.ini")));
    test.button("btnSearch")->click();

    QTRY_COMPARE_WITH_TIMEOUT(test.logLines().size(), 3, 5000);
    // Only the beginning is fixed; whatever follows it in the line is left open.
    QVERIFY2(test.logLines().at(2).startsWith(ExpectedText::writeError("version.ini")),
             qPrintable(test.logLines().at(2)));
    QVERIFY(!test.button("btnDownload")->isEnabled());
    // Here version.ini is the folder made above; nothing of the failed save may remain next to it.
    QCOMPARE(test.entries(), QStringList({"settings.ini", "version.ini"}));
}

// Unlike two searches, where the reply finishing last wins, a second list fetch gives up the
// first, so the one started last wins.
void TestSearch::newerListFetchReplacesOlder()
{
    HttpServer::Response older;
    older.body = "older list";
    older.delayMs = 500;
    HttpServer::Response newer;
    newer.body = "newer list";
    server->addResponse("/files.json", older);
    server->addResponse("/files.json", newer);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString target = folder.filePath("files.json");
    const QUrl url(server->baseUrl() + "/files.json");

    QNetworkAccessManager manager;
    // Declared after the manager and the folder, so it is destroyed before them.
    DescriptorCheck check(&manager, folder.filePath("version.ini"));
    QList<SaveResult> reported;
    connect(&check, &DescriptorCheck::listFetched, this, [&reported](const SaveResult &saved) { reported << saved; });
    check.fetchList(url, target, 1024);
    // Makes sure the older fetch is really under way and has taken the delayed answer before the
    // second one starts.
    QTRY_COMPARE_WITH_TIMEOUT(server->requestedPaths().size(), 1, 5000);
    check.fetchList(url, target, 1024);

    QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 1, 5000);
    QVERIFY(reported.first().ok());
    QVERIFY(!check.isFetchingList());
    // Long enough for the older answer to have come, had its fetch not been given up.
    QTest::qWait(older.delayMs + TestWindow::quietMs);
    // A single report for two fetches: the one given up is not reported, not even as a failure.
    QCOMPARE(reported.size(), 1);
    QCOMPARE(TestFiles::read(target), newer.body);
}

UPDATER_TEST_MAIN(TestSearch)
#include "tst_search.moc"
