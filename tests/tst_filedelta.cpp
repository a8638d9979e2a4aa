/*
 * Checks that FileDelta can make a delta between two files and rebuild the second from the first,
 * that it refuses damaged input, and that neither step needs a whole file in memory. Data goes
 * through files in one temporary folder: a test writes a base and a target, create() writes the
 * delta, and apply() makes the output from base and delta. Results are compared by content and by
 * the SHA-256 that both sides report. The last test goes through StagedDeltas instead, and watches
 * the output's size while another thread applies the delta.
 */
#include "testmain.h"
#include "filedelta.h"
#include "peakmemory.h"
#include "stageddeltas.h"
#include "testfiles.h"
#include "updatefiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <future>

namespace {

// Small enough that the tests' small files span several segments: 20000 bytes make five, the last
// one partly filled.
const qint64 smallSegment = 4096;

// Gives the digest as lowercase hex, the form in which resultSha256() is compared.
QByteArray sha256Of(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
}

// Overwrites with.size() bytes from at, so the length stays the same as long as that range lies
// inside content. The copy taken by value leaves the caller's bytes as they were.
QByteArray replaced(QByteArray content, int at, const QByteArray &with)
{
    return content.replace(at, with.size(), with);
}

// Writes size bytes of random content in slices, changed where change says, so that neither
// the test nor the code under test needs the whole file in memory.
bool writeLargeFile(const QString &path, qint64 size, const std::function<QByteArray(int slice)> &slice)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The file's own size ends the loop, not a count of slices, because a slice may be longer than
    // the others, as the one with the insertion is.
    for (int index = 0; file.size() < size; ++index) {
        if (file.write(slice(index)) < 0)
            return false;
    }
    // Cuts off what the last slice wrote past size.
    return file.resize(size);
}

} // namespace

class TestFileDelta : public QObject
{
    Q_OBJECT

private slots:
    void memoryStaysBounded();
    void appliedDeltaRebuildsTheTarget_data();
    void appliedDeltaRebuildsTheTarget();
    void badDeltaOrBaseFails_data();
    void badDeltaOrBaseFails();
    void stagedResultStopsAtStatedSize();

private:
    // Shared by all tests and data rows of this class, so a file stays there for the next test
    // unless that one writes the same name.
    QTemporaryDir folder;
};

