#include "updateflow.h"

#include "descriptorcheck.h"
#include "installedfilescheck.h"
#include "installedrelease.h"
#include "offeredfiles.h"
#include "packagedownload.h"
#include "playerfiles.h"
#include "releasesignature.h"
#include "repairdownload.h"
#include "repairfolder.h"
#include "serveranswer.h"
#include "stagedinstall.h"
#include "updatefiles.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

// Everything the flow reports crosses to the window's thread by value.
void registerEventTypes()
{
    qRegisterMetaType<UpdateFlow::State>("UpdateFlow::State");
    qRegisterMetaType<UpdateFlow::Settings>("UpdateFlow::Settings");
    qRegisterMetaType<UpdateFlow::Refusal>("UpdateFlow::Refusal");
    qRegisterMetaType<UpdateFlow::CheckFailure>("UpdateFlow::CheckFailure");
    qRegisterMetaType<UpdateFlow::Offer>("UpdateFlow::Offer");
    qRegisterMetaType<UpdateFlow::ListProblem>("UpdateFlow::ListProblem");
    qRegisterMetaType<UpdateFlow::Damage>("UpdateFlow::Damage");
    qRegisterMetaType<UpdateFlow::DownloadReport>("UpdateFlow::DownloadReport");
    qRegisterMetaType<UpdateFlow::InstallReport>("UpdateFlow::InstallReport");
    qRegisterMetaType<UpdateFlow::Failover>("UpdateFlow::Failover");
    qRegisterMetaType<QNetworkReply *>("QNetworkReply*");
}

QNetworkAccessManager *createManager(QObject *parent)
{
    auto *manager = new QNetworkAccessManager(parent);
    // A moved descriptor or package is followed, but never from https to http.
    manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    return manager;
}

// The patch is missing or is not the file its descriptor describes: the full package is checked on its own
// and may well be there, while asking for the same patch again would fail the same way.
bool isUnusablePatch(DownloadStep::Failure failure)
{
    using Failure = DownloadStep::Failure;
    return failure == Failure::NotFound || failure == Failure::Size || failure == Failure::Checksum;
}

// Whether a package download left for release (OfferedPackage::release()) can still be offered where
// installedVersion is installed: a newer version's, or the installed one's full package, which a repair may fetch.
bool mayStillBeOffered(const QString &release, const QString &installedVersion)
{
    const int slash = release.indexOf(QLatin1Char('/'));
    const int of = UpdateSite::versionNumber(release.left(slash));
    const int installed = UpdateSite::versionNumber(installedVersion);
    return !release.isEmpty() && (of > installed || (of == installed && slash < 0));
}

// Failures of the package itself, rather than of the archiver's presence, the disk or the mod folder:
// the full package does not share them.
bool isPatchProblem(InstallOutcome::Kind kind)
{
    using Kind = InstallOutcome::Kind;
    return kind == Kind::PatchBroken || kind == Kind::BaseDiffers || kind == Kind::DeltaBroken || kind == Kind::Refused
           || kind == Kind::WindowsName || kind == Kind::WouldBreakMod || kind == Kind::ArchiverFailed
           || kind == Kind::ArchiverCrashed;
}

// The trouble of one copy of the site, which another copy may well not share: no connection, a time-out, a server
// that fails, or a file it does not have (a mirror that lags, or URL's hosting gone).
bool isAddressTrouble(NetworkFailure failure)
{
    return failure == NetworkFailure::Unreachable || failure == NetworkFailure::ConnectionLost
           || failure == NetworkFailure::Secure || failure == NetworkFailure::ServerFailing
           || failure == NetworkFailure::NotFound;
}

// A 404 of the descriptor moves on too: on URL it may mean that this version has no descriptor, but it is also what
// lapsed hosting answers for everything, and a mirror's answer is verified as URL's would be; when every address
// fails, the last one's failure is shown.
bool checkGoesElsewhere(const SaveResult &saved)
{
    using Failure = SaveResult::Failure;
    return (saved.failure == Failure::Network && isAddressTrouble(saved.network)) || saved.failure == Failure::Stalled
           || saved.failure == Failure::TooSlow || saved.failure == Failure::TooLarge;
}

