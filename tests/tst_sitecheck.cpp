#include "testmain.h"
#include "httpserver.h"
#include "publishtool.h"
#include "replyheaders.h"
#include "sitecheck.h"
#include "staticserver.h"
#include "testfiles.h"
#include "updatesite.h"
#include "useragent.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

// A mod's files by path, with their content.
using Tree = QMap<QString, QByteArray>;

namespace {

// The settings.ini of a release of version, whose players ask url next, and these mirrors when it does not answer.
QByteArray settingsIni(const QString &version, const QString &url, const QStringList &mirrors)
{
    QByteArray ini = "[%General]\nModName=Test mod\nVersion=" + version.toUtf8() + "\nURL=" + url.toUtf8() + "\n";
    if (!mirrors.isEmpty())
        ini += "Mirrors=" + mirrors.join(QLatin1Char(' ')).toUtf8() + "\n";
    return ini;
}

QByteArray releaseZip(const QString &version, const QString &url, const QByteArray &readme = "readme\n",
                      const QStringList &mirrors = QStringList())
{
    return TestFiles::zipOf(
        {{QStringLiteral("settings.ini"), settingsIni(version, url, mirrors)}, {QStringLiteral("readme.txt"), readme}});
}

// A site holding one release, unsigned, laid out as the publishing tool lays it out, whatever its URL.
bool writeSite(const QString &site, const QString &version, const QByteArray &package)
{
    // Only the hash and the byte count are worked out from the package; the size text is fixed and
    // does not follow it.
    UpdateSite::Descriptor descriptor;
    descriptor.newVersion = version;
    descriptor.size = QStringLiteral("1 KB");
    descriptor.sha256 = QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex();
    descriptor.packageSize = package.size();
    const QDir root(site);
    // An empty package gives false before anything is written. The chain stops at the first write
    // that fails, with the version list last, so the list is there only when the package and the
    // descriptor are.
    return !package.isEmpty() && TestFiles::write(root.filePath(UpdateSite::packagePath(version)), package)
           && TestFiles::write(root.filePath(UpdateSite::descriptorPath(version)), descriptor.toIni())
           && TestFiles::write(root.filePath(UpdateSite::versionIndexPath()), version.toUtf8() + '\n');
}

// What server logged so far, complete: a request of our own goes last, and once it is logged,
// everything asked before it is too.
QString requestsSoFar(StaticServer &server)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(QUrl(server.baseUrl()).port()));
    // Written by hand over a bare socket: the empty line ends the request, and no body follows.
    if (!socket.waitForConnected(5000) || socket.write("GET /end-of-test HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") < 0)
        return QStringLiteral("(the server cannot be reached)");
    // The result does not matter here, because the loop below looks for the request in the log
    // itself.
    socket.waitForDisconnected(5000);
    QElapsedTimer clock;
    clock.start();
    // qWait runs the event loop between looks, so that output still on its way can arrive; after 5
    // seconds the log is taken as it is.
    while (!server.requests().contains(QStringLiteral("GET /end-of-test")) && clock.elapsed() < 5000)
        QTest::qWait(20);
    // Takes out the whole line with its line break. Left in, it would make the caller's search for
    // "GET " succeed even when the tool asked for nothing.
    return server.requests().remove(QRegularExpression(QStringLiteral("GET /end-of-test[^\n]*\n?")));
}

// What a server gone wrong sends on the path the check must bound: a body that does not end (it
// stops after streamLimit bytes, so that a client that never stops still lets the test end), or,
// trickling, one that comes a byte at a time (and stops after trickleLimit bytes).
const qint64 streamLimit = qint64(256) * 1024 * 1024;
const int trickleLimit = 600;

} // namespace

class TestSiteCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void namesStrays_data();
    void namesStrays();
    void boundsEveryFetch_data();
    void boundsEveryFetch();
    void refusesWhatPlayersRefuse_data();
    void refusesWhatPlayersRefuse();
    void newestReleaseLeadsBack_data();
    void newestReleaseLeadsBack();
    void mirrorsServeTheSite_data();
    void mirrorsServeTheSite();
    void namesTheTool();