// First, as Windows keeps a process's peak for its life (peakmemory.h).
void TestFileDelta::memoryStaysBounded()
{
    // A constant known at compile time, which is why the lambdas below can use it without
    // capturing it.
    const qint64 slice = 1024 * 1024;
    const qint64 size = 64 * slice;
    const QString base = folder.filePath("large-base");
    const QString target = folder.filePath("large-target");
    QVERIFY(writeLargeFile(base, size, [](int index) { return TestFiles::randomBytes(int(slice), quint32(index)); }));
    // A change in every fourth slice, and a 4 KiB insertion that moves everything after it.
    QVERIFY(writeLargeFile(target, size + 4096, [](int index) {
        QByteArray bytes = TestFiles::randomBytes(int(slice), quint32(index));
        // Hits slices 1, 5 and so on up to 61, which makes 16 changes. Their seeds start at 1001,
        // apart from the seeds 0 to 63 of the slices, so the new bytes can't be found in the base.
        if (index % 4 == 1)
            bytes = replaced(bytes, 1000, TestFiles::randomBytes(10000, quint32(1000 + index)));
        if (index == 2)
            bytes.insert(500, TestFiles::randomBytes(4096, 99));
        return bytes;
    }));
    const QString delta = folder.filePath("large-delta");
    const QString output = folder.filePath("large-output");

    // Writing the two files used memory too; the peak is restarted so that it doesn't count
    // towards create(), and again below for apply().
    restartPeakMemory();
    const qint64 beforeCreate = peakMemoryKib();
    FileDelta creator;
    QVERIFY2(creator.create(base, target, delta), qPrintable(creator.errorString()));
    const qint64 createGrowthMib = (peakMemoryKib() - beforeCreate) / 1024;
    restartPeakMemory();
    const qint64 beforeApply = peakMemoryKib();
    FileDelta applier;
    QVERIFY2(applier.apply(base, delta, output, size + 4096), qPrintable(applier.errorString()));
    const qint64 applyGrowthMib = (peakMemoryKib() - beforeApply) / 1024;

    // Equal digests show only that both sides report the same, so the output is also read back
    // from disk and hashed here.
    QCOMPARE(applier.resultSha256(), creator.resultSha256());
    QFile outputFile(output);
    QVERIFY(outputFile.open(QIODevice::ReadOnly));
    QCryptographicHash written(QCryptographicHash::Sha256);
    QVERIFY(written.addData(&outputFile));
    QCOMPARE(written.result().toHex(), creator.resultSha256());
    // 16 changes of 10 KB and the insertion: the rest is found in the base.
    QVERIFY2(QFileInfo(delta).size() < 400 * 1024, qPrintable(QString::number(QFileInfo(delta).size())));
#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)
    // If the readings were zero throughout, both growths would be zero and the bounds below would
    // hold without testing anything.
    QVERIFY(beforeCreate > 0);
    // A window, a segment and a frame: holding either file whole would pass these bounds.
    QVERIFY2(createGrowthMib < 96, qPrintable(QStringLiteral("creating grew by %1 MiB").arg(createGrowthMib)));
    // 48 MiB is below the 64 MiB that either file takes.
    QVERIFY2(applyGrowthMib < 48, qPrintable(QStringLiteral("applying grew by %1 MiB").arg(applyGrowthMib)));
#endif
}

void TestFileDelta::appliedDeltaRebuildsTheTarget_data()
{
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("newBytes"); // in the target and not in the base

    const QByteArray base = TestFiles::randomBytes(20000, 1);
    const QByteArray fresh = TestFiles::randomBytes(8000, 2);
    QTest::newRow("changed region") << base << replaced(base, 9000, fresh.left(300)) << 300;
    QTest::newRow("insertion") << base << QByteArray(base).insert(6000, fresh.left(500)) << 500;
    QTest::newRow("deletion") << base << QByteArray(base).remove(9000, 700) << 0;
    QTest::newRow("truncation") << base << base.left(12000) << 0;
    QTest::newRow("growth") << base << base + fresh << fresh.size();
    QTest::newRow("file that was empty") << QByteArray() << fresh << fresh.size();
    QTest::newRow("identical") << base << base << 0;
    QTest::newRow("shrank to nothing") << base << QByteArray() << 0;
    QTest::newRow("one segment") << base.left(3000) << replaced(base.left(3000), 100, fresh.left(50)) << 50;

    // Changes across many segments, and an insertion near the start that moves all the rest.
    const QByteArray large = TestFiles::randomBytes(160000, 3);
    // The changes lie 9700 bytes apart, from 5000 to 150500, and use the first 1600 bytes of
    // fresh. The insertion takes its last 1024, so no new bytes occur twice. It comes after the
    // loop because it shifts every later position.
    QByteArray scattered = large;
    for (int change = 0; change < 16; ++change)
        scattered = replaced(scattered, 5000 + change * 9700, fresh.mid(change * 100, 100));
    scattered.insert(1500, fresh.right(1024));
    QTest::newRow("scattered over many segments") << large << scattered << 16 * 100 + 1024;
}

