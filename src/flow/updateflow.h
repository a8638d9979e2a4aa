#ifndef UPDATEFLOW_H
#define UPDATEFLOW_H

#include "filemanifest.h"
#include "fileswitch.h"
#include "installoutcome.h"
#include "modsettings.h"
#include "offeredpackage.h"
#include "downloadstep.h"
#include "replysaver.h"
#include "siteaddresses.h"
#include "updatesite.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class DescriptorCheck;
class InstalledFilesCheck;
class OfferedFiles;
class PackageDownload;
class RepairDownload;
class StagedInstall;

// One update of the mod in modFolder, from Search to Install: what is offered, whether the patch or
// the full package is fetched (and the fallback from one to the other), a repair by ranges, the
// player's own files, and the steps that do the work, each given the folder. It decides; it shows
// nothing: every outcome goes out as a typed signal, by value, so the window may live on another
// thread. A folder it does not hold is never changed.
class UpdateFlow : public QObject
{
    Q_OBJECT

public:
    // Where the update of the mod stands. A Search may run beside a download: the stage then stays
    // Downloading, and State::checking says a check runs too.
    enum class Stage { Idle, Checking, CheckingFiles, Offered, Downloading, Downloaded, Installing };
    Q_ENUM(Stage)

    // The facts the buttons follow, derived from what runs, so they never disagree with the steps.
    struct State
    {
        Stage stage = Stage::Idle;
        bool checking = false;             // a Search's descriptor check is under way
        bool checkingFiles = false;        // the installed version's list is fetched, or the files checked against it
        bool offered = false;              // Download has something to fetch
        bool packageReady = false;         // what is offered is complete on disk
        bool fetchingOfferedFiles = false; // the offered version's list, which the install needs, is on its way
        bool downloading = false;
        bool installing = false;
        // How many of search(), download() and install() the flow had taken when it said this: a window that
        // asked for more since shows what its clicks did until the flow has taken them.
        int requestsTaken = 0;
    };

    // What settings.ini says, at start and after every install.
    struct Settings
    {
        QString modName;
        QString version;
        QString url;
        int timeoutSeconds = ModSettings::defaultTimeoutSeconds;
        bool signedMod = false; // a key is set: only the author's releases are taken
    };

    // What the start found: the end of an interrupted install, and the settings as read.
    struct Opening
    {
        FileSwitch::Recovery recovery = FileSwitch::Recovery::NothingToDo;
        QString recoveryReason;
        ModSettings settings;
        Settings current; // what the flow works with, as settingsRead() reports it later
        bool keyMalformed = false;
    };

    // A Search that asked nothing, or an answer that is not taken.
    struct Refusal
    {
        enum class Kind {
            MalformedKey,      // settings.ini's key is no key: nothing unsigned is taken instead
            UnusableUrl,       // Settings::url cannot be asked
            NotDescriptor,     // descriptor does not read as one
            Unsigned,          // a signed mod got a descriptor without a signature
            SignatureMismatch, // not signed with the author's key
            ModNameDiffers,    // signed by the author for descriptor.modName, not the installed mod's name
            OlderVersion,      // descriptor offers a version older than the installed one
            Stale,             // published (descriptor's time) before the installed offer (installedPublished)
        };
        Kind kind = Kind::NotDescriptor;
        UpdateSite::Descriptor descriptor;
        QDateTime installedPublished;
    };

    struct CheckFailure
    {
        SaveResult saved;
    };

    // A newer version was offered.
    struct Offer
    {
        UpdateSite::Descriptor descriptor;
        bool viaPatch = false;          // Download fetches the patch for the installed version
        bool alreadyDownloaded = false; // its package is complete on disk already
    };

    // The installed version's list of files could not be used: the mod is not checked.
    struct ListProblem
    {
        enum class Kind {
            Transfer,     // reason: the transfer's, or empty when it gave none
            Unreadable,   // reason: the list's own (FileManifest's)
            OtherVersion, // the list is of another version or package than the installed one
        };
        Kind kind = Kind::Transfer;
        QString reason;
    };

