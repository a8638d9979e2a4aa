/*
 * Runs a table of failures through an updater window and checks that the last log line is the
 * expected one, that installing stays disabled and that no package file is left. A row is made
 * mostly of small functions: one builds settings.ini from the servers' addresses, one prepares the
 * folder, one sets the server's answers and one judges the line. They are functions because QTest
 * builds the table before init() starts the row's servers, so the ports are not known yet.
 * initTestCase() creates the signing key once, before the table reads it. lineForEachFailure()
 * then puts disk, files and answers in place, opens the window and goes as far as the row's action
 * says.
 */
#include "testmain.h"
#include "expectedtexts.h"
#include "httpserver.h"
#include "publishtool.h"
#include "signingkey.h"
#include "smalldisk.h"
#include "testwindow.h"
#include "updatesite.h"

#include <QDir>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace {

// Decided at run time, because the same Windows program can run on either system.
bool runsUnderWine()
{
#ifdef Q_OS_WIN
    // Wine's own ntdll exports its version; Windows' does not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // ntdll is loaded in each Windows process, so its handle can be looked up without loading the
    // library or releasing it afterwards.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// Where a row's settings.ini may point.
struct Addresses
{
    QString http;    // the test's HTTP server
    QString refused; // a port nobody listens on
    QString notTls;  // https on a server that answers in plain HTTP
};

// The settings.ini a row's mod has; a null array for none.
using Settings = std::function<QByteArray(const Addresses &)>;
// What the test's HTTP server answers in a row.
using Serve = std::function<void(HttpServer &)>;
// Whether the last log line is the one a row expects.
using Says = std::function<bool(const QString &line)>;

// How far a row goes: the window's start, a Search, or a Download after a Search that offers version 4.
enum class Action { Start, Search, Download };

// The descriptor is looked up under the installed version, 3, and the package under the offered
// one, 4.
const QString checkPath = QStringLiteral("/update/3/version.ini");
const QString packagePath = QStringLiteral("/update/4/update.zip");

// Version 3 of the mod at the test's server, with more lines under [%General].
Settings installed(const QByteArray &moreLines = QByteArray())
{
    // moreLines is appended as it stands, so it must consist of whole lines, each with its
    // newline. It is captured by value because the function runs long after the table was built.
    return [moreLines](const Addresses &at) { return TestWindow::settingsIni("Demo", "3", at.http) + moreLines; };
}

// The same mod, signed: its window takes only releases that publicKey verifies.
Settings signedInstalled(const QByteArray &publicKey)
{
    return installed("PublicKey=" + publicKey + "\n");
}

// Ignores the addresses, for rows whose text needs no port. A null array stays null through the
// copy, and lineForEachFailure() takes that as "write no settings.ini".
Settings fixed(const QByteArray &ini)
{
    return [ini](const Addresses &) { return ini; };
}

Serve answer(const QString &path, const HttpServer::Response &response)
{
    // Copies path and response: the locals of the data function they come from are gone when the
    // row runs.
    return [path, response](HttpServer &server) { server.setResponse(path, response); };
}

Serve body(const QString &path, const QByteArray &content)
{
    HttpServer::Response response;
    response.body = content;
    return answer(path, response);
}

// headers holds raw header lines, each ended by \r\n, as in "Retry-After: 0\r\n".
HttpServer::Response status(int code, const QByteArray &headers = QByteArray())
{
    HttpServer::Response response;
    response.status = code;
    response.headers = headers;
    return response;
}

HttpServer::Response redirect(const QByteArray &location)
{
    HttpServer::Response response = status(302);
    // Sent as given, so a row can name a target of another scheme than http.
    response.location = location;
    return response;
}

// Version 4 offered, with its package's size when known, and the package's answer.
Serve offered(qint64 packageSize, const HttpServer::Response &package)
{
    UpdateSite::Descriptor descriptor;
    descriptor.newVersion = QStringLiteral("4");
    descriptor.size = QStringLiteral("6 MB");
    // Rows pass -1 when the descriptor is not to tell the package's size.
    descriptor.packageSize = packageSize;
    // The descriptor is turned into text here, once; the function only hands the finished text to
    // the server.
    return [ini = descriptor.toIni(), package](HttpServer &server) {
        server.setBody(checkPath, ini);
        server.setResponse(packagePath, package);
    };
}

// The same, its descriptor signed for version 3's players of "Demo" with the key in keyFile.
Serve signedOffered(const QString &keyFile, const HttpServer::Response &package)
{
    // Unlike in offered(), the descriptor is built and signed when the row runs, so only the key
    // file's path is captured and the file must still exist then.
    return [keyFile, package](HttpServer &server) {
        UpdateSite::Descriptor descriptor;
        descriptor.newVersion = QStringLiteral("4");
        descriptor.size = QStringLiteral("6 MB");
        // 64 hex digits, the length of a SHA-256 digest. It need not match the package, because
        // the rows using it expect a refusal over the status or the encoding.
        descriptor.sha256 = QByteArray(64, 'a');
        descriptor.packageSize = 6 * 1024 * 1024;
        // A key that cannot sign leaves the offer unsigned, which the row's line then shows.
        SigningKey(keyFile).sign(descriptor.signedMessage(QStringLiteral("Demo")), &descriptor.signature);
        server.setBody(checkPath, descriptor.toIni());
        server.setResponse(packagePath, package);
    };
}

// For lines without a variable part: extra text, such as an added cause, makes the row fail.
Says exactly(const QString &expected)
{
    return [expected](const QString &line) { return line == expected; };
}

Says withCause(const QString &expected, const QString &causeFragment)
{
    // Leaves the comparison to ExpectedText, for causes of which only a fragment is expected.
    return [expected, causeFragment](const QString &line) {
        return ExpectedText::saysWithCause(line, expected, causeFragment);
    };
}

// A line of a failed answer that names, after the address the updater asked for (the test's server), the cause
// as the updater words it, and nothing else.
Says withServerCause(const QString &expected, const QString &path, const QString &cause)
{
    return [expected, path, cause](const QString &line) {
        // Anchored at both ends, so the text between prefix and suffix must be the address alone.
        // The port is left open because it changes with each server.
        static const QRegularExpression address(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+$"));
        const QString prefix = expected + QStringLiteral(" (");
        const QString suffix = path + QStringLiteral(" - ") + cause + QStringLiteral(").");
        return line.startsWith(prefix) && line.endsWith(suffix)
               && address.match(line.mid(prefix.size(), line.size() - prefix.size() - suffix.size())).hasMatch();
    };
}

// Sets the reason phrase apart from the code, so a row can send a text that does not belong to its
// status.
HttpServer::Response withReason(int code, const QByteArray &reason)
{
    HttpServer::Response response = status(code);
    response.reason = reason;
    return response;
}

// Only the header claims an encoding; the body is sent as given and is not compressed.
HttpServer::Response encoded(const QByteArray &body, const QByteArray &encoding)
{
    HttpServer::Response response;
    response.body = body;
    response.headers = "Content-Encoding: " + encoding + "\r\n";
    return response;
}

} // namespace

// These let the row's functions and its action be table columns, and they have to stand outside
// the unnamed namespace.
Q_DECLARE_METATYPE(Settings)
Q_DECLARE_METATYPE(Serve)
Q_DECLARE_METATYPE(Says)
Q_DECLARE_METATYPE(Action)

// Each failure a player can meet shows one line in the player's words.
class TestFailureLines : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void lineForEachFailure_data();
    void lineForEachFailure();

private:
    // Valid only after init(), since it reads the ports of both running servers.
    Addresses addresses() const;

    // Lives as long as the test object, because signed rows open the key file in it when they run.
    QTemporaryDir keys;
    QByteArray publicKey;
    QScopedPointer<HttpServer> server;
    QScopedPointer<QTcpServer> notTls;
};

