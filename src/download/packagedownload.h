#ifndef PACKAGEDOWNLOAD_H
#define PACKAGEDOWNLOAD_H

#include "archiverrun.h"
#include "diskwrite.h"
#include "networkfailure.h"
#include "replyheaders.h"
#include "serveranswer.h"

#include <QByteArray>
#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

class FreeSpaceGuard;
class QNetworkAccessManager;
class QThread;
class Sha256;
class TransferPace;

// What starting a package download, or a finished reply of one, led to.
struct DownloadStep
{
    // The names show in test failures and debug output.
    Q_GADGET

public:
    enum class Kind {
        Started,   // start(): the transfer is under way, and decided() follows
        Completed, // update.zip holds the whole, verified package
        Retrying,  // another try follows after waitSeconds
        Failed,    // the download is over; update.zip is as it was
    };
    Q_ENUM(Kind)
    enum class Failure {
        None,
        Network,     // network says where; reason: ServerAnswer::failureReason()
        NotFound,    // the server has no such file (HTTP 404); reason: ServerAnswer::failureReason()
        Stalled,     // no data came for the time-out
        TooSlow,     // less than minimumBytesPerSecond came over the time-out
        Headers,     // the reply's headers are over ReplyHeaders' limits
        Incomplete,  // the body ended early: received of expected bytes
        Checksum,    // the whole file does not match the descriptor's SHA256
        Damaged,     // a resumed package without a checksum failed the archiver's test
        Size,        // the whole file (received bytes) is not the descriptor's size (expected)
        Encoded,     // the body came compressed although the plain bytes were asked for; reason: the encoding's
                     // ServerAnswer::encodingName(), empty when it is not to be shown
        Write,       // reason: the file system's text
        DiskFull,    // the disk ran out of room, available bytes free; reason: the file system's text
        DiskReserve, // a package of unknown size stopped before it left less than reserve bytes free (available)
    };
    Q_ENUM(Failure)

    Kind kind = Kind::Failed;
    Failure failure = Failure::None;
    QString reason;
    NetworkFailure network = NetworkFailure::Other;
    int waitSeconds = 0;
    qint64 received = 0;
    qint64 expected = -1;
    qint64 available = -1;
    qint64 reserve = -1;
};

// Downloads the package into update.zip so that a slow or broken connection
// costs as little as possible: the body goes to update.zip.part as it
// arrives, a transfer that stops part-way is resumed with an HTTP range (and
// If-Range, so a changed file starts over), passing failures are retried a
// few times by RetryPolicy, and only a complete, verified file replaces
// update.zip. A transfer that receives nothing for the time-out is aborted.
// The body's bytes are bounded as they arrive: the plain bytes are asked for
// (never inflated in memory), a known size is never exceeded, and a package
// of unknown size stops before the disk would run low. A transfer that keeps
// sending, but slower than minimumBytesPerSecond over the time-out, is treated
// as stalled. A resumed package that no checksum covers is tested with the
// archiver before it counts as complete: the server may have sent other bytes
// for the range.
//
// Requests go through the given manager; each reply is the download's own,
// which it reads, ends and lets go of.
class PackageDownload : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 minimumBytesPerSecond = 1024;

    explicit PackageDownload(QNetworkAccessManager *manager, QObject *parent = nullptr);
    // Keeps what arrived for the next start, when it can be resumed.
    ~PackageDownload() override;

    void setTimeout(int milliseconds) { timeoutMs = milliseconds; }
    // How much of the server's own text the reasons of failures may repeat.
    void setQuoting(ServerAnswer::Quoting quoting) { this->quoting = quoting; }
    // Fetches a release's package from url; sha256 (hex) and size are checked
    // when given (size -1: not given). release names what the file is (a
    // version, or a version's patch): a partial file continues only the same.
    // Started when the transfer is under way (also when one already was: that
    // one goes on), Failed when it cannot begin.
    DownloadStep start(const QUrl &url, const QString &release, const QByteArray &sha256, qint64 size = -1);
    bool isRunning() const { return running; }

    // What update.zip.part was kept to resume, as start()'s release named it; empty when nothing is.
    static QString leftoverRelease();
    // Removes update.zip.part and what it was kept for. Never while a download runs.
    static void discardLeftover();