// What the disk or the folder refused follows the download to every address; bytes that are not the release's
// (Checksum, Size, Damaged) are that copy's, as a forged descriptor is.
bool downloadGoesElsewhere(const DownloadStep &step)
{
    using Failure = DownloadStep::Failure;
    switch (step.failure) {
    case Failure::Network:
        return isAddressTrouble(step.network);
    case Failure::NotFound:
    case Failure::Stalled:
    case Failure::TooSlow:
    case Failure::Checksum:
    case Failure::Size:
    case Failure::Damaged:
        return true;
    default:
        return false;
    }
}

// An HTML page, a plain "[General]" section, a miscased key: anything that offers no version.
bool isDescriptor(const UpdateSite::Descriptor &descriptor)
{
    return descriptor.miscasedKey.isEmpty() && !descriptor.newVersion.isEmpty();
}

} // namespace

UpdateFlow::UpdateFlow(const QString &modFolder, bool folderHeld, QObject *parent)
    : QObject(parent)
    , modFolder(modFolder)
    , folderHeld(folderHeld)
{
    registerEventTypes();
}

UpdateFlow::~UpdateFlow()
{
    // What a step reports while it goes must not start another.
    for (QObject *step : std::initializer_list<QObject *>{installer, repairDownload, filesCheck, packageDownload,
                                                          offeredFiles, descriptorCheck})
        if (step)
            step->disconnect(this);
    // The installer goes first: it stops the archiver, or lets a switch under way finish, so the mod
    // is whole. The downloads keep what arrived, for the next start to resume; the managers go last,
    // after every reply's owner.
    delete installer;
    delete repairDownload;
    delete filesCheck;
    delete packageDownload;
    delete offeredFiles;
    delete descriptorCheck;
    delete downloadNetwork;
    delete searchNetwork;
}

UpdateFlow::Opening UpdateFlow::open()
{
    Opening opening;
    // Before anything reads the folder: it may hold half of an interrupted install.
    if (folderHeld) {
        FileSwitch interrupted(modFolder);
        opening.recovery = interrupted.recover();
        opening.recoveryReason = interrupted.errorString();
    }
    searchNetwork = createManager(nullptr);
    downloadNetwork = createManager(nullptr);
    descriptorCheck = new DescriptorCheck(searchNetwork, path(UpdateFiles::descriptor));
    offeredFiles = new OfferedFiles(searchNetwork, modFolder);
    packageDownload = new PackageDownload(downloadNetwork, modFolder);
    filesCheck = new InstalledFilesCheck(modFolder);
    repairDownload = new RepairDownload(downloadNetwork, modFolder);
    opening.settings = readSettings();
    opening.current = settings;
    opening.keyMalformed = !publicKey.isEmpty() && !ReleaseSignature::isPublicKey(publicKey);
    installer = new StagedInstall(modFolder);
    if (folderHeld) {
        // What killed runs left behind: unpacked files, backups, temporary downloads.
        installer->removeLeftovers();
        ReplySaver::removeLeftovers(modFolder);
        // A repair fetched for the version installed before a manual update would put its files back.
        RepairFolder::discardUnlessFor(modFolder, settings.version);
        discardLeftoverDownloadUnless(
            [this](const QString &release) { return mayStillBeOffered(release, settings.version); });
    }

    connect(installer, &StagedInstall::finished, this, &UpdateFlow::onInstallFinished);
    connect(descriptorCheck, &DescriptorCheck::checked, this, &UpdateFlow::onDescriptorChecked);
    connect(descriptorCheck, &DescriptorCheck::listFetched, this, &UpdateFlow::onFilesListFetched);
    connect(descriptorCheck, &DescriptorCheck::retrying, this, &UpdateFlow::checkRetrying);
    connect(offeredFiles, &OfferedFiles::finished, this, &UpdateFlow::publish);
    connect(packageDownload, &PackageDownload::progress, this, &UpdateFlow::progress);
    connect(packageDownload, &PackageDownload::decided, this, &UpdateFlow::onDownloadStep);
    connect(filesCheck, &InstalledFilesCheck::progress, this, &UpdateFlow::filesCheckProgress);
    connect(filesCheck, &InstalledFilesCheck::finished, this, &UpdateFlow::onFilesChecked);
    connect(repairDownload, &RepairDownload::progress, this, &UpdateFlow::progress);
    connect(repairDownload, &RepairDownload::decided, this, &UpdateFlow::onDownloadStep);
    connect(repairDownload, &RepairDownload::rangesRefused, this, &UpdateFlow::onRangesRefused);
    return opening;
}

