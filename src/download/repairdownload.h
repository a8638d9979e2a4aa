#ifndef REPAIRDOWNLOAD_H
#define REPAIRDOWNLOAD_H

#include "filemanifest.h"
#include "packagedownload.h"
#include "replyheaders.h"
#include "serveranswer.h"

#include <QFile>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QVector>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QThread;
class TransferPace;

// Fetches damaged files of the installed version alone: each as the byte range its
// entry takes in the version's package (one range per request, since many servers and
// CDNs refuse several at once), unpacked (stored or deflated) and checked against the
// list's size and SHA-256 into the repair folder, where the install takes them from.
// A range cut short is asked for again from where it stopped, with the retries
// RetryPolicy allows; a file checked already is not fetched again. A server that
// answers with the whole package instead of a range gives rangesRefused(): only the
// full package can repair the mod then.
class RepairDownload : public QObject
{
    Q_OBJECT

public:
    RepairDownload(QNetworkAccessManager *manager, const QString &modFolder, QObject *parent = nullptr);
    // Keeps the files checked already for the next start.
    ~RepairDownload() override;

    void setTimeout(int milliseconds) { timeoutMs = milliseconds; }
    // How much of the server's own text the reasons of failures may repeat.
    void setQuoting(ServerAnswer::Quoting quoting) { this->quoting = quoting; }
    // files are entries of the package at url, which has packageSize bytes.
    void start(const QUrl &url, qint64 packageSize, const QVector<FileManifest::File> &files);
    bool isRunning() const { return running; }

    // Whether each file's entry is stored in a way a range can be unpacked from.
    static bool canFetch(const QVector<FileManifest::File> &files);
    // The bytes of the package the files' ranges take.
    static qint64 bytesToFetch(const QVector<FileManifest::File> &files);
    // The checked files, under their paths in the mod, as the install takes them.
    static QString filesFolder(const QString &modFolder);
    // Whether filesFolder() holds every one of files, with its size.
    static bool holds(const QString &modFolder, const QVector<FileManifest::File> &files);

signals:
    // Bytes of all the ranges.
    void progress(qint64 received, qint64 total);
    // Completed, Retrying or Failed.
    void decided(const DownloadStep &step);
    void rangesRefused();

private:
    void next();
    void request();
    void onMetaData();
    void save();
    void onFinished();
    void onUnpacked(const DownloadStep &step);
    void fail(DownloadStep step);
    void stopReply();

    QNetworkAccessManager *manager;
    QString modFolder;
    int timeoutMs = 30000;
    ServerAnswer::Quoting quoting = ServerAnswer::Quoting::Bounded;
    bool running = false;
    QUrl url;
    qint64 packageSize = 0;
    QVector<FileManifest::File> files;
    int index = 0;       // the file being fetched
    qint64 done = 0;     // bytes of the ranges fetched before it
    qint64 total = 0;    // bytes of all ranges
    qint64 received = 0; // bytes of its range on disk
    int retries = 0;

    QNetworkReply *reply = nullptr;
    bool accepting = false; // the reply is the range asked for
    bool refused = false;   // the server sent the whole package
    ReplyHeaders headers;
    DownloadStep replyFailure; // why the reply was stopped, when it was
    std::unique_ptr<TransferPace> pace;
    QFile part;
    QTimer retryTimer;
    std::unique_ptr<QThread> unpacking;
};

#endif // REPAIRDOWNLOAD_H
