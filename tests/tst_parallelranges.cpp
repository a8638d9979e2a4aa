#include "testmain.h"
#include "httpserver.h"

#include "inifile.h"
#include "packagedownload.h"
#include "packagesegments.h"
#include "testfiles.h"
#include "updatefiles.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

const QString packagePath = QStringLiteral("/update/4/update.zip");
const QString release = QStringLiteral("4");
const QByteArray etag = "\"v1\"";
const qint64 mebibyte = 1024 * 1024;
// Four segments of 10 MiB.
const qint64 largeSize = 40 * mebibyte;
const qint64 quarter = largeSize / 4;
// What a connection given up part-way may have been sent beyond what it took: the sockets' buffers.
const qint64 overSendMargin = 8 * mebibyte;

QByteArray package(qint64 size)
{
    QByteArray bytes(int(size), 'p');
    for (int i = 0; i < bytes.size(); i += 4093)
        bytes[i] = char(i / 4093);
    return bytes;
}

// A server that honours ranges and says so, the body going as the client takes it.
HttpServer::Response ranged(const QByteArray &body)
{
    HttpServer::Response response = HttpServer::whole(body, etag);
    response.headers += "Accept-Ranges: bytes\r\n";
    response.servesRanges = true;
    response.streamed = true;
    return response;
}

HttpServer::Response cut(HttpServer::Response response, qint64 after)
{
    response.cutAfter = after;
    return response;
}

QString range(qint64 first, qint64 last = -1)
{
    return QStringLiteral("bytes=%1-%2 %3")
        .arg(first)
        .arg(last < 0 ? QString() : QString::number(last))
        .arg(QString::fromLatin1(etag));
}

// The ranges a first try of the 40 MiB package asks: the whole file, given up on at its first bytes, then the four
// segments.
QStringList firstTry()
{
    return {QString(), range(0, quarter - 1), range(quarter, 2 * quarter - 1), range(2 * quarter, 3 * quarter - 1),
            range(3 * quarter, largeSize - 1)};
}

// The ranges that resume each segment after the first mebibyte of each came.
QStringList resumedAfterCuts()
{
    QStringList resumed;
    for (qint64 segment = 0; segment < 4; ++segment)
        resumed << range(segment * quarter + mebibyte, (segment + 1) * quarter - 1);
    return resumed;
}

QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

Q_DECLARE_METATYPE(PackageSegments::Segment)

// A large package over several connections at once: split, cut, killed, refused and redirected.
class TestParallelRanges : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void split_data();
    void split();
    void segmentsRecord_data();
    void segmentsRecord();
    void connections_data();
    void connections();
    void stoppedAndResumed_data();
    void stoppedAndResumed();
    void redirectedToSignedLinks();
    void rangeFailingForGood();

private:
    // Each request's Range and If-Range on path, "" for a plain one.
    QStringList rangesAsked(const HttpServer &server, const QString &path) const;
    // Runs a download of body from url to its end.
    bool download(const QDir &mod, const QUrl &url, const QByteArray &body, qint64 size, DownloadStep *last,
                  QList<qint64> *progress = nullptr);

    std::unique_ptr<HttpServer> server;
};

void TestParallelRanges::init()
{
    server.reset(new HttpServer);
    QVERIFY(server->listen());
}

QStringList TestParallelRanges::rangesAsked(const HttpServer &server, const QString &path) const
{
    QStringList ranges;
    const QStringList paths = server.requestedPaths();
    for (int i = 0; i < paths.size(); ++i) {
        if (paths.at(i) != path)
            continue;
        const QByteArray asked = server.requestHeader(i, "Range");
        ranges << (asked.isEmpty() ? QString()
                                   : QString::fromLatin1(asked + ' ' + server.requestHeader(i, "If-Range")));
    }
    return ranges;
}

bool TestParallelRanges::download(const QDir &mod, const QUrl &url, const QByteArray &body, qint64 size,
                                  DownloadStep *last, QList<qint64> *progress)
{
    QNetworkAccessManager manager;
    // As the window's.
    manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    PackageDownload download(&manager, mod.path());
    connect(&download, &PackageDownload::decided, &download, [last](const DownloadStep &step) { *last = step; });
    if (progress) {
        connect(&download, &PackageDownload::progress, &download, [progress, &body](qint64 received, qint64 total) {
            // Counts of the whole file, of its size or none yet: any other total is a fault of its own.
            *progress << (total == body.size() || total < 0 ? received : -1);
        });
    }
    const QByteArray sha256 = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    if (download.start(url, release, sha256, size).kind != DownloadStep::Kind::Started)
        return false;
    // Bounded by the one retry each connection may take.
    QDeadlineTimer deadline(30000);
    while (download.isRunning() && !deadline.hasExpired())
        QTest::qWait(10);
    return !download.isRunning();
}