QString UpdateFlow::path(const QString &fileName) const
{
    return QDir(modFolder).filePath(fileName);
}

ModSettings UpdateFlow::readSettings()
{
    const ModSettings read = ModSettings::read(path(UpdateFiles::settings));
    publicKey = read.publicKey;
    settings = {read.modName, read.version, read.url, read.timeoutSeconds(), !read.publicKey.isEmpty()};
    searchAddresses = SiteAddresses(read.url, read.usableMirrors());
    downloadAddresses = searchAddresses;
    // Optional; a short one lets tests see a stall without waiting half a minute.
    const int timeoutMs = settings.timeoutSeconds * 1000;
    descriptorCheck->setTimeout(timeoutMs);
    offeredFiles->setTimeout(timeoutMs);
    packageDownload->setTimeout(timeoutMs);
    repairDownload->setTimeout(timeoutMs);
    // A signed mod's window repeats nothing a server wrote: anyone on the way could have written it.
    const ServerAnswer::Quoting quoting = publicKey.isEmpty() ? ServerAnswer::Quoting::Bounded
                                                              : ServerAnswer::Quoting::OwnWords;
    descriptorCheck->setQuoting(quoting);
    offeredFiles->setQuoting(quoting);
    packageDownload->setQuoting(quoting);
    repairDownload->setQuoting(quoting);
    emit settingsRead(settings);
    return read;
}

UpdateFlow::State UpdateFlow::state() const
{
    State state;
    state.requestsTaken = requestsTaken;
    state.checking = checksUnderWay > 0;
    state.checkingFiles = descriptorCheck->isFetchingList() || filesCheck->isRunning();
    state.offered = downloadOffered;
    state.packageReady = packageReady();
    state.fetchingOfferedFiles = offeredFiles->isRunning();
    state.downloading = packageDownload->isRunning() || repairDownload->isRunning();
    state.installing = installer->isRunning();
    if (state.installing)
        state.stage = Stage::Installing;
    else if (state.downloading)
        state.stage = Stage::Downloading;
    else if (state.checkingFiles)
        state.stage = Stage::CheckingFiles;
    else if (state.checking)
        state.stage = Stage::Checking;
    else if (state.packageReady)
        state.stage = Stage::Downloaded;
    else if (state.offered)
        state.stage = Stage::Offered;
    return state;
}

void UpdateFlow::publish()
{
    emit stateChanged(state());
}

void UpdateFlow::refuse(Refusal::Kind kind, const UpdateSite::Descriptor &descriptor,
                        const QDateTime &installedPublished)
{
    emit refused({kind, descriptor, installedPublished});
}

void UpdateFlow::search()
{
    ++requestsTaken;
    // A folder another window holds is left to it.
    if (!folderHeld) {
        publish();
        return;
    }
    // What an earlier check offered no longer counts: Download and Install act on this one's answer.
    downloadOffered = false;
    repairByRanges = false;
    // A broken key must not quietly turn into taking unsigned updates.
    if (!publicKey.isEmpty() && !ReleaseSignature::isPublicKey(publicKey))
        refuse(Refusal::Kind::MalformedKey);
    // An address said at start to be unusable is not asked: the request could only fail, or reach another server.
    else if (ModSettings::urlProblem(settings.url))
        refuse(Refusal::Kind::UnusableUrl);
    else {
        searchAddresses.restart();
        ++checksUnderWay;
        descriptorCheck->start(UpdateSite::descriptorUrl(searchAddresses.current(), settings.version));
    }
    publish();
}

