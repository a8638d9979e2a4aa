#include "testmain.h"
#include "httpserver.h"
#include "testfiles.h"

#include "rangefetch.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString packagePath = QStringLiteral("/update/4/update.zip");
const qint64 first = 1000;
const qint64 last = 2999;

QByteArray package()
{
    QByteArray bytes(4000, 'p');
    for (int i = 0; i < bytes.size(); i += 7)
        bytes[i] = char(i / 7);
    return bytes;
}

// Asked again at once, so the retries take no longer than the answers.
HttpServer::Response againAtOnce(HttpServer::Response response)
{
    response.headers += "Retry-After: 0\r\n";
    return response;
}

} // namespace

// A repair's range through the transfer the package download uses: its failures are sorted and
// retried as the package's are.
class TestRangeFetch : public QObject
{
    Q_OBJECT

private slots:
    void outcome_data();
    void outcome();
};

void TestRangeFetch::outcome_data()
{
    using Kind = DownloadStep::Kind;
    QTest::addColumn<QList<HttpServer::Response>>("answers");
    QTest::addColumn<QList<Kind>>("steps");
    QTest::addColumn<DownloadStep::Failure>("failure"); // the first step's that has one
    QTest::addColumn<QString>("counts");                // its received of expected, of the range's bytes
    QTest::addColumn<qint64>("restFrom"); // the first byte the second request asks for; 0: any past the first

    const QByteArray body = package();
    HttpServer::Response trickling = againAtOnce(HttpServer::rest(body, first, last));
    trickling.trickleMs = 50; // 20 bytes a second, under the 1 KiB a second of a 1 s time-out
    HttpServer::Response rest = HttpServer::whole(body, QByteArray());
    rest.servesRanges = true;
    HttpServer::Response cut = againAtOnce(rest);
    cut.cutAfter = 300;

    // Too slow is a stall by another name, as for the package: what came stays, the rest is asked for.
    QTest::newRow("too slow, then the rest")
        << QList<HttpServer::Response>{trickling, rest} << QList<Kind>{Kind::Retrying, Kind::Completed}
        << DownloadStep::Failure::TooSlow << QString() << qint64(0);
    QTest::newRow("cut short, then the rest")
        << QList<HttpServer::Response>{cut, rest} << QList<Kind>{Kind::Retrying, Kind::Completed}
        << DownloadStep::Failure::Incomplete << QStringLiteral("300 of 2000") << qint64(1300);
    QTest::newRow("cut short every time")
        << QList<HttpServer::Response>{cut} << QList<Kind>{Kind::Retrying, Kind::Retrying, Kind::Retrying, Kind::Failed}
        << DownloadStep::Failure::Incomplete << QStringLiteral("300 of 2000") << qint64(1300);
}

void TestRangeFetch::outcome()
{
    using Kind = DownloadStep::Kind;
    QFETCH(QList<HttpServer::Response>, answers);
    QFETCH(QList<Kind>, steps);
    QFETCH(DownloadStep::Failure, failure);
    QFETCH(QString, counts);
    QFETCH(qint64, restFrom);

    HttpServer server;
    QVERIFY(server.listen());
    for (const HttpServer::Response &answer : std::as_const(answers))
        server.addResponse(packagePath, answer);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString target = QDir(folder.path()).filePath(QStringLiteral("range"));

    QNetworkAccessManager manager;
    RangeFetch fetch(&manager, folder.path());
    fetch.setTimeout(1000);
    QList<DownloadStep> reported;
    connect(&fetch, &RangeFetch::decided, &fetch, [&](const DownloadStep &step) { reported << step; });
    fetch.start(QUrl(server.baseUrl() + packagePath), package().size(), first, last, target);
    QTRY_VERIFY_WITH_TIMEOUT(!reported.isEmpty() && reported.last().kind != Kind::Retrying, 15000);

    QList<Kind> kinds;
    for (const DownloadStep &step : std::as_const(reported))
        kinds << step.kind;
    QCOMPARE(kinds, steps);
    QCOMPARE(reported.first().failure, failure);
    if (!counts.isEmpty())
        QCOMPARE(QStringLiteral("%1 of %2").arg(reported.first().received).arg(reported.first().expected), counts);
    const QByteArray range = server.requestHeader(1, "Range");
    const QByteArray asked = range.mid(6, range.indexOf('-') - 6);
    QVERIFY2(range.startsWith("bytes=") && range.endsWith("-2999"), range.constData());
    if (restFrom > 0)
        QCOMPARE(asked.toLongLong(), restFrom);
    else
        QVERIFY2(asked.toLongLong() > first, range.constData());
    if (steps.last() == Kind::Completed)
        QCOMPARE(TestFiles::read(target), package().mid(first, last - first + 1));
}

UPDATER_TEST_MAIN(TestRangeFetch)

#include "tst_rangefetch.moc"