void TestParallelRanges::split_data()
{
    using Segment = PackageSegments::Segment;
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<Segment>>("segments");

    const qint64 mib32 = PackageSegments::splitAbove;
    QTest::newRow("32 MiB: one connection") << qint64(0) << mib32 << QList<Segment>();
    QTest::newRow("just over 32 MiB: four") << qint64(0) << mib32 + 4
                                            << QList<Segment>{{0, 8 * mebibyte},
                                                              {8 * mebibyte + 1, 16 * mebibyte + 1},
                                                              {16 * mebibyte + 2, 24 * mebibyte + 2},
                                                              {24 * mebibyte + 3, mib32 + 3}};
    QTest::newRow("the rest of a resumed one") << 40 * mebibyte << 64 * mebibyte
                                               << QList<Segment>{{40 * mebibyte, 48 * mebibyte - 1},
                                                                 {48 * mebibyte, 56 * mebibyte - 1},
                                                                 {56 * mebibyte, 64 * mebibyte - 1}};
    QTest::newRow("a rest under two segments: not split") << 49 * mebibyte << 64 * mebibyte << QList<Segment>();
    QTest::newRow("huge: still four") << qint64(0) << 16 * 1024 * mebibyte
                                      << QList<Segment>{{0, 4096 * mebibyte - 1},
                                                        {4096 * mebibyte, 8192 * mebibyte - 1},
                                                        {8192 * mebibyte, 12288 * mebibyte - 1},
                                                        {12288 * mebibyte, 16384 * mebibyte - 1}};
}

void TestParallelRanges::split()
{
    using Segment = PackageSegments::Segment;
    QFETCH(qint64, from);
    QFETCH(qint64, size);
    QFETCH(QList<Segment>, segments);

    const PackageSegments split = PackageSegments::split(from, size);
    QList<Segment> made;
    for (int i = 0; i < split.count(); ++i)
        made << split[i];
    QCOMPARE(made, segments);
    if (!split.isEmpty())
        QCOMPARE(split.onDisk(), from);
}

void TestParallelRanges::segmentsRecord_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("onDisk"); // -1: the record is refused

    QTest::newRow("as written") << QStringLiteral("100-199 250-299 300-399") << qint64(400)
                                << qint64(400 - 100 - 50 - 100);
    QTest::newRow("a done segment") << QStringLiteral("200-199 300-399") << qint64(400) << qint64(300);
    QTest::newRow("one connection's: none") << QString() << qint64(400) << qint64(-1);
    QTest::newRow("past the file") << QStringLiteral("100-400") << qint64(400) << qint64(-1);
    QTest::newRow("overlapping") << QStringLiteral("100-199 150-299") << qint64(400) << qint64(-1);
    QTest::newRow("out of order") << QStringLiteral("300-399 100-199") << qint64(400) << qint64(-1);
    QTest::newRow("ahead of its end") << QStringLiteral("201-199") << qint64(400) << qint64(-1);
    QTest::newRow("not numbers") << QStringLiteral("a-b") << qint64(400) << qint64(-1);
    QTest::newRow("no size") << QStringLiteral("100-199") << qint64(-1) << qint64(-1);
}

void TestParallelRanges::segmentsRecord()
{
    QFETCH(QString, text);
    QFETCH(qint64, size);
    QFETCH(qint64, onDisk);

    const PackageSegments read = PackageSegments::fromText(text, size);
    QCOMPARE(read.isEmpty(), onDisk < 0);
    if (onDisk >= 0) {
        QCOMPARE(read.onDisk(), onDisk);
        QCOMPARE(read.text(), text);
    }
}

void TestParallelRanges::connections_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<HttpServer::Response>("answer");
    QTest::addColumn<int>("cut");           // how many of the first answers end after 1 MiB
    QTest::addColumn<bool>("sizeGiven");    // by the descriptor
    QTest::addColumn<QStringList>("asked"); // each request's Range and If-Range, in any order

    const QByteArray large = package(largeSize);
    // The first answer is the whole file's, given up on for the ranges.
    QTest::newRow("four ranges, each cut once and resumed")
        << large << ranged(large) << 5 << true << sorted(firstTry() + resumedAfterCuts());

    HttpServer::Response unsaid = ranged(large);
    unsaid.headers = "ETag: " + etag + "\r\n";
    QTest::newRow("ranges not offered: one connection") << large << unsaid << 0 << true << QStringList{QString()};
    HttpServer::Response wholeToRanges = ranged(large);
    wholeToRanges.servesRanges = false;
    QTest::newRow("the whole file to each range: one connection from the start")
        << large << wholeToRanges << 0 << true << sorted(firstTry() << QString());
    HttpServer::Response unsized = ranged(large);
    unsized.contentLength = false;
    QTest::newRow("size not told: one connection") << large << unsized << 0 << false << QStringList{QString()};
    const QByteArray small = package(PackageSegments::splitAbove);
    QTest::newRow("32 MiB: one connection") << small << ranged(small) << 0 << true << QStringList{QString()};
}

