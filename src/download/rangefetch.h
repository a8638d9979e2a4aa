#ifndef RANGEFETCH_H
#define RANGEFETCH_H

#include "downloadstep.h"
#include "httptransfer.h"
#include "serveranswer.h"

#include <QFile>
#include <QObject>
#include <QUrl>

class QNetworkAccessManager;

// Fetches one byte range of a file on the server into a file of its own, or into its place in a
// file shared with other fetches, streamed to disk,
// through an HttpTransfer that names the file by its size: a reply cut short is asked again
// for the rest of the range; another range, another file's, one over ReplyHeaders' limits,
// encoded or too slow ends the fetch. A server that answers with the whole file gives refused().
class RangeFetch : public QObject, private HttpTransfer::Sink
{
    Q_OBJECT

public:
    // Free room is judged on the disk of folder.
    RangeFetch(QNetworkAccessManager *manager, const QString &folder, QObject *parent = nullptr);
    ~RangeFetch() override;

    void setTimeout(int milliseconds) { transfer.setTimeout(milliseconds); }
    // How much of the server's own text the reasons of failures may repeat.
    void setQuoting(ServerAnswer::Quoting quoting) { transfer.setQuoting(quoting); }
    // Bytes first to last (inclusive) of the file at url, which has fileSize bytes, into target.
    void start(const QUrl &url, qint64 fileSize, qint64 first, qint64 last, const QString &target);
    // Bytes first to last of the file at url into their places in file, open and shared with
    // other fetches of the same file. validator, asked with If-Range, makes another version of
    // the file refused().
    void startInPlace(const QUrl &url, qint64 fileSize, const QByteArray &validator, qint64 first, qint64 last,
                      QFile *file);
    // Ends the transfer, reporting nothing more.
    void stop();
    qint64 length() const { return last - first + 1; }
    // The first byte of the range not yet written.
    qint64 position() const { return written; }

signals:
    // Bytes of the range on disk.
    void progress(qint64 received);
    // Retrying, then Completed (the whole range is in the target, closed) or Failed; the bytes
    // a step counts are the range's.
    void decided(const DownloadStep &step);
    void refused();

private:
    std::optional<DownloadStep> write(const QByteArray &chunk) override;
    void onTransferDecided(DownloadStep step);
    void request(const QUrl &url, qint64 fileSize, const QByteArray &validator);

    QString folder;
    HttpTransfer transfer;
    qint64 first = 0;
    qint64 last = -1;
    qint64 written = 0; // the first byte not yet written
    QFile part;
    QFile *target = &part;
    qint64 targetStart = 0; // the byte of the server's file that the target's first byte holds
};

#endif // RANGEFETCH_H