private:
    QTemporaryDir work;
    QString publishedSite;
};

void TestSiteCheck::initTestCase()
{
    QVERIFY(work.isValid());
    // Versions 1 and 2, and the patch from 1 to 2 that version 1's descriptor names.
    publishedSite = work.filePath(QStringLiteral("site"));
    // The order counts: version 1 has to be on the site when version 2 is published, or there
    // would be nothing to make the patch from.
    for (const QString &version : {QStringLiteral("1"), QStringLiteral("2")}) {
        const QString package = work.filePath(QStringLiteral("release-%1.zip").arg(version));
        // The readme names its version, so the two packages differ in more than settings.ini. The
        // address only has to pass the folder check, as the "published site" row shows.
        QVERIFY(TestFiles::write(
            package, releaseZip(version, QStringLiteral("http://127.0.0.1:1"), "Version " + version.toUtf8() + "\n")));
        const ToolRun run = runPublishTool({publishedSite, version, package});
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.out + run.err));
    }
    // Fails the setup at once if no patch was made, rather than leaving the rows to run on a site
    // of another shape.
    QVERIFY(QFileInfo::exists(QDir(publishedSite).filePath(UpdateSite::patchPath("2", "update-from-1.zip"))));
}

void TestSiteCheck::namesStrays_data()
{
    QTest::addColumn<QString>("planted"); // below the site; ending in "/", a folder holding a file
    QTest::addColumn<QString>("named");   // the line that names it; empty: the site passes

    QTest::newRow("published site") << QString() << QString();
    // The name has the form of a real patch, but version 7 was never on this site, so no
    // descriptor leads to it.
    QTest::newRow("patch no descriptor names")
        << "update/2/update-from-7.zip"
        << "update/2/update-from-7.zip: no descriptor names this patch; the next publication of version 2 removes it";
    // Unlike the other rows, this one names a file that a descriptor accounts for, so the
    // complaint is about its content and is laid to the descriptor that states its size and hash.
    QTest::newRow("list of files changed")
        << "update/2/files.json"
        << "update/2/version.ini: the size or SHA256 it states for update/2/files.json does not match the file.";
    QTest::newRow("work folder of a killed publication")
        << "update/.updater-publish-x1/"
        << "update/.updater-publish-x1: left by a publication that was killed";
    QTest::newRow("temporary file of a killed publication")
        << "update/2/.updater-publish-update.zip"
        << "update/2/.updater-publish-update.zip: left by a publication that was killed";
    QTest::newRow("file beside the versions")
        << "update/notes.txt"
        << "update/notes.txt: no descriptor or version list accounts for this file";
    QTest::newRow("file in a version folder")
        << "update/1/update.zip.bak"
        << "update/1/update.zip.bak: no descriptor or version list accounts for this file";
    // Being all digits is not enough: "08" is reported like any other folder that does not belong.
    QTest::newRow("folder that is no version") << "update/08/"
                                               << "update/08: no descriptor or version list accounts for this folder";
    QTest::newRow("folder in a version folder")
        << "update/2/old/"
        << "update/2/old: no descriptor or version list accounts for this folder";
}

void TestSiteCheck::namesStrays()
{
    QFETCH(QString, planted);
    QFETCH(QString, named);

    QTemporaryDir site;
    QVERIFY(site.isValid());
    // Each row gets a fresh copy, so that a stray planted for one cannot show up in the next.
    QVERIFY(TestFiles::copyFolder(publishedSite, site.path()));
    if (!planted.isEmpty()) {
        const QString path = QDir(site.path()).filePath(planted);
        // "update/08/" becomes the file update/08/update.zip, and the folder comes into being with
        // it; a path without the slash is written as it stands.
        QVERIFY(
            TestFiles::write(planted.endsWith(QLatin1Char('/')) ? path + QStringLiteral("update.zip") : path, "stray"));
    }

    const ToolRun run = runPublishTool({QStringLiteral("check"), site.path()});
    QVERIFY2(run.finished, "updater-publish did not finish");
    // The tool exits with 0 for a site in order and with 1 when it found a problem.
    QVERIFY2(run.exitCode == (named.isEmpty() ? 0 : 1), qPrintable(run.out + run.err));
    if (named.isEmpty())
        return;
    // Findings are expected on standard output, their count on standard error.
    QVERIFY2(run.out.contains(named), qPrintable(run.out));
    // One line for a folder, none for what it holds.
    QVERIFY2(run.err.contains(QStringLiteral("Found 1 problem(s)")), qPrintable(run.out + run.err));
}