void TestFileDelta::appliedDeltaRebuildsTheTarget()
{
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, target);
    QFETCH(int, newBytes);
    const QString basePath = folder.filePath("base");
    const QString targetPath = folder.filePath("target");
    const QString deltaPath = folder.filePath("delta");
    const QString outputPath = folder.filePath("output");
    QVERIFY(TestFiles::write(basePath, base));
    QVERIFY(TestFiles::write(targetPath, target));

    FileDelta creator;
    creator.setSegmentSize(smallSegment);
    QVERIFY2(creator.create(basePath, targetPath, deltaPath), qPrintable(creator.errorString()));
    QCOMPARE(creator.resultSha256(), sha256Of(target));
    // The base's bytes are referred to, not carried: a header per segment, a few bytes of
    // references and the new bytes as they are (random ones do not compress).
    const qint64 segments = (target.size() + smallSegment - 1) / smallSegment;
    // For the changed region, 20000 bytes make 5 segments, so the delta may take 300 + 64 + 5 *
    // 120 = 964 bytes. An empty target has no segments and leaves 64 bytes for the whole delta.
    QVERIFY2(QFileInfo(deltaPath).size() <= newBytes + 64 + segments * 120,
             qPrintable(QString::number(QFileInfo(deltaPath).size())));

    FileDelta applier;
    QVERIFY2(applier.apply(basePath, deltaPath, outputPath, target.size()), qPrintable(applier.errorString()));
    QCOMPARE(TestFiles::read(outputPath), target);
    QCOMPARE(applier.resultSha256(), sha256Of(target));
}

void TestFileDelta::badDeltaOrBaseFails_data()
{
    QTest::addColumn<QByteArray>("delta");
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<qint64>("statedSize"); // what the patch's manifest says the result measures

    const QByteArray base = TestFiles::randomBytes(30000, 4);
    const QByteArray newBytes = TestFiles::randomBytes(200, 5);
    const QByteArray target = replaced(base, 15000, newBytes);
    const QString basePath = folder.filePath("good-base");
    const QString targetPath = folder.filePath("good-target");
    const QString deltaPath = folder.filePath("good-delta");
    QVERIFY(TestFiles::write(basePath, base));
    QVERIFY(TestFiles::write(targetPath, target));
    FileDelta creator;
    creator.setSegmentSize(smallSegment);
    QVERIFY2(creator.create(basePath, targetPath, deltaPath), qPrintable(creator.errorString()));
    const QByteArray delta = TestFiles::read(deltaPath);
    const int headerSize = 20 + 32;
    const qint64 stated = target.size();

    // Flipping one bit always gives a different byte, whatever was there, and the length stays the
    // same.
    auto flipped = [](QByteArray bytes, int at) {
        bytes[at] = char(bytes.at(at) ^ 0x20);
        return bytes;
    };
    QTest::newRow("damaged frame") << flipped(delta, delta.size() - 20) << base << stated;
    // Random bytes are stored as they are: this changes one of them.
    const int newBytesAt = delta.indexOf(newBytes.mid(100, 50));
    // indexOf() gives -1 when the bytes aren't stored as they are; the row below would then damage
    // some other place or none.
    QVERIFY(newBytesAt > 0);
    QTest::newRow("damaged new bytes") << flipped(delta, newBytesAt) << base << stated;
    QTest::newRow("damaged segment header") << flipped(delta, headerSize + 2) << base << stated;
    QTest::newRow("damaged target size") << flipped(delta, 20 + 8) << base << stated;
    QTest::newRow("truncated") << delta.left(delta.size() - 7) << base << stated;
    QTest::newRow("truncated to its header") << delta.left(headerSize) << base << stated;
    QTest::newRow("more after the last segment") << delta + "x" << base << stated;
    QTest::newRow("not a delta") << TestFiles::randomBytes(500, 6) << base << stated;
    // Only seven bytes differ, outside the changed region at 15000, so neither the base's size nor
    // the new bytes give it away.
    QTest::newRow("another base of the same size") << delta << replaced(base, 10000, "changed") << stated;
    QTest::newRow("shorter base") << delta << base.left(base.size() - 100) << stated;
    QTest::newRow("empty base") << delta << QByteArray() << stated;
    // Delta and base are both good in these two rows: a stated size one byte off has to be enough
    // for a refusal.
    QTest::newRow("result larger than stated") << delta << base << stated - 1;
    QTest::newRow("result smaller than stated") << delta << base << stated + 1;
}