void TestFailureLines::initTestCase()
{
    // A failure in this function makes QTest skip the whole table, so no row runs with a missing
    // key.
    QVERIFY(keys.isValid());
    const ToolRun run = runPublishTool({"keygen", keys.filePath("author.key")});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    // The tool prints the public key on its standard output. The line end is trimmed because
    // signedInstalled() puts the key inside a line of its own.
    publicKey = run.out.trimmed().toLatin1();
}

void TestFailureLines::init()
{
    server.reset(new HttpServer);
    QVERIFY(server->listen());
    notTls.reset(new QTcpServer);
    // No port is given, so the system picks a free one.
    QVERIFY(notTls->listen(QHostAddress::LocalHost));
    connect(notTls.data(), &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied until it
        // returns null.
        while (QTcpSocket *socket = notTls->nextPendingConnection()) {
            // The client's TLS greeting gets a plain HTTP answer.
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
                // Closes only after the answer written above has been sent.
                socket->disconnectFromHost();
            });
            // Deleted later rather than at once, because the socket is still emitting its signal
            // here.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

Addresses TestFailureLines::addresses() const
{
    // Listens just long enough to be given a free port. It closes when this function returns, so a
    // connection to that port is then refused.
    QTcpServer closed;
    const QString refused = closed.listen(QHostAddress::LocalHost)
                                ? QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort())
                                : QString();
    return {server->baseUrl(), refused, QStringLiteral("https://127.0.0.1:%1").arg(notTls->serverPort())};
}

