#include "testmain.h"
#include "archiverstandin.h"
#include "processwatch.h"
#include "testfiles.h"

#include "archiverrun.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using StandIn = ArchiverStandIn;
using Kind = ArchiverRun::Result::Kind;

const QString pidFile = QStringLiteral("archiver.pid");

// How a run that goes on until it is ended is ended.
enum class Ending {
    Stop,        // stop()
    SinkRefuses, // the output sink says no to the first chunk
    TimeLimit,   // runToEnd() past its limit
    Destruction, // the runner deleted while the archiver runs
};

} // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Ending)

class TestArchiverRun : public QObject
{
    Q_OBJECT

private slots:
    void reportsHowItEnded_data();
    void reportsHowItEnded();
    void endsARunUnderWay_data();
    void endsARunUnderWay();
};

void TestArchiverRun::reportsHowItEnded_data()
{
    QTest::addColumn<bool>("missing");
    QTest::addColumn<QByteArrayList>("actions");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("errorOutput");

    QTest::newRow("exit code") << false
                               << QByteArrayList{StandIn::prints("listed"), StandIn::printsError("no such entry"),
                                                 StandIn::exits(2)}
                               << Kind::Exited << 2 << QByteArray("listed\n") << QByteArray("no such entry\n");
    QTest::newRow("crash") << false << QByteArrayList{StandIn::prints("half"), StandIn::crashes()} << Kind::Crashed
                           << -1 << QByteArray("half\n") << QByteArray();
    QTest::newRow("missing program") << true << QByteArrayList() << Kind::FailedToStart << -1 << QByteArray()
                                     << QByteArray();
    // Read and dropped past the limit: an archiver never blocks on a full pipe, nor fills the memory.
    const QByteArray flood(3 * ArchiverRun::errorOutputLimit, 'e');
    QTest::newRow("error flood") << false << QByteArrayList{StandIn::printsError(flood)} << Kind::Exited << 0
                                 << QByteArray() << flood.left(ArchiverRun::errorOutputLimit);
}

void TestArchiverRun::reportsHowItEnded()
{
    QFETCH(bool, missing);
    QFETCH(QByteArrayList, actions);
    QFETCH(Kind, kind);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, errorOutput);

    StandIn standIn;
    QVERIFY(standIn.make(actions));
    ArchiverRun run;
    run.setProgram(missing ? QDir(standIn.folder()).filePath(QStringLiteral("no-such-archiver")) : standIn.program());
    QSignalSpy finished(&run, &ArchiverRun::finished);
    run.start({QStringLiteral("l"), QStringLiteral("package.zip")});
    // Never from within start(): the caller is still setting up what follows it.
    QCOMPARE(finished.count(), 0);
    QVERIFY(run.isRunning());
    QVERIFY(finished.wait(30000));
    QVERIFY(!run.isRunning());
    // Once: a second report would start the caller's next step twice.
    QTest::qWait(200);
    QCOMPARE(finished.count(), 1);

    auto result = finished.first().first().value<ArchiverRun::Result>();
    QCOMPARE(result.kind, kind);
    if (kind == Kind::Exited)
        QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.succeeded(), kind == Kind::Exited && exitCode == 0);
    QCOMPARE(result.errorString.isEmpty(), kind != Kind::FailedToStart);
    // The stand-in writes through the C runtime, whose line ends Windows makes "\r\n".
    QCOMPARE(result.output.replace("\r\n", "\n"), output);
    QCOMPARE(result.errorOutput.replace("\r\n", "\n"), errorOutput);
}

void TestArchiverRun::endsARunUnderWay_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<Kind>("kind");

    QTest::newRow("stop") << Ending::Stop << Kind::Stopped;
    QTest::newRow("sink refuses") << Ending::SinkRefuses << Kind::Stopped;
    QTest::newRow("time limit") << Ending::TimeLimit << Kind::TimedOut;
    QTest::newRow("destruction") << Ending::Destruction << Kind::Stopped;
}

void TestArchiverRun::endsARunUnderWay()
{
    QFETCH(Ending, ending);
    QFETCH(Kind, kind);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    StandIn standIn;
    QVERIFY(standIn.make({StandIn::writesPid(pidFile), StandIn::prints("first"), StandIn::hangs()}));
    auto run = std::make_unique<ArchiverRun>();
    run->setProgram(standIn.program());
    run->setWorkingFolder(work.path());
    const QString pidPath = QDir(work.path()).filePath(pidFile);
    const auto archiverPid = [&pidPath] { return TestFiles::read(pidPath).trimmed().toLongLong(); };
    // Killed and waited for: a watch begun now finds no process, or one that has ended.
    const auto archiverEnded = [&archiverPid] {
        const ProcessWatch archiver(archiverPid());
        return !archiver.isWatching() || archiver.hasEnded();
    };

    if (ending == Ending::TimeLimit) {
        // Long enough for the stand-in to start under Wine, so that it is killed midway.
        QCOMPARE(run->runToEnd({QStringLiteral("t")}, 3000).kind, kind);
        QVERIFY(archiverPid() > 0);
        QVERIFY(archiverEnded());
        return;
    }

    int reports = 0;
    Kind reported = Kind::Exited;
    connect(run.get(), &ArchiverRun::finished, this, [&](const ArchiverRun::Result &result) {
        ++reports;
        reported = result.kind;
    });
    if (ending == Ending::SinkRefuses)
        run->setOutputSink([](const QByteArray &) { return false; });
    run->start({QStringLiteral("t")});
    // The stand-in writes its id before it prints anything.
    QTRY_VERIFY_WITH_TIMEOUT(archiverPid() > 0, 30000);

    switch (ending) {
    case Ending::Stop:
        QVERIFY(run->isRunning());
        run->stop();
        // Before stop() returns, so that the caller may start the next run at once.
        QCOMPARE(reports, 1);
        break;
    case Ending::SinkRefuses:
        QTRY_COMPARE_WITH_TIMEOUT(reports, 1, 30000);
        break;
    default:
        QVERIFY(run->isRunning());
        run.reset();
        break;
    }
    QVERIFY(archiverEnded());
    if (ending == Ending::Destruction) {
        QCOMPARE(reports, 0);
        return;
    }
    QCOMPARE(reported, kind);
    QTest::qWait(200);
    QCOMPARE(reports, 1);
}

UPDATER_TEST_MAIN(TestArchiverRun)
#include "tst_archiverrun.moc"
