#include "testmain.h"
#include "httpserver.h"
#include "smalldisk.h"
#include "testfiles.h"
#include "testwindow.h"

#include "inifile.h"
#include "packagedownload.h"
#include "updatefiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

namespace {

const QString packagePath = QStringLiteral("/update/4/update.zip");
const QString release = QStringLiteral("4");
// The name the server gave the file whose first part an earlier try left.
const QByteArray earlierValidator = "\"v1\"";

QByteArray package(int size, char fill)
{
    QByteArray bytes(size, fill);
    for (int i = 0; i < size; i += 11)
        bytes[i] = char(i / 11);
    return bytes;
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

HttpServer::Response cut(const QByteArray &body, const QByteArray &etag, qint64 after)
{
    HttpServer::Response response = HttpServer::whole(body, etag);
    response.cutAfter = after;
    return response;
}

HttpServer::Response withStatus(int status)
{
    HttpServer::Response response;
    response.status = status;
    return response;
}

// What stands in the download's way in its folder.
enum class Obstacle {
    None,
    FolderAtPart,    // a folder named update.zip.part: the partial file cannot be opened
    FolderAtPackage, // a folder named update.zip: the finished file cannot replace it
    SmallDisk,       // a disk of 1 MiB: writing runs out of room
};

// Leaves the first bytes of version 4's package as an earlier try would: in update.zip.part, with
// the server's name for that file beside it.
bool leavePartial(const QDir &modFolder, const QByteArray &bytes)
{
    if (!TestFiles::write(modFolder.filePath(UpdateFiles::partialPackage), bytes))
        return false;
    const auto info = Ini::open(modFolder.filePath(UpdateFiles::partialPackageInfo));
    info->setValue(QStringLiteral("General/Version"), release);
    info->setValue(QStringLiteral("General/Validator"), QString::fromLatin1(earlierValidator));
    info->sync();
    return info->status() == QSettings::NoError;
}

} // namespace

Q_DECLARE_METATYPE(Obstacle)

// PackageDownload on its own, against a local server: what each answer leads to.
class TestPackageDownload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void outcome_data();
    void outcome();

private:
    // Each request's Range and If-Range for the package, "" for a plain one.
    QStringList rangesAsked() const;

    QScopedPointer<HttpServer> server;
};

void TestPackageDownload::init()
{
    server.reset(new HttpServer);
    QVERIFY(server->listen());
}

QStringList TestPackageDownload::rangesAsked() const
{
    QStringList ranges;
    const QStringList paths = server->requestedPaths();
    for (int i = 0; i < paths.size(); ++i) {
        if (paths.at(i) != packagePath)
            continue;
        const QByteArray range = server->requestHeader(i, "Range");
        ranges << (range.isEmpty() ? QString()
                                   : QString::fromLatin1(range + ' ' + server->requestHeader(i, "If-Range")));
    }
    return ranges;
}