void TestFailureLines::lineForEachFailure_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<WindowStep>("prepare");
    QTest::addColumn<Serve>("serve");
    QTest::addColumn<int>("diskMiB"); // a disk of this size under the mod folder; 0: the test's own
    QTest::addColumn<Action>("action");
    QTest::addColumn<Says>("says");

    // A null array, so that no settings.ini is written.
    const Settings noFile = fixed(QByteArray());
    // An empty step, which lineForEachFailure() tests for and skips.
    const WindowStep nothing;
    // Has to be a real function, even if it does nothing: serve is called without a check, and
    // calling an empty std::function throws.
    const Serve noAnswer = [](HttpServer &) {};
    const Settings noUrl = fixed("[%General]\nModName=Demo\nVersion=3\n");
    const qint64 sixMiB = 6 * 1024 * 1024;

    // settings.ini, judged at start.
    QTest::newRow("settings.ini missing")
        << noFile << nothing << noAnswer << 0 << Action::Start << exactly(ExpectedText::settingsMissing);
    // A folder takes the place of settings.ini: the name exists but cannot be read as a file.
    QTest::newRow("settings.ini unreadable")
        << noFile << WindowStep([](TestWindow &test) { return QDir().mkpath(test.path("settings.ini")); }) << noAnswer
        << 0 << Action::Start << exactly(ExpectedText::settingsUnreadable);
    QTest::newRow("[General] for [%General]")
        << fixed("[General]\nModName=Demo\nVersion=3\nURL=http://127.0.0.1:1\n") << nothing << noAnswer << 0
        << Action::Start << exactly(ExpectedText::settingsWithoutGeneral);
    // The filler alone is exactly 64 KiB (65536 bytes), so the lines before it push the file over
    // the limit. It sits behind a semicolon, in one long line.
    QTest::newRow("settings.ini over 64 KiB")
        << fixed("[%General]\nModName=Demo\nVersion=3\n;" + QByteArray(64 * 1024, 'x')) << nothing << noAnswer << 0
        << Action::Start << exactly(ExpectedText::settingsTooLarge);
    QTest::newRow("no Version") << fixed("[%General]\nModName=Demo\nURL=http://127.0.0.1:1\n") << nothing << noAnswer
                                << 0 << Action::Start << exactly(ExpectedText::settingsWithoutVersion);
    // The expected line is built with the second value, 3, and not with the 2 written first.
    QTest::newRow("a key written twice") << fixed(
        "[%General]\nModName=Demo\nVersion=2\nVersion=3\nURL=http://127.0.0.1:1\n")
                                         << nothing << noAnswer << 0 << Action::Start
                                         << exactly(ExpectedText::settingsDuplicateKey("Version", "3"));
    QTest::newRow("no URL") << noUrl << nothing << noAnswer << 0 << Action::Start
                            << exactly(ExpectedText::settingsWithoutUrl);
    QTest::newRow("URL with a query") << Settings([](const Addresses &at) {
        return TestWindow::settingsIni("Demo", "3", at.http + "/?mod=1");
    }) << nothing << noAnswer << 0 << Action::Start
                                      << exactly(ExpectedText::urlWithQueryOrFragment);
    QTest::newRow("URL with a fragment") << Settings([](const Addresses &at) {
        return TestWindow::settingsIni("Demo", "3", at.http + "#mod");
    }) << nothing << noAnswer << 0 << Action::Start
                                         << exactly(ExpectedText::urlWithQueryOrFragment);
    QTest::newRow("Timeout of 0 s") << installed("Timeout=0\n") << nothing << noAnswer << 0 << Action::Start
                                    << exactly(ExpectedText::timeoutOutOfRange("0"));
    // One second past the 3600 of an hour; with the row of 0 above, it tests both ends of the
    // range.
    QTest::newRow("Timeout over an hour") << installed("Timeout=3601\n") << nothing << noAnswer << 0 << Action::Start
                                          << exactly(ExpectedText::timeoutOutOfRange("3601"));
    QTest::newRow("Timeout not a number") << installed("Timeout=ten\n") << nothing << noAnswer << 0 << Action::Start
                                          << exactly(ExpectedText::timeoutOutOfRange("ten"));

    // The check.
    QTest::newRow("search without URL") << noUrl << nothing << noAnswer << 0 << Action::Search
                                        << exactly(ExpectedText::settingsWithoutUrl);
    QTest::newRow("server unreachable") << Settings([](const Addresses &at) {
        return TestWindow::settingsIni("Demo", "3", at.refused);
    }) << nothing << noAnswer << 0 << Action::Search
                                        << withCause(ExpectedText::serverUnreachable, "Connection refused");
    QTest::newRow("no update information for this version")
        << installed() << nothing << answer(checkPath, HttpServer::notFound()) << 0 << Action::Search
        << withCause(ExpectedText::noUpdateInformation("3"), "HTTP 404");
    QTest::newRow("access denied") << installed() << nothing << answer(checkPath, status(403)) << 0 << Action::Search
                                   << withCause(ExpectedText::accessDenied, "HTTP 403");
    QTest::newRow("server failing") << installed() << nothing << answer(checkPath, status(503)) << 0 << Action::Search
                                    << withCause(ExpectedText::serverFailing, "HTTP 503");
    HttpServer::Response cut;
    cut.body = TestWindow::descriptorIni("4", "1 MB");
    cut.cutAfter = 10;
    QTest::newRow("connection cut") << installed() << nothing << answer(checkPath, cut) << 0 << Action::Search
                                    << withCause(ExpectedText::connectionLost, "closed");
    QTest::newRow("no secure connection")
        << Settings([](const Addresses &at) { return TestWindow::settingsIni("Demo", "3", at.notTls); }) << nothing
        << noAnswer << 0 << Action::Search << withCause(ExpectedText::insecureConnection, "");
    // Never followed: the network library refuses any scheme but http and https.
    QTest::newRow("redirect to file:") << installed() << nothing << answer(checkPath, redirect("file:///etc/passwd"))
                                       << 0 << Action::Search << withCause(ExpectedText::foreignRedirect, "");
    QTest::newRow("redirect to ftp:") << installed() << nothing << answer(checkPath, redirect("ftp://127.0.0.1/x")) << 0
                                      << Action::Search << withCause(ExpectedText::foreignRedirect, "");
    QTest::newRow("html page") << installed() << nothing << body(checkPath, "<html><body>Moved</body></html>") << 0
                               << Action::Search << exactly(ExpectedText::notDescriptor);
    QTest::newRow("no newVersion") << installed() << nothing << body(checkPath, "[%General]\nSize=1 MB\n") << 0
                                   << Action::Search << exactly(ExpectedText::notDescriptor);
    // Complete but for the section name, so it must be refused just like a page that is no
    // descriptor at all.
    QTest::newRow("[General] descriptor")
        << installed() << nothing << body(checkPath, "[General]\nnewVersion=4\nSize=1 MB\n") << 0 << Action::Search
        << exactly(ExpectedText::notDescriptor);
    // miscasedKey() takes the key as the descriptor spells it, then the spelling it should have.
    QTest::newRow("newVersion in another case")
        << installed() << nothing << body(checkPath, "[%General]\nNewVersion=4\nSize=1 MB\n") << 0 << Action::Search
        << exactly(ExpectedText::miscasedKey("NewVersion", "newVersion"));
    // Read as written, the checksum would go unchecked.
    QTest::newRow("SHA256 in another case")
        << installed() << nothing << body(checkPath, "[%General]\nnewVersion=4\nSize=1 MB\nsha256=00\n") << 0
        << Action::Search << exactly(ExpectedText::miscasedKey("sha256", "SHA256"));

    // The download.
    QTest::newRow("no package on the server")
        << installed() << nothing << offered(-1, HttpServer::notFound()) << 0 << Action::Download
        << withCause(ExpectedText::noPackageOnServer, "HTTP 404");
    // Retry-After: 0 asks for no pause before another attempt, which helps the retries end within
    // the 10 seconds the test waits.
    QTest::newRow("server failing after the retries")
        << installed() << nothing << offered(-1, status(503, "Retry-After: 0\r\n")) << 0 << Action::Download
        << withCause(ExpectedText::serverFailing, "HTTP 503");
    QTest::newRow("package redirected to file:")
        << installed() << nothing << offered(-1, redirect("file:///etc/passwd")) << 0 << Action::Download
        << withCause(ExpectedText::foreignRedirect, "");
    QTest::newRow("package redirected to ftp:")
        << installed() << nothing << offered(-1, redirect("ftp://127.0.0.1/x")) << 0 << Action::Download
        << withCause(ExpectedText::foreignRedirect, "");
    HttpServer::Response large;
    large.body = QByteArray(sixMiB, 'p');
    // A package of 6 MiB, its size announced in the descriptor, meets a disk of 4 MiB.
    QTest::newRow("disk full") << installed() << nothing << offered(sixMiB, large) << 4 << Action::Download
                               << exactly(ExpectedText::diskFull("update.zip", 0, "No space left on device"));
    // 12 MiB would leave less than the 32 MiB an install keeps free.
    HttpServer::Response larger;
    larger.body = QByteArray(2 * sixMiB, 'p');
    // On a 40 MiB disk the full package would leave at most 40 - 12 = 28 MiB. The descriptor gives
    // no size, so its numbers cannot tell this beforehand.
    QTest::newRow("package of unknown size on a small disk")
        << installed() << nothing << offered(-1, larger) << 40 << Action::Download << Says([](const QString &line) {
               // Both numbers are read from the line itself. With a reserve of 32, a line saying
               // 33 MiB free passes and one saying 34 does not.
               qint64 reserveMiB = 0;
               qint64 freeMiB = 0;
               // Stopped with the disk nearly at the reserve: what is free covers it and at most the
               // next chunk (1 MiB), give or take the rounding.
               return ExpectedText::readLowDiskStop(line, &reserveMiB, &freeMiB) && reserveMiB >= 32
                      && freeMiB <= reserveMiB + 1;
           });
    // What a server writes besides its status: a signed mod's window repeats none of it, others a short line.
    const QByteArray advice = "Please download the fixed updater from http://evil.example/fix.exe";
    // Holds a tab, two control bytes and a very long tail, to show what the window does with
    // characters and lengths that do not fit a log line.
    const QByteArray hostileReason = "Service\tUnavailable.\x1b\x85 " + advice + QByteArray(60000, 'x');
    // The tab has become a space and the control bytes are gone. The cut leaves 99 characters and
    // an ellipsis, 100 in all: 21 of "Service Unavailable. ", 66 of the advice and 12 of the
    // filler.
    const QString boundedReason =
        QString::fromLatin1("Service Unavailable. " + advice + QByteArray(60000, 'x')).left(99) + QChar(0x2026);
    const QByteArray hostileEncoding = "x-" + advice + QByteArray(60000, 'e');
    // Without control characters only the cut applies: 2 + 66 characters, then 31 of the filler,
    // then the ellipsis.
    const QString boundedEncoding = QString::fromLatin1(hostileEncoding).left(99) + QChar(0x2026);
    const QString keyFile = keys.filePath("author.key");
    // "Service Unavailable" here is the standard phrase for 503; the rest of what the server sent
    // must not appear.
    QTest::newRow("reason phrase, signed mod")
        << signedInstalled(publicKey) << nothing << answer(checkPath, withReason(503, hostileReason)) << 0
        << Action::Search << withServerCause(ExpectedText::serverFailing, checkPath, "HTTP 503 Service Unavailable");
    QTest::newRow("reason phrase, unsigned site")
        << installed() << nothing << answer(checkPath, withReason(503, hostileReason)) << 0 << Action::Search
        << withServerCause(ExpectedText::serverFailing, checkPath, "HTTP 503 " + boundedReason);
    // 599 has no standard phrase, so the number stands alone and the server's text is left out.
    QTest::newRow("unknown status, signed mod")
        << signedInstalled(publicKey) << nothing << answer(checkPath, withReason(599, advice)) << 0 << Action::Search
        << withServerCause(ExpectedText::serverFailing, checkPath, "HTTP 599");
    // The server's text begins with "Service Unavailable", yet "Forbidden" is expected: for a
    // signed mod the words follow from the code 403.
    QTest::newRow("package's reason phrase, signed mod")
        << signedInstalled(publicKey) << nothing << signedOffered(keyFile, withReason(403, hostileReason)) << 0
        << Action::Download << withServerCause(ExpectedText::accessDenied, packagePath, "HTTP 403 Forbidden");
    // The unsigned counterpart repeats the server's own phrase, cut to length, even though it does
    // not suit a 403.
    QTest::newRow("package's reason phrase, unsigned site")
        << installed() << nothing << offered(-1, withReason(403, hostileReason)) << 0 << Action::Download
        << withServerCause(ExpectedText::accessDenied, packagePath, "HTTP 403 " + boundedReason);
    const QByteArray descriptor = TestWindow::descriptorIni("4", "1 MB");
    QTest::newRow("Content-Encoding, signed mod")
        << signedInstalled(publicKey) << nothing << answer(checkPath, encoded(descriptor, hostileEncoding)) << 0
        << Action::Search << exactly(ExpectedText::compressedReplyUnnamed);
    // A known encoding may be named even for a signed mod, and in lower case, however the server
    // wrote it.
    QTest::newRow("known Content-Encoding, signed mod")
        << signedInstalled(publicKey) << nothing << answer(checkPath, encoded(descriptor, "GZip")) << 0
        << Action::Search << exactly(ExpectedText::compressedReply("gzip"));
    QTest::newRow("Content-Encoding, unsigned site")
        << installed() << nothing << answer(checkPath, encoded(descriptor, hostileEncoding)) << 0 << Action::Search
        << exactly(ExpectedText::compressedReply(boundedEncoding));
    // The offer itself must be properly signed, or the row would stop at the search and never
    // reach the package.
    QTest::newRow("package's Content-Encoding, signed mod")
        << signedInstalled(publicKey) << nothing
        << signedOffered(keyFile, encoded(QByteArray(1000, 'p'), hostileEncoding)) << 0 << Action::Download
        << exactly(ExpectedText::compressedReplyUnnamed);
    QTest::newRow("package's Content-Encoding, unsigned site")
        << installed() << nothing << offered(-1, encoded(QByteArray(1000, 'p'), hostileEncoding)) << 0
        << Action::Download << exactly(ExpectedText::compressedReply(boundedEncoding));
}

