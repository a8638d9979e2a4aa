#ifndef REPAIRDOWNLOAD_H
#define REPAIRDOWNLOAD_H

#include "downloadstep.h"
#include "filemanifest.h"
#include "rangefetch.h"
#include "serveranswer.h"

#include <QObject>
#include <QUrl>
#include <QVector>

#include <memory>
#include <vector>

class QNetworkAccessManager;
class QThread;

// Fetches damaged files of the installed version alone, as byte ranges of the version's
// package: entries that lie close together are fetched as one range (one range per request,
// since many servers and CDNs refuse several at once), a few ranges at a time, each through a
// RangeFetch. Each entry is unpacked (stored or deflated) and checked against the list's size
// and SHA-256 into the repair folder, where the install takes them from; a file checked
// already is not fetched again. A server that answers with the whole package instead of a
// range gives rangesRefused(): only the full package can repair the mod then.
class RepairDownload : public QObject
{
    Q_OBJECT

public:
    // Entries at most this far apart share a range: the bytes between cost less than another request.
    static constexpr qint64 coalesceGap = 64 * 1024;
    // What a request costs in bytes of the package: about what a broadband line moves in its round trip.
    static constexpr qint64 requestCost = 512 * 1024;
    // More requests than this are not worth a server's patience, whatever the bytes.
    static constexpr int maxRanges = 200;
    // Ranges in flight at once: enough to hide the round trips, well within a server's connections per client.
    static constexpr int parallelRanges = 4;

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
    // Whether fetching the files as ranges costs less than the whole package of packageSize bytes,
    // counting the bytes of the ranges and requestCost for each request, and can be done at all.
    static bool worthRanges(const QVector<FileManifest::File> &files, qint64 packageSize);
    // The bytes of the package the files' ranges take, neighbours' ranges joined.
    static qint64 bytesToFetch(const QVector<FileManifest::File> &files);
    // The checked files, under their paths in the mod, as the install takes them.
    static QString filesFolder(const QString &modFolder);
    // Whether filesFolder() holds every one of files, with its size.
    static bool holds(const QString &modFolder, const QVector<FileManifest::File> &files);

signals:
    // Bytes of all the ranges.
    void progress(qint64 received, qint64 total);
    // Retrying, then Completed or Failed.
    void decided(const DownloadStep &step);
    void rangesRefused();

private:
    // Bytes first to last of the package, holding the entries of files.
    struct Range
    {
        qint64 first = 0;
        qint64 last = -1;
        QVector<FileManifest::File> files;

        qint64 length() const { return last - first + 1; }
    };
    // A fetch in flight, and the range it fetches.
    struct Lane
    {
        std::unique_ptr<RangeFetch> fetch;
        int range = -1; // -1: idle
        qint64 received = 0;
    };

    // The files' entries by offset, neighbours joined into one range.
    static QVector<Range> rangesOf(const QVector<FileManifest::File> &files);
    QString rangeFile(int range) const;
    void fetchMore();
    void onLaneDecided(int lane, const DownloadStep &step);
    void unpackNext();
    void onUnpacked(const DownloadStep &step);
    void reportProgress();
    void fail(const DownloadStep &step);
    void stopLanes();
    // Whether the download is decided, waiting only for an unpacking to end.
    bool ending() const { return refused || outcome.failure != DownloadStep::Failure::None; }
    void end();

    QString modFolder;
    int timeoutMs = 30000;
    ServerAnswer::Quoting quoting = ServerAnswer::Quoting::Bounded;
    bool running = false;
    QUrl url;
    qint64 packageSize = 0;
    QVector<Range> ranges;
    int nextRange = 0;     // the first range not yet asked for
    qint64 fetched = 0;    // bytes of the ranges wholly on disk, and of those not needed
    qint64 total = 0;      // bytes of all ranges
    QVector<int> toUnpack; // ranges on disk, in the order they came
    std::vector<Lane> lanes;
    DownloadStep outcome;            // how the download ends, once decided
    bool refused = false;            // the server sent the whole package
    std::unique_ptr<QThread> worker; // checks kept files, then unpacks one range at a time
};

#endif // REPAIRDOWNLOAD_H
