#ifndef HTTPTRANSFER_H
#define HTTPTRANSFER_H

#include "downloadstep.h"
#include "replyheaders.h"
#include "retrypolicy.h"
#include "serveranswer.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class TransferPace;

// Fetches the bytes of one file from a byte on, to its end or to the end of a range, and hands
// them to a Sink as they arrive; the sink keeps the file. The request asks for the bytes as
// stored; a reply over ReplyHeaders' limits, an encoded body, a body slower than
// minimumBytesPerSecond or silent for the time-out, one cut short and an answer of the wrong
// range end it, sorted into DownloadStep's failures. Passing failures are asked again, for the
// rest, with the waits RetryPolicy gives.
//
// Each reply is the transfer's own: it reads it, ends it and lets go of it.
class HttpTransfer : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 minimumBytesPerSecond = 1024;

    // What tells that the bytes kept so far and those a later reply sends are of the same file.
    enum class Identity {
        // The ETag or Last-Modified a whole answer named, asked back with If-Range: a server
        // that cannot resume sends the whole file again, or another range, and the transfer
        // starts over from byte 0. Without one, nothing kept is resumed.
        Validator,
        // The file's size, which every range answered must name (a repair's ranges of a package):
        // another range or size is another file's (Checksum), and a whole file is refused(). A
        // validator given is asked with If-Range, so another version of the file is refused() too.
        FileSize,
    };

    struct Request
    {
        QUrl url;
        Identity identity = Identity::Validator;
        qint64 from = 0;      // the first byte wanted: what the sink holds already
        qint64 last = -1;     // the last byte wanted; -1: the end of the file
        qint64 fileSize = -1; // FileSize: the file's size
        QByteArray validator; // the one the kept bytes came with
    };

    // Where the body goes.
    class Sink
    {
    public:
        virtual ~Sink() = default;
        // The next bytes of the body, from position() on. A failure (too many bytes, a disk that
        // refuses them) ends the transfer with this step.
        virtual std::optional<DownloadStep> write(const QByteArray &chunk) = 0;
        // Validator only: the bytes kept so far go, and the file is fetched from byte 0. A
        // failure ends the transfer.
        virtual std::optional<DownloadStep> discardKept() { return std::nullopt; }
        // Validator only: the answer is the whole file from byte 0, named by validator (empty:
        // unnamed); kept bytes were discarded first.
        virtual void wholeFileComing(const QByteArray & /*validator*/) {}
    };

    HttpTransfer(QNetworkAccessManager *manager, Sink *sink, QObject *parent = nullptr);
    ~HttpTransfer() override;

    void setTimeout(int milliseconds) { timeoutMs = milliseconds; }
    // How much of the server's own text the reasons of failures may repeat.
    void setQuoting(ServerAnswer::Quoting quoting) { this->quoting = quoting; }
    // Starts afresh, with all retries.
    void start(const Request &request);
    // Ends the transfer, reporting nothing more.
    void stop();
    bool isRunning() const { return reply || retryTimer.isActive(); }

    // The first byte not yet received.
    qint64 position() const { return at; }
    // The file's size as the current reply gives it; -1 when it does not.
    qint64 fileSize() const { return total; }
    // The validator of the file being fetched: the one asked with, or the one a whole answer named.
    QByteArray validator() const { return asked.validator; }
    // Some of the bytes came as the rest of a file that an earlier reply began.
    bool resumed() const { return resumedPart; }
    // The current or last reply's headers, once they arrived.
    const ReplyHeaders &replyHeaders() const { return headers; }

signals:
    // Bytes of the file received, and its size (-1 when no reply has told it).
    void progress(qint64 received, qint64 total);
    // Retrying, then Completed (all bytes asked for are in the sink) or Failed. A reply that
    // starts over from byte 0 reports nothing.
    void decided(const DownloadStep &step);
    // FileSize: the server answered with the whole file instead of the range.
    void refused();

private:
    // What becomes of the current reply: decided by its headers, then by the sink.
    // Every state but Awaiting and Accepting ends the reply, and onFinished() acts on it.
    enum class ReplyState {
        Awaiting,   // no final answer yet, or one whose body is not the file's (an error page)
        Accepting,  // its body is the bytes asked for
        Restarting, // Validator: the server could not resume (a 416, or another range than asked)
        WholeFile,  // FileSize: the server sent the whole file
        Failing,    // given up on as `failure` says
        TooSlow,    // the body came slower than minimumBytesPerSecond: retried as a stall
    };

    void request();
    void onMetaData();
    void save();
    void stopReply(ReplyState why);
    void failReply(const DownloadStep &step);
    void onProgress(qint64 receivedNow, qint64 totalNow);
    DownloadStep failedStep(DownloadStep::Failure failure, const QString &reason = QString()) const;
    void onFinished();
    void afterReply(QNetworkReply *finished);
    void retryOrFail(DownloadStep step, QNetworkReply::NetworkError cause, int status);
    void restartFromZero();
    qint64 end() const;

    QNetworkAccessManager *manager;
    Sink *sink;
    int timeoutMs = 30000;
    ServerAnswer::Quoting quoting = ServerAnswer::Quoting::Bounded;
    Request asked;
    qint64 at = 0;        // the first byte not yet received
    qint64 replyFrom = 0; // the first byte the current reply sends
    qint64 total = -1;    // the file's size as the current reply gives it; -1 when it does not
    bool resumedPart = false;
    RetryPolicy::Budget retryBudget;

    QNetworkReply *reply = nullptr;
    ReplyState replyState = ReplyState::Awaiting;
    DownloadStep failure;                                     // Failing: why
    ReplyHeaders headers;                                     // the current reply's, once they arrived
    CertificateFault certificate = CertificateFault::Unknown; // the current reply's
    std::unique_ptr<TransferPace> pace;
    QTimer retryTimer;
};

#endif // HTTPTRANSFER_H