    // The installed files differ from their list: what a repair fetches.
    struct Damage
    {
        QStringList paths;
        qint64 repairBytes = 0;
        bool alreadyDownloaded = false;
    };

    struct DownloadReport
    {
        DownloadStep step;
        bool repair = false;
        int repairFiles = 0;             // the files a repair fetched
        bool fullPackageFollows = false; // the patch failed unusably: the full package is fetched next
        QString answeredBy;              // the mirror that gave what Completed, empty for URL
    };

    // One address of the site failed a step, which goes on at the next address: what it failed with, as the
    // step's own report says it once no address is left.
    struct Failover
    {
        enum class Kind {
            Check,    // the descriptor's transfer: saved
            Refused,  // the descriptor was not taken: refusal
            List,     // the installed version's list of files: list
            Transfer, // the package, the patch or a repair's ranges: step
        };
        Kind kind = Kind::Check;
        QString failedAddress;
        QString nextAddress; // asked now
        SaveResult saved;
        Refusal refusal;
        ListProblem list;
        DownloadStep step;
    };

    struct InstallReport
    {
        InstallOutcome outcome;
        bool repair = false;
        bool fullPackageFollows = false;        // a failed patch gives way to the full package, fetched next
        QString version;                        // installed now, when it succeeded
        QVector<UpdateSite::ReleaseNote> notes; // the author's, newest first, once it is in
    };

    // modFolder: absolute. folderHeld: this process holds the folder's lock and may change it.
    UpdateFlow(const QString &modFolder, bool folderHeld, QObject *parent = nullptr);
    // Closing mid-install leaves the mod whole; a download under way keeps what arrived.
    ~UpdateFlow() override;

    // Makes the steps, on the thread the flow lives on, and tidies the folder when held: the end of an
    // interrupted install first, then what killed runs left. Call once, before anything else.
    Opening open();
    // The managers the steps send their requests through, for whoever listens to their replies ending.
    QNetworkAccessManager *searchManager() const { return searchNetwork; }
    QNetworkAccessManager *downloadManager() const { return downloadNetwork; }
    State state() const;

public slots:
    void search();
    void download();
    void install();

signals:
    // After every step the flow takes, also when nothing changed.
    void stateChanged(const UpdateFlow::State &state);
    void settingsRead(const UpdateFlow::Settings &settings);
    void refused(const UpdateFlow::Refusal &refusal);
    void checkFailed(const UpdateFlow::CheckFailure &failure);
    // The server is busy: the descriptor, or the installed version's list, is asked again after waitSeconds.
    void checkRetrying(int waitSeconds);
    void offered(const UpdateFlow::Offer &offer);
    // Nothing newer, and nothing to repair (or no list to tell).
    void noUpdate();
    void filesListRefused(const UpdateFlow::ListProblem &problem);
    void filesCheckProgress(qint64 checked, qint64 total);
    void filesDamaged(const UpdateFlow::Damage &damage);
    void alreadyDownloaded();
    void downloadStarted();
    // The server sends no ranges: the repair fetches the full package instead.
    void rangesRefused();
    void progress(qint64 received, qint64 total);
    void downloadStep(const UpdateFlow::DownloadReport &report);
    void installFinished(const UpdateFlow::InstallReport &report);
    // A mirror, not URL, gave the descriptor a Search took: sent before what it offers is reported.
    void searchAnsweredBy(const QString &address);
    void failedOver(const UpdateFlow::Failover &failover);

private:
    QString path(const QString &fileName) const;
    ModSettings readSettings();
    void publish();
    void onDescriptorChecked(const SaveResult &saved, const UpdateSite::Descriptor &descriptor);
    // Asks the next address for what this Search's last one failed to give; false when none is left.
    bool searchElsewhere(Failover failover);
    bool downloadElsewhere(const DownloadStep &step);
    void startDownload();
    std::optional<Refusal::Kind> signatureRefusal(const UpdateSite::Descriptor &descriptor) const;
    // Refuses the answer, unless another address is left to ask.
    void refuseOrSearchElsewhere(Refusal::Kind kind, const UpdateSite::Descriptor &descriptor,
                                 const QDateTime &installedPublished = QDateTime());
    // Says which mirror gave the answer taken, when it was not URL.
    void noteAnswer();
    void acceptOffer(const UpdateSite::Descriptor &descriptor);
    void reportNoUpdate(const UpdateSite::Descriptor &descriptor);
    void refuse(Refusal::Kind kind, const UpdateSite::Descriptor &descriptor = UpdateSite::Descriptor(),
                const QDateTime &installedPublished = QDateTime());
    void onFilesListFetched(const SaveResult &saved);
    void onFilesChecked();
    void onRangesRefused();
    void onDownloadStep(const DownloadStep &step);
    void onInstallFinished(const InstallOutcome &outcome);
    void fallBackToFullPackage();
    OfferedPackage offeredPackage() const;
    bool packageReady() const;
    // What a cut-off package download left goes, unless it is of a release (OfferedPackage::release()) that
    // may still be resumed, or a download under way writes it.
    void discardLeftoverDownloadUnless(const std::function<bool(const QString &release)> &resumable);