signals:
    // Bytes of the whole file, so a resumed transfer does not start again at 0.
    void progress(qint64 received, qint64 total);
    // What a started download came to once a reply ended, or the archiver tested the package:
    // Retrying, then Completed or Failed. A reply that is started over reports nothing.
    void decided(const DownloadStep &step);

private:
    // What becomes of the current reply: decided by its headers, then by saving its body.
    // Every state but Awaiting and Accepting ends the reply, and onFinished() acts on it.
    enum class ReplyState {
        Awaiting,    // no final answer yet, or one whose body is not the package (an error page)
        Accepting,   // its body belongs in the file
        Restarting,  // the server could not resume (a 416, or another range than asked): start over from 0
        HeaderFlood, // the headers are over ReplyHeaders' limits
        TooSlow,     // the body came slower than minimumBytesPerSecond: retried as a stall
        Encoded,     // the body came in `encoding` instead of plain
        Oversize,    // the body grew past the descriptor's size
        LowDisk,     // the body of unknown size would leave the disk short of room
        WriteFailed, // writing the body failed as `writeFailure` says
    };
    // What a transfer that ends leaves of update.zip.part.
    enum class Partial {
        KeepResumable, // kept for the next Download when the server named this version of the file
        Discard,
    };

    bool openPartial();
    void request();
    void onMetaData();
    void save();
    void stopReply(ReplyState why);
    void onProgress(qint64 received, qint64 total);
    void onFinished();
    void afterReply(QNetworkReply *finished);
    DownloadStep retryOrEnd(DownloadStep step, QNetworkReply::NetworkError cause, int status);
    void complete();
    DownloadStep putInPlace();
    void testArchive();
    void onArchiveTested(const ArchiverRun::Result &result);
    DownloadStep wrongSize(qint64 size);
    DownloadStep failedStep(DownloadStep::Failure failure, const QString &reason = QString()) const;
    DownloadStep end(const DownloadStep &step, Partial partial);
    void discardPartial();
    void writeResumeInfo();

    QNetworkAccessManager *manager;
    int timeoutMs = 30000;
    ServerAnswer::Quoting quoting = ServerAnswer::Quoting::Bounded;
    bool running = false;
    QUrl url;
    QString release;
    QByteArray expectedSha256;
    qint64 expectedSize = -1;

    QNetworkReply *reply = nullptr;
    ReplyState replyState = ReplyState::Awaiting;
    ReplyHeaders headers; // the current reply's, once they arrived
    std::unique_ptr<TransferPace> pace;
    ArchiverRun archiveTest{this};
    bool resumed = false;       // some of the part came through a range: the server may have sent other bytes
    bool damagedBefore = false; // the package failed the archiver's test once already
    QTimer retryTimer;
    int retries = 0;
    QFile part;
    std::unique_ptr<Sha256> hash;
    std::unique_ptr<QThread> prefixHashing;
    std::unique_ptr<FreeSpaceGuard> freeSpace; // only for a package whose size is not known
    QByteArray validator;                      // ETag or Last-Modified of the file being resumed
    qint64 offset = 0;                         // bytes on disk before the current reply
    qint64 received = 0;             // bytes the current reply brought: those written, and the chunk past the size
    qint64 expectedTotal = -1;       // the whole file's size as the current reply gives it; -1 when it does not
    QByteArray encoding;             // Encoded: the encoding the body came in
    DiskWrite::Failure writeFailure; // WriteFailed: what the file system said
};

#endif // PACKAGEDOWNLOAD_H