bool UpdateFlow::searchElsewhere(Failover failover)
{
    // A check that began before this one's ended is not steered by it: the newer Search asks its own addresses.
    const bool listFetch = failover.kind == Failover::Kind::List;
    if ((!listFetch && checksUnderWay > 0) || !searchAddresses.moveOn())
        return false;
    failover.nextAddress = searchAddresses.current();
    emit failedOver(failover);
    if (listFetch) {
        descriptorCheck->fetchList(UpdateSite::filesManifestUrl(searchAddresses.current(), settings.version),
                                   path(UpdateFiles::filesManifest), installedOffer.filesSize);
    } else {
        ++checksUnderWay;
        descriptorCheck->start(UpdateSite::descriptorUrl(searchAddresses.current(), settings.version));
    }
    publish();
    return true;
}

void UpdateFlow::onDescriptorChecked(const SaveResult &saved, const UpdateSite::Descriptor &descriptor)
{
    --checksUnderWay;
    // A failed check goes on at the next address, or at the last says so and stops: an older descriptor on disk
    // says nothing about the server now.
    if (!saved.ok()) {
        Failover failover;
        failover.kind = Failover::Kind::Check;
        failover.failedAddress = searchAddresses.current();
        failover.saved = saved;
        if (!checkGoesElsewhere(saved) || !searchElsewhere(failover)) {
            emit checkFailed({saved});
            publish();
        }
        return;
    }
    std::optional<Refusal::Kind> refusal;
    if (!isDescriptor(descriptor))
        refusal = Refusal::Kind::NotDescriptor;
    else
        refusal = signatureRefusal(descriptor);
    if (refusal) {
        // Not a descriptor, or not the author's: nothing of it is kept or shown.
        QFile::remove(path(UpdateFiles::descriptor));
        refuseOrSearchElsewhere(*refusal, descriptor);
        publish();
        return;
    }

    const int installed = UpdateSite::versionNumber(settings.version);
    const int offered = UpdateSite::versionNumber(descriptor.newVersion);
    if (installed < offered)
        acceptOffer(descriptor);
    else if (installed == offered)
        reportNoUpdate(descriptor);
    else
        // Signed or not, an older release is never what this folder's descriptor offers.
        refuseOrSearchElsewhere(Refusal::Kind::OlderVersion, descriptor);
    publish();
}

void UpdateFlow::refuseOrSearchElsewhere(Refusal::Kind kind, const UpdateSite::Descriptor &descriptor,
                                         const QDateTime &installedPublished)
{
    // A mirror can withhold the author's release, never forge nor replay one: another copy may answer as the author
    // wrote. A key that is no key is the player's own settings.ini, which no copy mends.
    Failover failover;
    failover.kind = Failover::Kind::Refused;
    failover.failedAddress = searchAddresses.current();
    failover.refusal = {kind, descriptor, installedPublished};
    if (kind == Refusal::Kind::MalformedKey || !searchElsewhere(failover))
        refuse(kind, descriptor, installedPublished);
}

void UpdateFlow::noteAnswer()
{
    if (!searchAddresses.atUrl())
        emit searchAnsweredBy(searchAddresses.current());
}

std::optional<UpdateFlow::Refusal::Kind> UpdateFlow::signatureRefusal(const UpdateSite::Descriptor &descriptor) const
{
    if (publicKey.isEmpty())
        return std::nullopt;
    if (!ReleaseSignature::isPublicKey(publicKey))
        return Refusal::Kind::MalformedKey;
    if (descriptor.signature.isEmpty())
        return Refusal::Kind::Unsigned;
    // The patch is signed for this very installed version.
    if (!descriptor.unverifiedSignatures(publicKey, settings.modName, settings.version).isEmpty()) {
        // The author's release for a name the player's settings.ini does not give: that name is what is wrong.
        if (!descriptor.modName.isEmpty() && descriptor.modName != settings.modName
            && descriptor.unverifiedSignatures(publicKey, descriptor.modName, settings.version).isEmpty())
            return Refusal::Kind::ModNameDiffers;
        return Refusal::Kind::SignatureMismatch;
    }
    return std::nullopt;
}