void TestFileDelta::badDeltaOrBaseFails()
{
    QFETCH(QByteArray, delta);
    QFETCH(QByteArray, base);
    QFETCH(qint64, statedSize);
    const QString basePath = folder.filePath("base");
    const QString deltaPath = folder.filePath("delta");
    // A name of its own, since the test of good deltas leaves its "output" in the same folder and
    // the check for a missing file would trip over it.
    const QString outputPath = folder.filePath("bad-output");
    QVERIFY(TestFiles::write(basePath, base));
    QVERIFY(TestFiles::write(deltaPath, delta));

    FileDelta applier;
    QVERIFY(!applier.apply(basePath, deltaPath, outputPath, statedSize));
    QVERIFY(!applier.errorString().isEmpty());
    QVERIFY(applier.resultSha256().isEmpty());
    QVERIFY(!QFile::exists(outputPath));
}

// A small delta whose frames decode to zeros, far past what its manifest states: nothing is
// written beyond that, where the final hash alone would refuse it only once the disk was full of it.
void TestFileDelta::stagedResultStopsAtStatedSize()
{
    QTemporaryDir mod;
    QVERIFY(mod.isValid());
    const QDir staging(QDir(mod.path()).filePath(UpdateFiles::staging));
    const QByteArray base = TestFiles::randomBytes(1024, 7);
    QVERIFY(TestFiles::write(QDir(mod.path()).filePath("data/map.bin"), base));
    const QString zeros = folder.filePath("zeros");
    const qint64 zerosSize = 64 * 1024 * 1024;
    QVERIFY(writeLargeFile(zeros, zerosSize, [](int) { return QByteArray(1024 * 1024, '\0'); }));
    const QString deltaName = UpdateFiles::patchDeltas + "/1";
    QVERIFY(QDir().mkpath(staging.filePath(UpdateFiles::patchDeltas)));
    FileDelta creator;
    QVERIFY2(creator.create(QDir(mod.path()).filePath("data/map.bin"), zeros, staging.filePath(deltaName)),
             qPrintable(creator.errorString()));
    QVERIFY(QFileInfo(staging.filePath(deltaName)).size() < 64 * 1024);

    const qint64 stated = 1024;
    // Both hashes are the true ones, so the stated size is the only thing wrong: 1024 bytes
    // against 64 MiB.
    const PatchManifest::Delta delta{"data/map.bin", deltaName, sha256Of(base), creator.resultSha256(), stated};
    // Runs in another thread so that this one can watch the file grow. The lambda refers to delta
    // and mod; a future from std::async waits in its destructor, and as it is declared after them,
    // a check that returns early can't leave the thread without them.
    std::future<StagedDeltas::Result> applying = std::async(std::launch::async,
                                                            [&] { return StagedDeltas::apply(mod.path(), {delta}); });
    const QString output = staging.filePath("data/map.bin");
    qint64 largest = 0;
    QElapsedTimer clock;
    clock.start();
    // Asks about once a millisecond and gives up after a minute. A new QFileInfo each time is
    // needed because one object may keep the size it read first.
    while (applying.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready && clock.elapsed() < 60000)
        largest = std::max(largest, QFileInfo(output).size());
    QVERIFY(applying.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    const StagedDeltas::Result result = applying.get();
    QCOMPARE(int(result.failure), int(StagedDeltas::Failure::Broken));
    // Any broken delta gives the same failure value, so the text has to show that the size was the
    // reason.
    QVERIFY2(result.detail.contains(
                 QStringLiteral("makes a file of %1 bytes, not the %2 bytes stated").arg(zerosSize).arg(stated)),
             qPrintable(result.detail));
    QVERIFY2(largest <= stated, qPrintable(QString::number(largest)));
    QVERIFY(!QFile::exists(output));
}

// The class with Q_OBJECT is declared in this source file, so moc's output has to be included
// after it.
UPDATER_TEST_GUILESS_MAIN(TestFileDelta)
#include "tst_filedelta.moc"