void TestPackageDownload::outcome_data()
{
    using Kind = DownloadStep::Kind;
    using Failure = DownloadStep::Failure;
    QTest::addColumn<QByteArray>("partial"); // left by an earlier try of this version, named earlierValidator
    QTest::addColumn<qint64>("size");        // the descriptor's, -1 for none
    QTest::addColumn<QByteArray>("sha256");  // the descriptor's, empty for none
    QTest::addColumn<QList<HttpServer::Response>>("answers"); // to each request in turn; the last repeats
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<QList<Kind>>("steps");   // start()'s, then each decided()'s
    QTest::addColumn<Failure>("failure");     // the first one reported, None when none was
    QTest::addColumn<QString>("counts");      // its "received of expected", when the row checks them
    QTest::addColumn<QStringList>("ranges");  // each request's Range and If-Range
    QTest::addColumn<QStringList>("entries"); // what the folder holds once the download is over
    QTest::addColumn<QByteArray>("package");  // update.zip then, null for none

    const QByteArray body = package(4000, 'p');
    const QByteArray changed = package(3000, 'c');
    const QByteArray half = body.left(2000);
    const QString resume = QStringLiteral("bytes=2000- ") + QString::fromLatin1(earlierValidator);
    const QStringList done = {UpdateFiles::package};
    const QStringList nothing;
    using Answers = QList<HttpServer::Response>;

    // The main paths.
    QTest::newRow("fresh download") << QByteArray() << qint64(body.size()) << QByteArray()
                                    << Answers{HttpServer::whole(body, "\"v1\"")} << Obstacle::None
                                    << QList<Kind>{Kind::Started, Kind::Completed} << Failure::None << QString()
                                    << QStringList{""} << done << body;
    QTest::newRow("resumed, the checksum over the whole file")
        << half << qint64(body.size()) << sha256Hex(body) << Answers{HttpServer::rest(body, 2000)} << Obstacle::None
        << QList<Kind>{Kind::Started, Kind::Completed} << Failure::None << QString() << QStringList{resume} << done
        << body;

    // A resume the server cannot serve starts over from byte 0, without a failure to report.
    // Without a checksum, a resumed package is tested by the archiver; its verdict comes later.
    const QByteArray zip = TestFiles::zipOf({{"settings.ini", "[%General]\nVersion=4\n"}, {"data.bin", body}},
                                            {"-mx0"});
    QTest::newRow("resumed without a checksum: tested")
        << zip.left(2000) << qint64(-1) << QByteArray() << Answers{HttpServer::rest(zip, 2000)} << Obstacle::None
        << QList<Kind>{Kind::Started, Kind::Completed} << Failure::None << QString() << QStringList{resume} << done
        << zip;
    QTest::newRow("server ignores the range")
        << half << qint64(-1) << sha256Hex(body) << Answers{HttpServer::whole(body, "\"v1\"")} << Obstacle::None
        << QList<Kind>{Kind::Started, Kind::Completed} << Failure::None << QString() << QStringList{resume} << done
        << body;
    QTest::newRow("416 on resume") << half << qint64(-1) << QByteArray()
                                   << Answers{withStatus(416), HttpServer::whole(body, "\"v1\"")} << Obstacle::None
                                   << QList<Kind>{Kind::Started, Kind::Completed} << Failure::None << QString()
                                   << QStringList{resume, ""} << done << body;
    const HttpServer::Response otherRange = HttpServer::rest(body, 0);
    QTest::newRow("another range than asked")
        << half << qint64(-1) << QByteArray() << Answers{otherRange, HttpServer::whole(body, "\"v1\"")}
        << Obstacle::None << QList<Kind>{Kind::Started, Kind::Completed} << Failure::None << QString()
        << QStringList{resume, ""} << done << body;
    // The new file replaces the part, and its own name is what a later resume asks for.
    QTest::newRow("file changed: another validator")
        << half << qint64(-1) << sha256Hex(changed)
        << Answers{cut(changed, "\"v2\"", 1500), HttpServer::rest(changed, 1500)} << Obstacle::None
        << QList<Kind>{Kind::Started, Kind::Retrying, Kind::Completed} << Failure::Incomplete
        << QStringLiteral("1500 of 3000") << QStringList{resume, "bytes=1500- \"v2\""} << done << changed;

    // Cut before Content-Length is reached: retried, from where it stopped only when the file is named.
    QTest::newRow("connection cut, file named")
        << QByteArray() << qint64(-1) << sha256Hex(body)
        << Answers{cut(body, "\"v1\"", 3000), HttpServer::rest(body, 3000)} << Obstacle::None
        << QList<Kind>{Kind::Started, Kind::Retrying, Kind::Completed} << Failure::Incomplete
        << QStringLiteral("3000 of 4000") << QStringList{"", "bytes=3000- \"v1\""} << done << body;
    QTest::newRow("connection cut, file not named")
        << QByteArray() << qint64(-1) << QByteArray()
        << Answers{cut(body, QByteArray(), 3000), HttpServer::whole(body, QByteArray())} << Obstacle::None
        << QList<Kind>{Kind::Started, Kind::Retrying, Kind::Completed} << Failure::Incomplete
        << QStringLiteral("3000 of 4000") << QStringList{"", ""} << done << body;

    // Failures that end the download: nothing of it stays.
    QTest::newRow("not on the server") << QByteArray() << qint64(-1) << QByteArray() << Answers{HttpServer::notFound()}
                                       << Obstacle::None << QList<Kind>{Kind::Started, Kind::Failed}
                                       << Failure::NotFound << QString() << QStringList{""} << nothing << QByteArray();
    // The size counts what came, past the descriptor's.
    QTest::newRow("body over the announced size")
        << QByteArray() << qint64(1000) << QByteArray() << Answers{HttpServer::whole(package(1001, 'o'), "\"v1\"")}
        << Obstacle::None << QList<Kind>{Kind::Started, Kind::Failed} << Failure::Size << QStringLiteral("1001 of 1000")
        << QStringList{""} << nothing << QByteArray();
    QTest::newRow("checksum differs") << QByteArray() << qint64(body.size()) << sha256Hex(changed)
                                      << Answers{HttpServer::whole(body, "\"v1\"")} << Obstacle::None
                                      << QList<Kind>{Kind::Started, Kind::Failed} << Failure::Checksum << QString()
                                      << QStringList{""} << nothing << QByteArray();
    HttpServer::Response compressed = HttpServer::whole("\x1f\x8b not inflated", QByteArray());
    compressed.headers = "Content-Encoding: gzip\r\n";
    QTest::newRow("compressed reply") << QByteArray() << qint64(-1) << QByteArray() << Answers{compressed}
                                      << Obstacle::None << QList<Kind>{Kind::Started, Kind::Failed} << Failure::Encoded
                                      << QString() << QStringList{""} << nothing << QByteArray();

    // Writes that fail.
    QTest::newRow("partial file cannot be opened")
        << QByteArray() << qint64(-1) << QByteArray() << Answers{HttpServer::whole(body, "\"v1\"")}
        << Obstacle::FolderAtPart << QList<Kind>{Kind::Failed} << Failure::Write << QString() << QStringList()
        << QStringList{UpdateFiles::partialPackage} << QByteArray();
    QTest::newRow("package cannot be replaced")
        << QByteArray() << qint64(-1) << QByteArray() << Answers{HttpServer::whole(body, "\"v1\"")}
        << Obstacle::FolderAtPackage << QList<Kind>{Kind::Started, Kind::Failed} << Failure::Write << QString()
        << QStringList{""} << done << QByteArray();
    const QByteArray large(2 * 1024 * 1024, 'l');
    QTest::newRow("disk full while writing")
        << QByteArray() << qint64(large.size()) << QByteArray() << Answers{HttpServer::whole(large, "\"v1\"")}
        << Obstacle::SmallDisk << QList<Kind>{Kind::Started, Kind::Failed} << Failure::DiskFull << QString()
        << QStringList{""} << nothing << QByteArray();
}