void TestParallelRanges::connections()
{
    QFETCH(QByteArray, body);
    QFETCH(HttpServer::Response, answer);
    QFETCH(int, cut);
    QFETCH(bool, sizeGiven);
    QFETCH(QStringList, asked);

    for (int i = 0; i < cut; ++i)
        server->addResponse(packagePath, ::cut(answer, mebibyte));
    server->addResponse(packagePath, answer);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir mod(folder.path());
    DownloadStep last;
    QList<qint64> progress;
    QVERIFY(download(mod, QUrl(server->baseUrl() + packagePath), body, sizeGiven ? body.size() : -1, &last, &progress));

    QCOMPARE(last.kind, DownloadStep::Kind::Completed);
    QVERIFY(TestFiles::read(mod.filePath(UpdateFiles::package)) == body);
    QCOMPARE(sorted(rangesAsked(*server, packagePath)), asked);
    // Nothing fetched twice beyond what connections given up on had in flight. Windows' sockets take in far
    // more before an abort takes hold: about 9 MiB for each connection given up on, measured under Wine.
    qint64 inFlight = overSendMargin;
#ifdef Q_OS_WIN
    inFlight = std::max(inFlight, (asked.size() - 1) * 16 * mebibyte);
#endif
    QVERIFY2(server->bodyBytesSent() <= body.size() + inFlight, qPrintable(QString::number(server->bodyBytesSent())));
    // One count of the whole file's bytes on disk, which only grows.
    QVERIFY(!progress.isEmpty());
    QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
    QVERIFY(progress.first() >= 0);
    QCOMPARE(progress.last(), qint64(body.size()));
}

void TestParallelRanges::stoppedAndResumed_data()
{
    QTest::addColumn<bool>("killed"); // the record as the transfer last wrote it, not as the destructor does

    QTest::newRow("download destroyed") << false;
    QTest::newRow("updater killed") << true;
}

// Every segment stops part-way; a new download continues each where it stood.
void TestParallelRanges::stoppedAndResumed()
{
    QFETCH(bool, killed);

    const QByteArray body = package(largeSize);
    HttpServer::Response halfThenWait = ranged(body);
    halfThenWait.streamed = false;
    halfThenWait.pauseMs = 60000; // past the test's end
    server->setResponse(packagePath, halfThenWait);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir mod(folder.path());
    const QString info = mod.filePath(UpdateFiles::partialPackageInfo);
    const QString lastRecord = mod.filePath(QStringLiteral("record.ini"));
    qint64 onDisk = 0;
    {
        QNetworkAccessManager manager;
        PackageDownload download(&manager, mod.path());
        connect(&download, &PackageDownload::progress, &download, [&onDisk](qint64 received) { onDisk = received; });
        QCOMPARE(download.start(QUrl(server->baseUrl() + packagePath), release, QByteArray(), body.size()).kind,
                 DownloadStep::Kind::Started);
        // Some of each segment (the network library may hold back the end of a half).
        QTRY_VERIFY_WITH_TIMEOUT(onDisk >= 4 * 3 * mebibyte, 20000);
        QTest::qWait(500);
        QVERIFY(QFile::copy(info, lastRecord));
    }
    if (killed) {
        QVERIFY(QFile::remove(info));
        QVERIFY(QFile::rename(lastRecord, info));
    }

    HttpServer rest;
    QVERIFY(rest.listen());
    rest.setResponse(packagePath, ranged(body));
    DownloadStep last;
    QVERIFY(download(mod, QUrl(rest.baseUrl() + packagePath), body, body.size(), &last));
    QCOMPARE(last.kind, DownloadStep::Kind::Completed);
    QVERIFY(TestFiles::read(mod.filePath(UpdateFiles::package)) == body);

    // Each segment resumes within itself, no later than where it stood; together they ask for what was not on
    // disk, and, after a kill, what came since the transfer's last record.
    qint64 asked = 0;
    const QStringList ranges = rangesAsked(rest, packagePath);
    QVERIFY(!ranges.isEmpty());
    for (const QString &one : ranges) {
        QVERIFY2(one.endsWith(QLatin1Char(' ') + QString::fromLatin1(etag)), qPrintable(one));
        const QStringList bounds = one.section(QLatin1Char(' '), 0, 0).mid(6).split(QLatin1Char('-'));
        const qint64 first = bounds.value(0).toLongLong();
        const qint64 segment = first / quarter;
        QVERIFY2(first <= segment * quarter + quarter / 2, qPrintable(one));
        const qint64 end = bounds.value(1).toLongLong();
        QCOMPARE(end, (segment + 1) * quarter - 1);
        asked += end - first + 1;
    }
    if (killed) {
        QVERIFY2(asked >= largeSize - onDisk && asked <= largeSize - onDisk + PackageDownload::recordEvery,
                 qPrintable(QStringLiteral("%1 asked, %2 on disk").arg(asked).arg(onDisk)));
    } else {
        QCOMPARE(ranges.size(), 4);
        QCOMPARE(asked, largeSize - onDisk);
    }
    QVERIFY(rest.bodyBytesSent() <= asked + overSendMargin);
}