void TestSiteCheck::boundsEveryFetch_data()
{
    QTest::addColumn<QString>("endless");
    QTest::addColumn<bool>("announced"); // the endless answer announces its length
    QTest::addColumn<int>("trickleMs");  // it comes a byte at a time; 0: as fast as it goes
    QTest::addColumn<QString>("message");

    QTest::newRow("version list") << UpdateSite::versionIndexPath() << false << 0
                                  << "too large to be the version list updater-publish writes";
    QTest::newRow("descriptor") << UpdateSite::descriptorPath("1") << false << 0
                                << "update/1/version.ini: larger than 64 KiB, too large to be a descriptor";
    QTest::newRow("package") << UpdateSite::packagePath("1") << false << 0
                             << "update/1/update.zip: larger than the 1000 bytes its descriptor states";
    QTest::newRow("package announced too large")
        << UpdateSite::packagePath("1") << true << 0
        << "update/1/update.zip: larger than the 1000 bytes its descriptor states";
    // Each byte restarts the transfer's time-out: only a deadline for the whole fetch ends it.
    QTest::newRow("descriptor trickling")
        << UpdateSite::descriptorPath("1") << false << 50
        << "update/1/version.ini: it came slower than 16384 bytes a second and was not whole after 6 s";
}

void TestSiteCheck::boundsEveryFetch()
{
    QFETCH(QString, endless);
    QFETCH(bool, announced);
    QFETCH(int, trickleMs);
    QFETCH(QString, message);

    UpdateSite::Descriptor descriptor;
    descriptor.newVersion = QStringLiteral("1");
    descriptor.size = QStringLiteral("1000 B");
    descriptor.packageSize = 1000;
    HttpServer server;
    server.setBody(QLatin1Char('/') + UpdateSite::versionIndexPath(), "1\n");
    server.setBody(QLatin1Char('/') + UpdateSite::descriptorPath("1"), descriptor.toIni());
    HttpServer::Response goneWrong;
    if (trickleMs > 0) {
        goneWrong.body = QByteArray(trickleLimit, 'x');
        goneWrong.trickleMs = trickleMs;
    } else {
        goneWrong.pouredBytes = streamLimit;
    }
    if (announced)
        goneWrong.announcedLength = qint64(10) * 1024 * 1024 * 1024;
    else
        goneWrong.contentLength = false;
    server.setResponse(QLatin1Char('/') + endless, goneWrong);
    QVERIFY(server.listen());

    SiteCheck check(server.baseUrl());
    // A descriptor's 64 KiB in 2 s of silence and 4 s at 16 KiB/s.
    check.setPace(2000, 16 * 1024);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!check.run());
    const QString said = check.findings().join(QLatin1Char('\n')) + QLatin1Char('\n') + check.errorString();
    QVERIFY2(said.contains(message), qPrintable(said));
    // Stopped once past the bound, rather than at the end of what the server would send.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(server.bodyBytesSent() < streamLimit / 8, qPrintable(QString::number(server.bodyBytesSent())));
}

// The check saves as the updater does: what a player's download would refuse, it refuses too, and an
// error page is told by its status, however long.
void TestSiteCheck::refusesWhatPlayersRefuse_data()
{
    QTest::addColumn<HttpServer::Response>("answer");
    QTest::addColumn<QString>("message");

    HttpServer::Response errorPage;
    errorPage.status = 500;
    errorPage.reason = "Internal Server Error";
    errorPage.body = QByteArray(SiteCheck::smallFileLimit * 2, 'e');
    QTest::newRow("long error page") << errorPage << "HTTP 500 Internal Server Error";
    HttpServer::Response flood = HttpServer::whole("1\n", QByteArray());
    // Over the bound in bytes: Qt 6 drops the headers of a reply with more than 100 of them itself.
    while (flood.headers.size() <= ReplyHeaders::maxBytes)
        flood.headers += "X-Filler-" + QByteArray::number(flood.headers.size()) + ": " + QByteArray(2048, 'f') + "\r\n";
    QTest::newRow("header flood") << flood << "its headers are over 100 lines or 64 KiB";
    HttpServer::Response compressed = HttpServer::whole("1\n", QByteArray());
    compressed.headers = "Content-Encoding: gzip\r\n";
    QTest::newRow("compressed") << compressed << "it came compressed (gzip)";
}

