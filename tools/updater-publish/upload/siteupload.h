#ifndef SITEUPLOAD_H
#define SITEUPLOAD_H

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;
class SiteCheck;

// Puts an update site folder on hosting with rclone (found on PATH), in the order that never lets
// the hosting hold a descriptor naming a file that is not there in full: the packages and patches,
// then the descriptors, then the version list, and last the deletion of what the site no longer
// has. The site's publication lock is held throughout, so no publication changes the site under it.
// Files already on the hosting unchanged are skipped, so running it again finishes an upload cut short.
// Several destinations are uploaded one after the other, each whole before the next begins. The first
// is where the newest release's URL is served, each next one where its next mirror is. Last, the site is
// read back from each of those addresses, where its players ask: an upload an address does not serve is a
// failure, since it reaches no player there.
class SiteUpload
{
public:
    // Takes each line of progress as it happens, such as "Uploaded update/2/update.zip".
    using Report = std::function<void(const QString &line)>;

    // Each destination: any rclone remote path ("s3remote:bucket/mymod", ":webdav,url='…':mymod") or a folder.
    SiteUpload(const QString &site, const QStringList &destinations);

    void setReport(const Report &report);

    // False, with errorString(), when the site may not be uploaded now or rclone failed.
    bool run();
    QString errorString() const { return error; }

private:
    // The uploads in the order they run; the deletions run in the reverse order.
    enum Stage { Packages, Descriptors, VersionIndex, StageCount };
    // A file on the hosting, as rclone lists it; a digest is empty where the hosting keeps none.
    struct HostedFile
    {
        qint64 size = -1;
        QDateTime modified;
        QByteArray md5;
        QByteArray sha1;
    };
    // How a run reports its files: each one rclone logs with a message starting with rcloneMessage
    // ("Copied (new)") is reported as word and its path ("Uploaded update/2/update.zip").
    struct FileReport
    {
        QString word;
        QString rcloneMessage;
    };

    static Stage stageOf(const QString &path);
    // Puts the site on destination, the one of the destinations the upload is at.
    bool uploadTo(int index);
    // The read-back from each address a destination serves.
    bool readBack(SiteCheck *served);
    // Why an upload stopped at the destination of index, with what each destination holds.
    QString stoppedAt(int index) const;
    QStringList siteFiles() const;
    bool listHosting(QMap<QString, HostedFile> *hosted);
    bool isUpToDate(const QString &path, const HostedFile &hosted) const;
    bool upload(const QStringList &files, Stage stage);
    bool remove(const QStringList &files, Stage stage);
    bool runListed(const QString &task, const QStringList &files, const QStringList &arguments,
                   const FileReport &fileReport);
    // Runs rclone for task (which names what failed), reading its log as it comes; output takes its
    // standard output. With destinationMayBeMissing, rclone's "directory not found" is no failure.
    bool runRclone(const QString &task, const QStringList &arguments, const FileReport &fileReport,
                   QByteArray *output = nullptr, bool destinationMayBeMissing = false);
    void takeLog(QProcess *process, QByteArray *pending);
    void readLogLine(const QByteArray &line);
    bool fail(const QString &message);

    QString site;
    QStringList destinations;
    QString destination; // the one being uploaded to
    QString program;
    Report report;
    QString error;
    int uploaded = 0;
    int unchanged = 0;
    int deleted = 0;

    // The rclone run under way: how it reports files, how many it reported, and what went wrong.
    FileReport running;
    int doneCount = 0;
    QStringList reasons;
};

#endif // SITEUPLOAD_H