    const QString modFolder;
    const bool folderHeld;
    // Each Search and each Download begins at URL.
    SiteAddresses searchAddresses;
    SiteAddresses downloadAddresses;
    QNetworkAccessManager *searchNetwork = nullptr;
    QNetworkAccessManager *downloadNetwork = nullptr;
    StagedInstall *installer = nullptr;
    DescriptorCheck *descriptorCheck = nullptr;
    OfferedFiles *offeredFiles = nullptr; // the offered version's list: which files the install leaves to the player
    PackageDownload *packageDownload = nullptr;
    InstalledFilesCheck *filesCheck = nullptr;
    RepairDownload *repairDownload = nullptr;

    Settings settings;
    QByteArray publicKey;
    int requestsTaken = 0;  // calls of search(), download() and install(), for State::requestsTaken
    int checksUnderWay = 0; // Searches whose descriptor has not come yet: a Search may start before the last ended

    bool downloadOffered = false;   // this Search found a newer version, or damage: offer holds it
    UpdateSite::Descriptor offer;   // verified when it was taken; read from disk only then
    OfferedPackage downloading;     // what the download under way, or the last one, fetches
    OfferedPackage downloaded;      // what update.zip holds, complete and checked
    OfferedPackage installing;      // what the install under way unpacks
    QDateTime installingPublished;  // when the offer of the version being installed was published
    bool fullPackageNeeded = false; // the patch could not be applied: the full package is fetched instead
    QVector<UpdateSite::ReleaseNote> installingNotes;

    // Repair of the installed version: its descriptor, the list of files it names, and what the check found.
    UpdateSite::Descriptor installedOffer;
    FileManifest installedFiles;
    QVector<FileManifest::File> damagedFiles;
    int repairFileCount = 0;     // the files the repair download under way, or the last one, fetches
    bool repairByRanges = false; // Download fetches the damaged files alone; else the full package
};

Q_DECLARE_METATYPE(UpdateFlow::State)
Q_DECLARE_METATYPE(UpdateFlow::Settings)
Q_DECLARE_METATYPE(UpdateFlow::Refusal)
Q_DECLARE_METATYPE(UpdateFlow::CheckFailure)
Q_DECLARE_METATYPE(UpdateFlow::Offer)
Q_DECLARE_METATYPE(UpdateFlow::ListProblem)
Q_DECLARE_METATYPE(UpdateFlow::Damage)
Q_DECLARE_METATYPE(UpdateFlow::DownloadReport)
Q_DECLARE_METATYPE(UpdateFlow::InstallReport)
Q_DECLARE_METATYPE(UpdateFlow::Failover)

#endif // UPDATEFLOW_H