void TestSiteCheck::refusesWhatPlayersRefuse()
{
    QFETCH(HttpServer::Response, answer);
    QFETCH(QString, message);

    HttpServer server;
    QVERIFY(server.listen());
    server.setResponse(QLatin1Char('/') + UpdateSite::versionIndexPath(), answer);
    SiteCheck check(server.baseUrl());
    // Each answer is refused as it arrives; the stall time only has to outlast the reading of the flood's headers,
    // which takes Qt for Windows over 2 s under Wine.
    check.setPace(10000, 16 * 1024);
    QVERIFY(!check.run());
    const QString said = check.findings().join(QLatin1Char('\n')) + QLatin1Char('\n') + check.errorString();
    QVERIFY2(said.contains(QStringLiteral("Cannot fetch ") + UpdateSite::versionIndexPath()), qPrintable(said));
    QVERIFY2(said.contains(message), qPrintable(said));
}

void TestSiteCheck::newestReleaseLeadsBack_data()
{
    // In url, "{site}" is the checked site's address, "{other}" another server's and "{closed}" a port
    // nobody listens on.
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("otherHoldsRelease"); // the other server has a version 1 of its own
    QTest::addColumn<QString>("problem");        // what checking the address says; empty: it passes
    QTest::addColumn<bool>("unusable");          // the folder check names it too, and nothing is asked

    QTest::newRow("this site") << "{site}" << false << QString() << false;
    QTest::newRow("this site, with a slash") << "{site}/" << false << QString() << false;
    QTest::newRow("server without the site")
        << "{other}" << false << "/update/1/version.ini is not there (404)" << false;
    // The other site's package has another readme, so its descriptor states another SHA256
    // although the version is the same.
    QTest::newRow("server with another release")
        << "{other}" << true << "/update/1/version.ini differs from this site's update/1/version.ini" << false;
    QTest::newRow("nobody listens") << "{closed}" << false << "/update/1/version.ini cannot be fetched" << false;
    QTest::newRow("no scheme") << "{otherHost}" << false
                               << "which players cannot use: it is not an http:// or https:// address" << true;
    QTest::newRow("space") << "{other}/my mod" << false << "which players cannot use: it holds a space" << true;
}