void UpdateFlow::acceptOffer(const UpdateSite::Descriptor &descriptor)
{
    // A patch that failed for another version says nothing about this one's.
    if (descriptor.newVersion != offer.newVersion)
        fullPackageNeeded = false;
    noteAnswer();
    offer = descriptor;
    downloadOffered = true;
    offeredFiles->start(searchAddresses.fromCurrent(), descriptor, settings.modName, publicKey);
    // What a cut-off download of another release left could never be resumed.
    const QStringList resumable{offeredPackage().release(), offer.newVersion};
    discardLeftoverDownloadUnless([&resumable](const QString &release) { return resumable.contains(release); });
    emit offered({descriptor, offeredPackage().isPatch(), packageReady()});
}

void UpdateFlow::reportNoUpdate(const UpdateSite::Descriptor &descriptor)
{
    // On a signed site every descriptor the tool writes carries a signed time: one without is older still.
    const InstalledRelease installedRelease = InstalledRelease::read(modFolder, settings.version);
    const QDateTime answered = descriptor.publicationTime();
    if (installedRelease.published.isValid()
        && (answered.isValid() ? answered < installedRelease.published : !publicKey.isEmpty())) {
        refuseOrSearchElsewhere(Refusal::Kind::Stale, descriptor, installedRelease.published);
        return;
    }
    noteAnswer();
    // Only the full package of the installed version may still be fetched, to repair it.
    discardLeftoverDownloadUnless([this](const QString &release) { return release == settings.version; });
    // Nothing newer: with the version's list of files, the installed mod is checked against it.
    if (!descriptor.offersFiles()) {
        // Without a list, no repair can be offered: files fetched for an earlier one are of no use.
        if (!repairDownload->isRunning())
            RepairFolder::discard(modFolder);
        emit noUpdate();
        return;
    }
    installedOffer = descriptor;
    descriptorCheck->fetchList(UpdateSite::filesManifestUrl(searchAddresses.current(), settings.version),
                               path(UpdateFiles::filesManifest), descriptor.filesSize);
}

void UpdateFlow::discardLeftoverDownloadUnless(const std::function<bool(const QString &release)> &resumable)
{
    if (!packageDownload->isRunning() && !resumable(PackageDownload::leftoverRelease(modFolder)))
        PackageDownload::discardLeftover(modFolder);
}

void UpdateFlow::onFilesListFetched(const SaveResult &saved)
{
    FileManifest manifest;
    std::optional<ListProblem> problem;
    // The list's own reasons: the check's lines speak of version.ini.
    if (saved.failure == SaveResult::Failure::TooLarge)
        problem = ListProblem{ListProblem::Kind::Unreadable, FileManifest::wrongSizeOrDigest()};
    else if (!saved.ok())
        problem = ListProblem{ListProblem::Kind::Transfer, saved.reason};
    else if (!manifest.readFile(path(UpdateFiles::filesManifest), installedOffer.filesSha256, installedOffer.filesSize))
        problem = ListProblem{ListProblem::Kind::Unreadable, manifest.errorString()};
    else if (manifest.version != settings.version
             || (!installedOffer.sha256.isEmpty() && manifest.packageSha256 != installedOffer.sha256))
        problem = ListProblem{ListProblem::Kind::OtherVersion, QString()};
    QFile::remove(path(UpdateFiles::filesManifest));
    if (problem) {
        // The list is checked against the verified descriptor's digest: whichever copy gives it whole is as good.
        Failover failover;
        failover.kind = Failover::Kind::List;
        failover.failedAddress = searchAddresses.current();
        failover.list = *problem;
        if (!searchElsewhere(failover)) {
            emit filesListRefused(*problem);
            publish();
        }
        return;
    }
    installedFiles = manifest;
    // What the installed release brought of the player's files, for the install of the next one.
    PlayerFiles::remember(modFolder, manifest);
    filesCheck->start(manifest);
    publish();
}

