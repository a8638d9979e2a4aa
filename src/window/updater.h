#ifndef UPDATER_H
#define UPDATER_H

#include "filemanifest.h"
#include "folderlock.h"
#include "installoutcome.h"
#include "modsettings.h"
#include "progressthrottle.h"
#include "replysaver.h"
#include "updatesite.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

class QMessageBox;
class QNetworkAccessManager;
class QNetworkReply;
class DescriptorCheck;
class InstalledFilesCheck;
class OfferedFiles;
class PackageDownload;
class RepairDownload;
class StagedInstall;
struct DownloadStep;
struct UpdaterForm;

// The updater's only window: a log and four buttons that check for, fetch
// and unpack an update of the mod installed in the working directory.
class Updater : public QWidget
{
    Q_OBJECT

public:
    explicit Updater(QWidget *parent = nullptr);
    ~Updater() override;

    QString getModName() const;
    // The title main gives the window: the mod's name, then " Updater".
    static QString titleFor(const QString &modName);

private slots:
    void Search();
    void Download();
    void Install();
    void About();
    // Reached by the managers' finished(), which the window keeps listening to. Each reply belongs
    // to the step that asked for it, which saves, judges and lets go of it and reports by signal:
    // these have nothing of their own to do with it.
    void onSearchResult(QNetworkReply *replyS);
    void onDownloadResult(QNetworkReply *replyD);
    void onProgress(qint64 receivedSize, qint64 totalSize);
    // A check ended: descriptor is what version.ini holds when it was saved, read once by the check.
    void onDescriptorChecked(const SaveResult &saved, const UpdateSite::Descriptor &descriptor);
    // The installed version's list of files arrived (or failed): the mod is checked against it.
    void onFilesListFetched(const SaveResult &saved);
    // The offered version's list arrived, or will not: Install may start.
    void onOfferedFilesFetched();
    void onDownloadStep(const DownloadStep &step);
    void onInstallFinished(const InstallOutcome &outcome);
    void onFilesCheckProgress(qint64 checked, qint64 total);
    void onFilesChecked();
    void onRangesRefused();

private:
    // Takes the mod's name, version, site, key and time-out from settings.ini: at
    // start, and after each install, whose package may move the site or change the key.
    // Returns what was read, for the start-up's report of problems in it.
    ModSettings readSettings();
    // A patch that cannot be fetched or applied gives way to the full package, fetched at once.
    void fallBackToFullPackage();
    // Finishes or undoes an install that a crash or power cut interrupted.
    void recoverInterruptedInstall();
    // Buttons follow what runs: nothing else starts during an install, one
    // download runs at a time, and Install needs a package that finished downloading.
    void updateButtons();
    // Empty when the descriptor may be used: no key is set, or the author signed it.
    QString signatureRefusal(const UpdateSite::Descriptor &descriptor) const;
    // A newer version was offered: what its offer says, and whether its package is in already.
    void acceptOffer(const UpdateSite::Descriptor &descriptor);
    // The installed version's own descriptor: nothing newer, unless the answer is older than the install.
    void reportNoUpdate(const UpdateSite::Descriptor &descriptor);
    // What a cut-off package download left goes, unless it is of one of releases (Package::release())
    // or a download under way writes it.
    void keepLeftoverDownloadOnlyOf(const QStringList &releases);
    void appendLog(const QString &text);
    // Replaces the log with a report, its end in view: that is where the outcome is.
    void showReport(const QString &text);
    void showProgress(qint64 receivedSize, qint64 totalSize);

    QString modName;
    QString version;
    QString url;
    QMessageBox *aboutBox;
    QNetworkAccessManager *searchManager;
    QNetworkAccessManager *downloadManager;
    StagedInstall *installer;
    DescriptorCheck *descriptorCheck;
    OfferedFiles *offeredFiles; // the offered version's list: which files the install leaves to the player
    PackageDownload *packageDownload;
    InstalledFilesCheck *filesCheck;
    RepairDownload *repairDownload;
    UpdaterForm *ui;
    FolderLock folderLock; // held for the window's life; a window without it changes nothing
    FolderLock::State folderState = FolderLock::State::NotModFolder; // what take() found at start

    // A package the download fetches: a version's full package, or its patch for the installed version.
    struct Package
    {
        QString version;     // empty: none
        QString patch;       // the patch's file name; empty for the full package
        bool repair = false; // the damaged files of the installed version, fetched as ranges of its package
        // The SHA-256 its offer gives: the package's, the patch's, or a repair's list of files. A release
        // the author replaced under the same version is another package.
        QByteArray digest;

        bool isPatch() const { return !patch.isEmpty(); }
        // As the package download names it: what a cut-off transfer left continues only the same.
        QString release() const { return isPatch() ? version + QLatin1Char('/') + patch : version; }
        bool operator==(const Package &other) const
        {
            return version == other.version && patch == other.patch && repair == other.repair && digest == other.digest;
        }
    };
    // What Download fetches for the current offer.
    Package offeredPackage() const;
    // The offered package is complete on disk: Install may start.
    bool packageReady() const;

    QByteArray publicKey;           // the author's; when set, only releases signed with it are taken
    int transferTimeoutMs;          // a check or download receiving nothing this long is given up
    bool downloadOffered = false;   // this Search found a newer version: offer holds it
    UpdateSite::Descriptor offer;   // verified when it was taken; read from disk only then
    Package downloading;            // what the download under way, or the last one, fetches
    Package downloaded;             // what update.zip holds, complete and checked
    Package installing;             // what the install under way unpacks
    QDateTime installingPublished;  // when the offer of the version being installed was published
    bool fullPackageNeeded = false; // the patch could not be applied: the full package is fetched instead
    // The author's notes on the version being installed and on the releases it skips, newest first, shown once
    // it is in.
    QVector<UpdateSite::ReleaseNote> installingNotes;

    // Repair of the installed version: its descriptor, the list of files it names, and what the check found.
    UpdateSite::Descriptor installedOffer;
    FileManifest installedFiles;
    QVector<FileManifest::File> damagedFiles;
    int repairFileCount = 0;     // the files the repair download under way, or the last one, fetches
    bool repairByRanges = false; // Download fetches the damaged files alone; else the full package

    ProgressThrottle progressThrottle;
    bool progressLineLast = false; // the log's last line is the download's progress, which the next one replaces
};

#endif // UPDATER_H