void TestSiteCheck::newestReleaseLeadsBack()
{
    QFETCH(QString, url);
    QFETCH(bool, otherHoldsRelease);
    QFETCH(QString, problem);
    QFETCH(bool, unusable);

    QTemporaryDir site;
    QTemporaryDir elsewhere;
    QVERIFY(site.isValid() && elsewhere.isValid());
    StaticServer server(site.path());
    StaticServer other(elsewhere.path());
    QVERIFY(server.start() && other.start());
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const QString closedUrl = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    url.replace(QStringLiteral("{site}"), server.baseUrl())
        .replace(QStringLiteral("{otherHost}"), QUrl(other.baseUrl()).authority())
        .replace(QStringLiteral("{other}"), other.baseUrl())
        .replace(QStringLiteral("{closed}"), closedUrl);
    QVERIFY(writeSite(site.path(), QStringLiteral("1"), releaseZip(QStringLiteral("1"), url)));
    if (otherHoldsRelease)
        QVERIFY(writeSite(elsewhere.path(), QStringLiteral("1"), releaseZip(QStringLiteral("1"), url, "another\n")));

    ToolRun run = runPublishTool({QStringLiteral("check"), site.path()});
    QVERIFY2(run.finished, "updater-publish did not finish");
    QVERIFY2(run.exitCode == (unusable ? 1 : 0), qPrintable(run.out + run.err));
    // For a usable address, a folder cannot tell what it serves: it is named, for a check over http.
    const QString folderSays = unusable ? QStringLiteral("update/1/update.zip: its settings.ini gives URL=") + url
                                        : QStringLiteral("Version 1, the newest, sends its players to %1 for every "
                                                         "later release. A folder cannot show what that address "
                                                         "serves: check it over http too: updater-publish check %1\n")
                                              .arg(url);
    QVERIFY2(run.out.contains(folderSays), qPrintable(run.out));

    run = runPublishTool({QStringLiteral("check"), server.baseUrl()});
    QVERIFY2(run.finished, "updater-publish did not finish");
    QVERIFY2(run.exitCode == (problem.isEmpty() ? 0 : 1), qPrintable(run.out + run.err));
    if (!problem.isEmpty())
        QVERIFY2(run.out.contains(problem), qPrintable(run.out));
    const bool asksOther = url.startsWith(other.baseUrl()) && !unusable;
    const QString asked = requestsSoFar(other);
    QVERIFY2(asked.contains(QStringLiteral("GET ")) == asksOther, qPrintable(asked));
    // The address checked is not asked again for what the check read from it.
    if (url.startsWith(server.baseUrl())) {
        const QString own = requestsSoFar(server);
        QVERIFY2(own.count(UpdateSite::descriptorPath(QStringLiteral("1"))) == 1, qPrintable(own));
    }
}

void TestSiteCheck::mirrorsServeTheSite_data()
{
    // What the first mirror serves: "copy" the site as it is, "other" another release, "empty" nothing, "altered" the
    // site with other bytes in its package, "closed" nobody listens; "unusable" it is no http address. The second
    // mirror always serves a copy.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("problem"); // what checking the site's address says of the first; empty: it passes

    QTest::newRow("copy") << "copy" << QString();
    QTest::newRow("another release") << "other"
                                     << "{first}/update/1/version.ini differs from this site's update/1/version.ini; "
                                        "{first}/update/1/update.zip is larger than this site's update/1/update.zip";
    QTest::newRow("nothing") << "empty"
                             << "{first}/update/versions.txt is not there (404); {first}/update/1/version.ini is not "
                                "there (404); {first}/update/1/update.zip is not there (404).";
    QTest::newRow("package altered") << "altered"
                                     << "does not serve this site as it is: {first}/update/1/update.zip differs from "
                                        "this site's update/1/update.zip.";
    QTest::newRow("nobody listens") << "closed"
                                    << "does not serve this site as it is: {first}/update/versions.txt cannot be "
                                       "fetched: ";
    QTest::newRow("unusable") << "unusable"
                              << "update/1/update.zip: its settings.ini gives the mirror {first}, which players cannot "
                                 "use: it is not an http:// or https:// address.";
}