void UpdateFlow::onFilesChecked()
{
    damagedFiles = filesCheck->damagedFiles();
    // A repair download under way writes there; the switch reads its files again before they go in.
    const bool repairFolderFree = !repairDownload->isRunning();
    if (damagedFiles.isEmpty()) {
        // Nothing to repair: what an earlier repair fetched is of no use any more.
        if (repairFolderFree)
            RepairFolder::discard(modFolder);
        emit noUpdate();
        publish();
        return;
    }
    offer = installedOffer;
    downloadOffered = true;
    // Files fetched for another list, or for damage since mended, must not go in with these.
    if (repairFolderFree)
        RepairFolder::keepOnly(modFolder, settings.version, installedOffer.filesSha256, damagedFiles);
    // An entry that is neither stored nor deflated comes only with the whole package, and so do ranges
    // that would cost more than it.
    repairByRanges = RepairDownload::worthRanges(damagedFiles, installedFiles.packageSize);
    Damage damage;
    for (const FileManifest::File &file : std::as_const(damagedFiles))
        damage.paths << file.path;
    damage.repairBytes = repairByRanges ? RepairDownload::bytesToFetch(damagedFiles) : installedFiles.packageSize;
    damage.alreadyDownloaded = packageReady();
    emit filesDamaged(damage);
    publish();
}

void UpdateFlow::onRangesRefused()
{
    emit rangesRefused();
    repairByRanges = false;
    download();
}

void UpdateFlow::download()
{
    ++requestsTaken;
    if (!downloadOffered || !folderHeld) {
        publish();
        return;
    }
    // The same package again would only be fetched again.
    if (packageReady()) {
        emit alreadyDownloaded();
        publish();
        return;
    }

    emit downloadStarted();
    // The package on disk is about to be replaced: nothing to install until this one is in.
    downloaded = OfferedPackage();
    downloading = offeredPackage();
    if (downloading.repair) {
        // Stamped for this list: a later check tells files fetched for a replaced list apart. A check
        // during the download under way may have found other damage, which it left alone.
        QString stampError;
        if (!RepairFolder::prepare(modFolder, settings.version, offer.filesSha256, damagedFiles, &stampError)) {
            DownloadReport report;
            report.step.failure = DownloadStep::Failure::Write;
            report.step.reason = stampError;
            report.repair = true;
            emit downloadStep(report);
            publish();
            return;
        }
        repairFileCount = damagedFiles.size();
    }
    // A Download pressed again while one runs leaves that one going, at the address it reached.
    if (!packageDownload->isRunning() && !repairDownload->isRunning())
        downloadAddresses.restart();
    startDownload();
    publish();
}

void UpdateFlow::startDownload()
{
    const QString base = downloadAddresses.current();
    if (downloading.repair) {
        repairDownload->start(UpdateSite::packageUrl(base, offer.newVersion), installedFiles.packageSize, damagedFiles);
        return;
    }
    // On another address the same release resumes its update.zip.part where the download allows it, or starts over.
    const DownloadStep step = downloading.isPatch()
                                  ? packageDownload->start(UpdateSite::patchUrl(base, offer.newVersion, offer.patch),
                                                           downloading.release(), offer.patchSha256, offer.patchSize)
                                  : packageDownload->start(UpdateSite::packageUrl(base, offer.newVersion),
                                                           downloading.release(), offer.sha256, offer.packageSize);
    if (step.kind == DownloadStep::Kind::Failed)
        emit downloadStep({step, false, 0, false, QString()});
}

bool UpdateFlow::downloadElsewhere(const DownloadStep &step)
{
    // Only while this package is still what is offered: a newer check may have offered another.
    if (!downloadGoesElsewhere(step) || !(downloading == offeredPackage()))
        return false;
    Failover failover;
    failover.kind = Failover::Kind::Transfer;
    failover.failedAddress = downloadAddresses.current();
    failover.step = step;
    if (!downloadAddresses.moveOn())
        return false;
    failover.nextAddress = downloadAddresses.current();
    emit failedOver(failover);
    startDownload();
    publish();
    return true;
}

void UpdateFlow::onDownloadStep(const DownloadStep &step)
{
    if (step.kind == DownloadStep::Kind::Failed && downloadElsewhere(step))
        return;
    DownloadReport report{step, downloading.repair, repairFileCount, false, QString()};
    if (step.kind == DownloadStep::Kind::Completed) {
        if (!downloadAddresses.atUrl())
            report.answeredBy = downloadAddresses.current();
        downloaded = downloading;
    }
    // Only while this package is still what is offered: a newer check may have offered another.
    else if (step.kind == DownloadStep::Kind::Failed)
        report.fullPackageFollows = downloading.isPatch() && downloading == offeredPackage()
                                    && isUnusablePatch(step.failure);
    emit downloadStep(report);
    if (report.fullPackageFollows)
        fallBackToFullPackage();
    else if (step.kind != DownloadStep::Kind::Retrying)
        publish();
}