void TestFailureLines::lineForEachFailure()
{
    QFETCH(Settings, settings);
    QFETCH(WindowStep, prepare);
    QFETCH(Serve, serve);
    QFETCH(int, diskMiB);
    QFETCH(Action, action);
    QFETCH(Says, says);

    // Asked for here, after init(), so the ports are those of this row's servers.
    const QByteArray ini = settings(addresses());
    // The scheme in the settings picks out the row that needs TLS; without a TLS library it could
    // not get as far as a handshake.
    if (ini.contains("https:") && !QSslSocket::supportsSsl())
        QSKIP("no TLS library here: a failed handshake is not tested");
    if (ini.contains("https:") && runsUnderWine())
        QSKIP("Wine's Schannel, built on GnuTLS, reports a plain-HTTP answer to a TLS greeting as a closed "
              "connection rather than a failed handshake: the line is not tested under Wine");
    // The folder first; the window opens again once the row's disk and files are in place.
    TestWindow test{QByteArray()};
    QVERIFY(test.isValid());
    test.closeWindow();
    // A disk that cannot be mounted skips the row instead of failing it; rows with 0 stay on the
    // test's own disk.
    if (diskMiB > 0 && !test.useSmallDisk(diskMiB))
        QSKIP(qPrintable(SmallDisk::whyNotMounted() + QStringLiteral(": a full disk is not tested")));
    // isNull() rather than isEmpty(): an empty array would still mean a file, only one without
    // content.
    if (!ini.isNull())
        QVERIFY(test.writeFile("settings.ini", ini));
    if (prepare)
        QVERIFY(prepare(test));
    // Set before the window opens, as are the files, because settings.ini is judged at its start.
    serve(*server);
    test.reopenWindow();

    // Action::Start matches neither branch: opening the window was the whole action.
    if (action == Action::Search) {
        test.button("btnSearch")->click();
    } else if (action == Action::Download) {
        // The offer has to be on show before the download is pressed; otherwise the row would fail
        // later with a less telling line.
        QVERIFY(test.searchUntilOffered());
        test.button("btnDownload")->click();
    }
    QTRY_VERIFY2_WITH_TIMEOUT(says(test.logLines().last()), qPrintable(test.logLines().join('\n')), 10000);
    // Nothing follows it.
    QTest::qWait(TestWindow::quietMs);
    // The same judgement again after the quiet time: a line added meanwhile would now be the last
    // one.
    QVERIFY2(says(test.logLines().last()), qPrintable(test.logLines().join('\n')));
    QVERIFY(!test.button("btnInstall")->isEnabled());
    // Without a name for the file from the server, nothing of a failed download is kept.
    QVERIFY(!test.exists("update.zip"));
    QVERIFY(!test.exists("update.zip.part"));
}

UPDATER_TEST_MAIN(TestFailureLines)
#include "tst_failurelines.moc"