void TestPackageDownload::outcome()
{
    using Kind = DownloadStep::Kind;
    QFETCH(QByteArray, partial);
    QFETCH(qint64, size);
    QFETCH(QByteArray, sha256);
    QFETCH(QList<HttpServer::Response>, answers);
    QFETCH(Obstacle, obstacle);
    QFETCH(QList<Kind>, steps);
    QFETCH(DownloadStep::Failure, failure);
    QFETCH(QString, counts);
    QFETCH(QStringList, ranges);
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, package);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    std::unique_ptr<SmallDisk> disk;
    if (obstacle == Obstacle::SmallDisk) {
        disk = std::make_unique<SmallDisk>(folder.path(), 1);
        if (!disk->isMounted())
            QSKIP(qPrintable(SmallDisk::whyNotMounted() + QStringLiteral(": a full disk is not tested")));
    }
    const QDir mod(folder.path());
    if (!partial.isEmpty())
        QVERIFY(leavePartial(mod, partial));
    // A folder cannot be opened as a file or replaced by one, even by root.
    if (obstacle == Obstacle::FolderAtPart)
        QVERIFY(mod.mkdir(UpdateFiles::partialPackage));
    if (obstacle == Obstacle::FolderAtPackage)
        QVERIFY(mod.mkdir(UpdateFiles::package));
    for (const HttpServer::Response &answer : std::as_const(answers))
        server->addResponse(packagePath, answer);

    QNetworkAccessManager manager;
    PackageDownload download(&manager, mod.path());
    QList<DownloadStep> reported;
    connect(&download, &PackageDownload::decided, &download, [&](const DownloadStep &step) { reported << step; });
    reported << download.start(QUrl(server->baseUrl() + packagePath), release, sha256, size);
    // Bounded by the one retry a row may take, 1.25 s at most.
    QTRY_VERIFY_WITH_TIMEOUT(!download.isRunning(), 10000);
    // Nothing follows the end: no late reply, no retry.
    QTest::qWait(TestWindow::quietMs);

    QList<Kind> kinds;
    for (const DownloadStep &step : std::as_const(reported))
        kinds << step.kind;
    QCOMPARE(kinds, steps);
    DownloadStep firstFailure;
    for (const DownloadStep &step : std::as_const(reported)) {
        if (step.failure != DownloadStep::Failure::None) {
            firstFailure = step;
            break;
        }
    }
    QCOMPARE(firstFailure.failure, failure);
    if (!counts.isEmpty())
        QCOMPARE(QStringLiteral("%1 of %2").arg(firstFailure.received).arg(firstFailure.expected), counts);
    QCOMPARE(rangesAsked(), ranges);
    QCOMPARE(mod.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), entries);
    QCOMPARE(TestFiles::read(mod.filePath(UpdateFiles::package)), package);
}

UPDATER_TEST_MAIN(TestPackageDownload)
#include "tst_packagedownload.moc"