// Object storage behind the site's URL: each request is sent to a signed link that expires, so every
// range and every retry asks the site's URL again, and the link's query arrives as it was given.
void TestParallelRanges::redirectedToSignedLinks()
{
    const QByteArray body = package(largeSize);
    const auto link = [](int signature) {
        return QStringLiteral("/signed/update.zip?X-Amz-Credential=AKIA%2F20270104%2Fus-east-1&X-Amz-Expires=60"
                              "&X-Amz-Signature=%1%2Bab%3D")
            .arg(signature);
    };
    const int links = 9; // the whole file's, then four ranges, each cut once
    for (int signature = 1; signature <= links; ++signature) {
        HttpServer::Response redirect;
        redirect.status = 302;
        redirect.location = (server->baseUrl() + link(signature)).toUtf8();
        server->addResponse(packagePath, redirect);
        // The first five links are cut, then expired: asked again, they would fail the download.
        if (signature <= 5) {
            server->addResponse(link(signature), cut(ranged(body), mebibyte));
            HttpServer::Response expired;
            expired.status = 403;
            server->addResponse(link(signature), expired);
        } else {
            server->setResponse(link(signature), ranged(body));
        }
    }
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir mod(folder.path());
    DownloadStep last;
    QVERIFY(download(mod, QUrl(server->baseUrl() + packagePath), body, body.size(), &last));
    QCOMPARE(last.kind, DownloadStep::Kind::Completed);
    QVERIFY(TestFiles::read(mod.filePath(UpdateFiles::package)) == body);

    QStringList targets;
    QStringList rangesAtTargets;
    for (const QString &path : server->requestedPaths()) {
        if (path != packagePath)
            targets << path;
    }
    for (int signature = 1; signature <= links; ++signature) {
        QCOMPARE(targets.count(link(signature)), 1);
        rangesAtTargets << rangesAsked(*server, link(signature));
    }
    QVERIFY2(targets.size() == links, qPrintable(server->requestedPaths().join(QLatin1Char('\n'))));
    QCOMPARE(rangesAsked(*server, packagePath).size(), links);
    QCOMPARE(sorted(rangesAtTargets), sorted(firstTry() + resumedAfterCuts()));
}

// A range the server has no longer (a 404, not retried) ends the download as one connection's would; what the
// others fetched stays for the next Download.
void TestParallelRanges::rangeFailingForGood()
{
    const QByteArray body = package(largeSize);
    server->addResponse(packagePath, ranged(body));
    server->addResponse(packagePath, ranged(body));
    server->addResponse(packagePath, HttpServer::notFound());
    server->addResponse(packagePath, ranged(body));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir mod(folder.path());
    DownloadStep last;
    QVERIFY(download(mod, QUrl(server->baseUrl() + packagePath), body, body.size(), &last));
    QCOMPARE(last.kind, DownloadStep::Kind::Failed);
    QCOMPARE(last.failure, DownloadStep::Failure::NotFound);
    QVERIFY(!mod.exists(UpdateFiles::package));
    QCOMPARE(PackageDownload::leftoverRelease(mod.path()), release);
    const auto info = Ini::open(mod.filePath(UpdateFiles::partialPackageInfo));
    const PackageSegments kept = PackageSegments::fromText(info->value(QStringLiteral("General/Segments")).toString(),
                                                           info->value(QStringLiteral("General/Size")).toLongLong());
    QCOMPARE(kept.count(), 4);
}

UPDATER_TEST_MAIN(TestParallelRanges)
#include "tst_parallelranges.moc"
