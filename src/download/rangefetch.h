#ifndef RANGEFETCH_H
#define RANGEFETCH_H

#include "packagedownload.h"
#include "replyheaders.h"
#include "serveranswer.h"

#include <QFile>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class TransferPace;

// Fetches one byte range of a file on the server into a file of its own, streamed to disk.
// A reply cut short is asked again for the rest of the range, with the retries RetryPolicy
// allows; a reply that is another range, another file's, over ReplyHeaders' limits, encoded
// or too slow ends the fetch. A server that answers with the whole file gives refused().
class RangeFetch : public QObject
{
    Q_OBJECT

public:
    // Free room is judged on the disk of folder.
    RangeFetch(QNetworkAccessManager *manager, const QString &folder, QObject *parent = nullptr);
    ~RangeFetch() override;

    void setTimeout(int milliseconds) { timeoutMs = milliseconds; }
    // How much of the server's own text the reasons of failures may repeat.
    void setQuoting(ServerAnswer::Quoting quoting) { this->quoting = quoting; }
    // Bytes first to last (inclusive) of the file at url, which has fileSize bytes, into target.
    void start(const QUrl &url, qint64 fileSize, qint64 first, qint64 last, const QString &target);
    // Ends the transfer, reporting nothing more.
    void stop();
    qint64 length() const { return last - first + 1; }

    // A Failed step for failure, with the system's or library's reason.
    static DownloadStep failedStep(DownloadStep::Failure failure, const QString &reason = QString());

signals:
    // Bytes of the range on disk.
    void progress(qint64 received);
    // Retrying, then Completed (the whole range is in the target, closed) or Failed.
    void decided(const DownloadStep &step);
    void refused();

private:
    void request();
    void onMetaData();
    void save();
    void stopReply();
    void onFinished();
    void fail(const DownloadStep &step);

    QNetworkAccessManager *manager;
    QString folder;
    int timeoutMs = 30000;
    ServerAnswer::Quoting quoting = ServerAnswer::Quoting::Bounded;
    QUrl url;
    qint64 fileSize = 0;
    qint64 first = 0;
    qint64 last = -1;
    qint64 received = 0; // bytes of the range on disk
    int retries = 0;

    QNetworkReply *reply = nullptr;
    bool accepting = false; // the reply is the range asked for
    bool wholeFile = false; // the server sent the whole file
    ReplyHeaders headers;
    DownloadStep replyFailure; // why the reply was stopped, when it was
    std::unique_ptr<TransferPace> pace;
    QFile part;
    QTimer retryTimer;
};

#endif // RANGEFETCH_H
