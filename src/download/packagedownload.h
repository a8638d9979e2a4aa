#ifndef PACKAGEDOWNLOAD_H
#define PACKAGEDOWNLOAD_H

#include "archiverrun.h"
#include "downloadstep.h"
#include "httptransfer.h"
#include "packagesegments.h"
#include "rangefetch.h"
#include "serveranswer.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <vector>

class FreeSpaceGuard;
class QNetworkAccessManager;
class QThread;
class Sha256;

// Downloads the package into update.zip in the mod folder so that a slow or broken connection
// costs as little as possible: the body goes to update.zip.part as it
// arrives, a transfer that stops part-way is resumed with an HTTP range (and
// If-Range, so a changed file starts over), passing failures are retried a
// few times by RetryPolicy, and only a complete, verified file replaces
// update.zip. A transfer that receives nothing for the time-out is aborted.
// The body's bytes are bounded as they arrive: the plain bytes are asked for
// (never inflated in memory), a known size is never exceeded, and a package
// of unknown size stops before the disk would run low. A transfer that keeps
// sending, but slower than HttpTransfer::minimumBytesPerSecond over the time-out, is treated
// as stalled. A resumed package that no checksum covers is tested with the
// archiver before it counts as complete: the server may have sent other bytes
// for the range.
//
// A package over PackageSegments::splitAbove whose server honours ranges comes over up to
// PackageSegments::maximumCount connections at once, each writing its segment into its place in
// update.zip.part and each resumed on its own; update.zip.part.ini records where every segment
// stands, so a later start continues them all.
//
// The transfer is an HttpTransfer through the given manager, and each segment a RangeFetch;
// this class keeps the file.
class PackageDownload : public QObject, private HttpTransfer::Sink
{
    Q_OBJECT

public:
    // How often update.zip.part.ini records the segments' progress: a kill fetches at most this
    // much of each again, and the record is not rewritten for every chunk.
    static constexpr qint64 recordEvery = 4 * 1024 * 1024;

    PackageDownload(QNetworkAccessManager *manager, const QString &modFolder, QObject *parent = nullptr);
    // Keeps what arrived for the next start, when it can be resumed.
    ~PackageDownload() override;

    void setTimeout(int milliseconds);
    // How much of the server's own text the reasons of failures may repeat.
    void setQuoting(ServerAnswer::Quoting quoting);
    // Fetches a release's package from url; sha256 (hex) and size are checked
    // when given (size -1: not given). release names what the file is (a
    // version, or a version's patch): a partial file continues only the same.
    // Started when the transfer is under way (also when one already was: that
    // one goes on), Failed when it cannot begin.
    DownloadStep start(const QUrl &url, const QString &release, const QByteArray &sha256, qint64 size = -1);
    bool isRunning() const { return running; }

    // What modFolder's update.zip.part was kept to resume, as start()'s release named it; empty when nothing is.
    static QString leftoverRelease(const QString &modFolder);
    // Removes modFolder's update.zip.part and what it was kept for. Never while a download runs there.
    static void discardLeftover(const QString &modFolder);

signals:
    // Bytes of the whole file, so a resumed transfer does not start again at 0.
    void progress(qint64 received, qint64 total);
    // What a started download came to once a reply ended, or the archiver tested the package:
    // Retrying, then Completed or Failed. A reply that is started over reports nothing.
    void decided(const DownloadStep &step);

private:
    // What a transfer that ends leaves of update.zip.part.
    enum class Partial {
        KeepResumable, // kept for the next Download when the server named this version of the file
        Discard,
    };

    bool openPartial();
    void hashOnWorker(qint64 length, void (PackageDownload::*then)());
    void request();
    void startFetches();
    bool splitIfWorth(qint64 total);
    void onSegmentsAdvanced();
    void onFetchDecided(int index, const DownloadStep &step);
    void onRangesRefused();
    void stopSegments();
    void endSegments(const DownloadStep &step);
    void completeSegments();
    void syncSegments();
    std::optional<DownloadStep> write(const QByteArray &chunk) override;
    std::optional<DownloadStep> discardKept() override;
    void wholeFileComing(const QByteArray &validator) override;
    std::optional<DownloadStep> refuse(const DownloadStep &step);
    void watchFreeSpace();
    void onTransferDecided(const DownloadStep &step);
    void complete();
    DownloadStep putInPlace();
    void testArchive();
    void onArchiveTested(const ArchiverRun::Result &result);
    DownloadStep sizeStep(qint64 size) const;
    DownloadStep end(const DownloadStep &step, Partial partial);
    void discardPartial();
    void writeResumeInfo();

    QNetworkAccessManager *manager;
    QString modFolder;
    QString partialPath; // update.zip.part in modFolder
    HttpTransfer transfer;
    bool running = false;
    QUrl url;
    QString release;
    QByteArray expectedSha256;
    qint64 expectedSize = -1;
    QByteArray validator;       // ETag or Last-Modified of the file being resumed
    bool refusedByFile = false; // the transfer failed on what the file could not take
    int timeoutMs = -1;         // -1: the transfers' own
    ServerAnswer::Quoting quoting = ServerAnswer::Quoting::Bounded;

    // While the package comes over several connections, each segment through the fetch of the same index.
    PackageSegments segments;
    std::vector<std::unique_ptr<RangeFetch>> fetches;
    bool joined = false; // the part came in ranges at once: hashed whole and tested as a resumed one
    // A range was answered with the whole file, or a joined package failed the archiver's test: one
    // connection from then on.
    bool singleConnection = false;
    qint64 firstAsked = 0;     // the first byte the transfer's request asked for
    qint64 recordedOnDisk = 0; // the bytes on disk when update.zip.part.ini last recorded the segments

    ArchiverRun archiveTest{this};
    bool damagedBefore = false; // the package failed the archiver's test once already
    QTimer damagedRetry;
    QFile part;
    std::unique_ptr<Sha256> hash;
    std::unique_ptr<QThread> hashing;          // of what is on disk, off the window's thread
    std::unique_ptr<FreeSpaceGuard> freeSpace; // only for a package whose size is not known
};

#endif // PACKAGEDOWNLOAD_H