void TestSiteCheck::mirrorsServeTheSite()
{
    QFETCH(QString, first);
    QFETCH(QString, problem);

    QTemporaryDir site, firstFolder, secondFolder;
    QVERIFY(site.isValid() && firstFolder.isValid() && secondFolder.isValid());
    StaticServer server(site.path());
    StaticServer firstMirror(firstFolder.path());
    StaticServer secondMirror(secondFolder.path());
    QVERIFY(server.start() && firstMirror.start() && secondMirror.start());
    QString firstUrl = firstMirror.baseUrl();
    if (first == QLatin1String("closed")) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        firstUrl = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    } else if (first == QLatin1String("unusable")) {
        firstUrl = QStringLiteral("ftp://127.0.0.1/mirror");
    }
    const QStringList mirrors{firstUrl, secondMirror.baseUrl()};
    QVERIFY(writeSite(site.path(), QStringLiteral("1"),
                      releaseZip(QStringLiteral("1"), server.baseUrl(), "readme\n", mirrors)));
    QVERIFY(TestFiles::copyFolder(site.path(), secondFolder.path()));
    if (first == QLatin1String("copy") || first == QLatin1String("altered"))
        QVERIFY(TestFiles::copyFolder(site.path(), firstFolder.path()));
    if (first == QLatin1String("other"))
        QVERIFY(writeSite(firstFolder.path(), QStringLiteral("1"),
                          releaseZip(QStringLiteral("1"), server.baseUrl(), "another\n", mirrors)));
    if (first == QLatin1String("altered")) {
        const QString package = QDir(firstFolder.path()).filePath(UpdateSite::packagePath(QStringLiteral("1")));
        QByteArray bytes = TestFiles::read(package);
        bytes[bytes.size() / 2] = char(~bytes[bytes.size() / 2]);
        QVERIFY(TestFiles::write(package, bytes));
    }
    problem.replace(QStringLiteral("{first}"), firstUrl);

    // A folder names the mirrors for a check over http, or the one players cannot use.
    ToolRun run = runPublishTool({QStringLiteral("check"), site.path()});
    QVERIFY2(run.finished, "updater-publish did not finish");
    const bool unusable = first == QLatin1String("unusable");
    QVERIFY2(run.exitCode == (unusable ? 1 : 0), qPrintable(run.out + run.err));
    QVERIFY2(run.out.contains(unusable ? problem
                                       : QStringLiteral("Version 1's players try its mirrors in turn when %1 does not "
                                                        "answer: %2. A folder cannot show what they serve: check them "
                                                        "over http too: updater-publish check %1")
                                             .arg(server.baseUrl(), mirrors.join(QStringLiteral(", ")))),
             qPrintable(run.out));

    // Over http, each mirror is named with what it serves; the second passes whatever the first does.
    run = runPublishTool({QStringLiteral("check"), server.baseUrl()});
    QVERIFY2(run.finished, "updater-publish did not finish");
    QVERIFY2(run.exitCode == (problem.isEmpty() ? 0 : 1), qPrintable(run.out + run.err));
    const QString passes = QStringLiteral("Mirror %1 serves this site as it is: the same 3 file(s).\n");
    QVERIFY2(run.out.contains(passes.arg(secondMirror.baseUrl())), qPrintable(run.out));
    if (problem.isEmpty()) {
        QVERIFY2(run.out.contains(passes.arg(firstUrl)), qPrintable(run.out));
        return;
    }
    QVERIFY2(run.out.contains(problem), qPrintable(run.out));
    // Given up at the first file: each of the others would wait as long.
    if (first == QLatin1String("closed"))
        QVERIFY2(!run.out.contains(firstUrl + QStringLiteral("/update/1/")), qPrintable(run.out));
    if (!unusable)
        QVERIFY2(run.out.contains(QStringLiteral("Mirror %1, which version 1's players try when %2 does not answer, "
                                                 "does not serve this site as it is: ")
                                      .arg(firstUrl, server.baseUrl())),
                 qPrintable(run.out));
    QVERIFY2(run.err.contains(QStringLiteral("Found 1 problem(s)")), qPrintable(run.out + run.err));
}

// Every request says it comes from the publishing tool, so that the host's logs tell it from a player's updater.
void TestSiteCheck::namesTheTool()
{
    UpdateSite::Descriptor descriptor;
    descriptor.newVersion = QStringLiteral("1");
    descriptor.size = QStringLiteral("1000 B");
    descriptor.packageSize = 1000;
    HttpServer server;
    server.setBody(QLatin1Char('/') + UpdateSite::versionIndexPath(), "1\n");
    server.setBody(QLatin1Char('/') + UpdateSite::descriptorPath("1"), descriptor.toIni());
    QVERIFY(server.listen());

    SiteCheck(server.baseUrl()).run();
    const QByteArray agent = UserAgent::value("updater-publish");
    QVERIFY(QRegularExpression(QStringLiteral("^updater-publish/\\d+(\\.\\d+)* \\((Windows|Linux|macOS)\\)$"))
                .match(QString::fromLatin1(agent))
                .hasMatch());
    const QStringList paths = server.requestedPaths();
    QVERIFY2(paths.size() >= 2, qPrintable(paths.join(' ')));
    for (int i = 0; i < paths.size(); ++i)
        QCOMPARE(server.requestHeader(i, "User-Agent"), agent);
}

UPDATER_TEST_GUILESS_MAIN(TestSiteCheck)
#include "tst_sitecheck.moc"