void UpdateFlow::install()
{
    ++requestsTaken;
    // A package deleted meanwhile is not checked for here: the install says it is missing.
    if (!downloadOffered || !folderHeld || !(downloaded == offeredPackage())) {
        publish();
        return;
    }
    // In the background, one at a time. The offer that named the package says which version it must install.
    installing = downloaded;
    installingPublished = offer.publicationTime();
    if (installing.repair) {
        installer->startRepair(damagedFiles);
    } else {
        // The release's own note, then those of the releases this player skipped, newest first.
        installingNotes = offer.earlierReleaseNotes();
        const QString note = offer.releaseNote();
        if (!note.isEmpty())
            installingNotes.prepend({offer.newVersion, note});
        // Every path leaves the player's own files as they are: a repair through the full package by the
        // installed version's list, an update by the offered one's.
        const FileManifest *releaseList = installing.version == installedFiles.version
                                              ? &installedFiles
                                              : offeredFiles->manifestFor(installing.version);
        installer->start(installing.version, installing.isPatch() ? settings.version : QString(),
                         PlayerFiles::forInstall(modFolder, settings.version, releaseList));
    }
    publish();
}

void UpdateFlow::onInstallFinished(const InstallOutcome &outcome)
{
    InstallReport report;
    report.outcome = outcome;
    report.repair = installing.repair;
    if (outcome.kind != InstallOutcome::Kind::Installed) {
        report.fullPackageFollows = installing.isPatch() && isPatchProblem(outcome.kind);
        // The repair's files were not the list's and are gone: Download fetches them again.
        if (outcome.kind == InstallOutcome::Kind::RepairMismatch)
            downloaded = OfferedPackage();
        emit installFinished(report);
        if (report.fullPackageFollows)
            fallBackToFullPackage();
        else
            publish();
        return;
    }
    if (installing.repair) {
        // The switch read the repaired files just before they went in: the next check need not read them.
        InstalledFilesCheck::remember(modFolder, outcome.repaired);
        // settings.ini may have been among them.
        readSettings();
        repairByRanges = false;
    } else {
        // The install replaced files: the next check reads them all, and an unfinished repair is of no use.
        QFile::remove(path(UpdateFiles::checkCache));
        QDir(path(UpdateFiles::repair)).removeRecursively();
        // The new settings.ini holds for everything that follows: a release may move the site or change the key.
        readSettings();
        // Later answers older than this offer are named as stale; without a time there is nothing to compare.
        const InstalledRelease installedRelease{settings.version, installingPublished};
        if (installingPublished.isValid())
            installedRelease.write(modFolder);
        else
            QFile::remove(path(UpdateFiles::installedRelease));
        fullPackageNeeded = false;
        report.notes = installingNotes;
    }
    report.version = settings.version;
    // The package and its descriptor are gone: what comes next starts with a new check.
    downloaded = OfferedPackage();
    downloadOffered = false;
    emit installFinished(report);
    publish();
}

void UpdateFlow::fallBackToFullPackage()
{
    // Once: the full package is not a patch, so its failures are reported as they are.
    fullPackageNeeded = true;
    download();
}

OfferedPackage UpdateFlow::offeredPackage() const
{
    if (repairByRanges)
        return {offer.newVersion, QString(), true, offer.filesSha256};
    // The patch for the installed version, when the site has one: only what changed.
    if (offer.offersPatch() && !fullPackageNeeded)
        return {offer.newVersion, offer.patch, false, offer.patchSha256};
    return {offer.newVersion, QString(), false, offer.sha256};
}

bool UpdateFlow::packageReady() const
{
    if (!downloadOffered || !(downloaded == offeredPackage()))
        return false;
    return repairByRanges ? RepairDownload::holds(modFolder, damagedFiles) : QFile::exists(path(UpdateFiles::package));
}
