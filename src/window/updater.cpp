#include "updater.h"

#include "descriptorcheck.h"
#include "fileswitch.h"
#include "installedfilescheck.h"
#include "installedrelease.h"
#include "modsettings.h"
#include "offeredfiles.h"
#include "packagedownload.h"
#include "playerfiles.h"
#include "releasesignature.h"
#include "repairdownload.h"
#include "repairfolder.h"
#include "replysaver.h"
#include "serveranswer.h"
#include "stagedinstall.h"
#include "updatefiles.h"
#include "updaterform.h"
#include "windowtexts.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>

namespace {

// Lets the reply pointer travel through queued signal arguments.
const int replyMetaType = qRegisterMetaType<QNetworkReply *>("QNetworkReply*");

QNetworkAccessManager *createManager()
{
    auto *manager = new QNetworkAccessManager;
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

// Whether a package download left for release (Package::release()) can still be offered where installedVersion
// is installed: a newer version's, or the installed one's full package, which a repair may fetch.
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

} // namespace

Updater::Updater(QWidget *parent)
    : QWidget(parent)
    , modName()
    , version()
    , url()
    , ui(new UpdaterForm)
    , folderLock(QDir::currentPath())
{
    Q_UNUSED(replyMetaType);
    ui->setupUi(this);
    // Taken first: another window's switch under way looks just like an interrupted one.
    folderState = folderLock.take();
    // Before anything reads the folder: it may hold half of an interrupted install.
    if (folderLock.isHeld())
        recoverInterruptedInstall();

    searchManager = createManager();
    downloadManager = createManager();
    descriptorCheck = new DescriptorCheck(searchManager);
    offeredFiles = new OfferedFiles(searchManager);
    packageDownload = new PackageDownload(downloadManager, QDir::currentPath());
    filesCheck = new InstalledFilesCheck(QDir::currentPath());
    repairDownload = new RepairDownload(downloadManager, QDir::currentPath());
    const ModSettings checked = readSettings();
    installer = new StagedInstall(QDir::currentPath());
    if (folderLock.isHeld()) {
        // What killed runs left behind: unpacked files, backups, temporary downloads.
        installer->removeLeftovers();
        ReplySaver::removeLeftovers(QDir::currentPath());
        // A repair fetched for the version installed before a manual update would put its files back.
        RepairFolder::discardUnlessFor(QDir::currentPath(), version);
        if (!mayStillBeOffered(PackageDownload::leftoverRelease(QDir::currentPath()), version))
            PackageDownload::discardLeftover(QDir::currentPath());
    }
    aboutBox = new QMessageBox;

    updateButtons();

    appendLog(WindowTexts::modLine(modName));
    appendLog(WindowTexts::versionLine(version));
    if (!publicKey.isEmpty() && !ReleaseSignature::isPublicKey(publicKey))
        appendLog(WindowTexts::malformedKey());
    for (const QString &line : WindowTexts::settingsProblems(checked))
        appendLog(line);
    const QString lockProblem = WindowTexts::folderLockProblem(folderState, folderLock.nativePath());
    if (!lockProblem.isEmpty())
        appendLog(lockProblem);

    connect(ui->btnSearch, SIGNAL(clicked()), this, SLOT(Search()));
    connect(ui->btnDownload, SIGNAL(clicked()), this, SLOT(Download()));
    connect(ui->btnInstall, SIGNAL(clicked()), this, SLOT(Install()));
    connect(ui->btnAbout, SIGNAL(clicked()), this, SLOT(About()));
    connect(installer, SIGNAL(finished(InstallOutcome)), this, SLOT(onInstallFinished(InstallOutcome)));
    connect(descriptorCheck, SIGNAL(checked(SaveResult, UpdateSite::Descriptor)), this,
            SLOT(onDescriptorChecked(SaveResult, UpdateSite::Descriptor)));
    connect(descriptorCheck, SIGNAL(listFetched(SaveResult)), this, SLOT(onFilesListFetched(SaveResult)));
    connect(offeredFiles, SIGNAL(finished()), this, SLOT(onOfferedFilesFetched()));
    connect(packageDownload, SIGNAL(progress(qint64, qint64)), this, SLOT(onProgress(qint64, qint64)));
    connect(packageDownload, SIGNAL(decided(DownloadStep)), this, SLOT(onDownloadStep(DownloadStep)));
    connect(filesCheck, SIGNAL(progress(qint64, qint64)), this, SLOT(onFilesCheckProgress(qint64, qint64)));
    connect(filesCheck, SIGNAL(finished()), this, SLOT(onFilesChecked()));
    connect(repairDownload, SIGNAL(progress(qint64, qint64)), this, SLOT(onProgress(qint64, qint64)));
    connect(repairDownload, SIGNAL(decided(DownloadStep)), this, SLOT(onDownloadStep(DownloadStep)));
    connect(repairDownload, SIGNAL(rangesRefused()), this, SLOT(onRangesRefused()));
}

Updater::~Updater()
{
    // Transfers cut short below end through the managers: nothing of the window may answer them.
    searchManager->disconnect(this);
    downloadManager->disconnect(this);
    delete ui;
    // Closing the window mid-install leaves the mod whole: the installer stops
    // the archiver, or lets a switch under way finish, before it goes.
    installer->disconnect(this);
    delete installer;
    delete aboutBox;
    // A download under way keeps what arrived, for the next start to resume.
    delete repairDownload;
    delete filesCheck;
    delete packageDownload;
    delete offeredFiles;
    delete descriptorCheck;
    delete downloadManager;
    delete searchManager;
}

ModSettings Updater::readSettings()
{
    const ModSettings settings = ModSettings::read(UpdateFiles::settings);
    modName = settings.modName;
    version = settings.version;
    url = settings.url;
    publicKey = settings.publicKey;
    // Optional; a short one lets tests see a stall without waiting half a minute.
    transferTimeoutMs = settings.timeoutSeconds() * 1000;
    descriptorCheck->setTimeout(transferTimeoutMs);
    offeredFiles->setTimeout(transferTimeoutMs);
    packageDownload->setTimeout(transferTimeoutMs);
    repairDownload->setTimeout(transferTimeoutMs);
    // A signed mod's window repeats nothing a server wrote: anyone on the way could have written it.
    const ServerAnswer::Quoting quoting = publicKey.isEmpty() ? ServerAnswer::Quoting::Bounded
                                                              : ServerAnswer::Quoting::OwnWords;
    descriptorCheck->setQuoting(quoting);
    offeredFiles->setQuoting(quoting);
    packageDownload->setQuoting(quoting);
    repairDownload->setQuoting(quoting);
    return settings;
}

QString Updater::getModName() const
{
    return modName;
}

QString Updater::titleFor(const QString &modName)
{
    return modName + QStringLiteral(" Updater");
}

void Updater::About()
{
    aboutBox->setTextFormat(Qt::RichText);
    aboutBox->setText(WindowTexts::about());
    aboutBox->exec();
}

void Updater::updateButtons()
{
    const bool installing = installer->isRunning();
    const bool downloading = packageDownload->isRunning() || repairDownload->isRunning();
    // A window kept out of its folder changes nothing there; Download and Install follow a Search. Outside a
    // mod folder Search only says where to start the updater.
    ui->btnSearch->setEnabled((folderLock.isHeld() || folderState == FolderLock::State::NotModFolder) && !installing
                              && !descriptorCheck->isFetchingList() && !filesCheck->isRunning());
    ui->btnDownload->setEnabled(downloadOffered && !installing && !downloading);
    // Until the offered version's list is in, the install would not know the player's files.
    ui->btnInstall->setEnabled(packageReady() && !installing && !downloading && !offeredFiles->isRunning());
}

Updater::Package Updater::offeredPackage() const
{
    if (repairByRanges)
        return {offer.newVersion, QString(), true, offer.filesSha256};
    // The patch for the installed version, when the site has one: only what changed.
    if (offer.offersPatch() && !fullPackageNeeded)
        return {offer.newVersion, offer.patch, false, offer.patchSha256};
    return {offer.newVersion, QString(), false, offer.sha256};
}

bool Updater::packageReady() const
{
    if (!downloadOffered || !(downloaded == offeredPackage()))
        return false;
    return repairByRanges ? RepairDownload::holds(QDir::currentPath(), damagedFiles)
                          : QFile::exists(UpdateFiles::package);
}

void Updater::appendLog(const QString &text)
{
    progressLineLast = false;
    // Always plain text: a size text or mod name holding "<" must show as written.
    QTextCursor cursor = ui->textLog->textCursor();
    cursor.movePosition(QTextCursor::End);
    if (!ui->textLog->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
    ui->textLog->setTextCursor(cursor); // keeps the newest line in view
}

void Updater::showReport(const QString &text)
{
    progressLineLast = false;
    ui->textLog->setPlainText(text);
    ui->textLog->moveCursor(QTextCursor::End);
}

void Updater::Search()
{
    // No mod here: its settings, and any address, are not there to be asked.
    if (folderState == FolderLock::State::NotModFolder) {
        appendLog(WindowTexts::notModFolder());
        return;
    }
    // What an earlier check offered no longer counts: Download and Install act on this one's answer.
    downloadOffered = false;
    repairByRanges = false;
    updateButtons();
    // A broken key must not quietly turn into taking unsigned updates.
    if (!publicKey.isEmpty() && !ReleaseSignature::isPublicKey(publicKey)) {
        appendLog(WindowTexts::malformedKey());
        return;
    }
    // An address said at start to be unusable is not asked: the request could only fail, or reach another server.
    const QString urlProblem = WindowTexts::unusableUrl(url);
    if (!urlProblem.isEmpty()) {
        appendLog(urlProblem);
        return;
    }
    connect(searchManager, SIGNAL(finished(QNetworkReply *)), this, SLOT(onSearchResult(QNetworkReply *)),
            Qt::UniqueConnection);
    descriptorCheck->start(UpdateSite::descriptorUrl(url, version));
}

void Updater::onSearchResult(QNetworkReply *replyS)
{
    Q_UNUSED(replyS);
}

void Updater::onDescriptorChecked(const SaveResult &saved, const UpdateSite::Descriptor &descriptor)
{
    // A failed check says so and stops: an older descriptor on disk says nothing about the server now.
    if (!saved.ok()) {
        appendLog(WindowTexts::checkFailure(saved, version, transferTimeoutMs / 1000));
        return;
    }

    QString refusal = WindowTexts::descriptorRefusal(descriptor);
    if (refusal.isEmpty())
        refusal = signatureRefusal(descriptor);
    if (!refusal.isEmpty()) {
        // Not a descriptor, or not the author's: nothing of it is kept or shown.
        QFile::remove(UpdateFiles::descriptor);
        appendLog(refusal);
        return;
    }

    const int installed = UpdateSite::versionNumber(version);
    const int offered = UpdateSite::versionNumber(descriptor.newVersion);
    if (installed < offered)
        acceptOffer(descriptor);
    else if (installed == offered)
        reportNoUpdate(descriptor);
    else
        // Signed or not, an older release is never what this folder's descriptor offers.
        appendLog(WindowTexts::olderVersionOffered(descriptor.newVersion, version));
}

void Updater::acceptOffer(const UpdateSite::Descriptor &descriptor)
{
    // A patch that failed for another version says nothing about this one's.
    if (descriptor.newVersion != offer.newVersion)
        fullPackageNeeded = false;
    offer = descriptor;
    downloadOffered = true;
    offeredFiles->start(url, descriptor, modName, publicKey);
    // What a cut-off download of another release left could never be resumed.
    keepLeftoverDownloadOnlyOf({offeredPackage().release(), offer.newVersion});
    ui->textLog->clear();
    // On a signed site only signed figures are shown: Size is free text anyone on the way could write.
    for (const QString &line :
         WindowTexts::newVersionOffered(descriptor, offeredPackage().isPatch(), !publicKey.isEmpty()))
        appendLog(line);
    if (packageReady())
        appendLog(WindowTexts::packageAlreadyDownloaded());
    updateButtons();
}

void Updater::reportNoUpdate(const UpdateSite::Descriptor &descriptor)
{
    // On a signed site every descriptor the tool writes carries a signed time: one without is older still.
    const InstalledRelease installedRelease = InstalledRelease::read(QDir::currentPath(), version);
    const QDateTime answered = descriptor.publicationTime();
    if (installedRelease.published.isValid()
        && (answered.isValid() ? answered < installedRelease.published : !publicKey.isEmpty())) {
        appendLog(WindowTexts::staleAnswer(answered, installedRelease.published));
        return;
    }
    // Only the full package of the installed version may still be fetched, to repair it.
    keepLeftoverDownloadOnlyOf({version});
    // Nothing newer: with the version's list of files, the installed mod is checked against it.
    if (!descriptor.offersFiles()) {
        // Without a list, no repair can be offered: files fetched for an earlier one are of no use.
        if (!repairDownload->isRunning())
            RepairFolder::discard(QDir::currentPath());
        ui->textLog->clear();
        appendLog(WindowTexts::noUpdates());
        return;
    }
    installedOffer = descriptor;
    descriptorCheck->fetchList(UpdateSite::filesManifestUrl(url, version), UpdateFiles::filesManifest,
                               descriptor.filesSize);
    updateButtons();
}

void Updater::keepLeftoverDownloadOnlyOf(const QStringList &releases)
{
    if (!packageDownload->isRunning() && !releases.contains(PackageDownload::leftoverRelease(QDir::currentPath())))
        PackageDownload::discardLeftover(QDir::currentPath());
}

void Updater::onFilesListFetched(const SaveResult &saved)
{
    FileManifest manifest;
    QString problem;
    // The list's own reasons: the check's lines speak of version.ini.
    if (saved.failure == SaveResult::Failure::TooLarge)
        problem = FileManifest::wrongSizeOrDigest();
    else if (!saved.ok())
        problem = saved.reason.isEmpty() ? QStringLiteral("the transfer failed") : saved.reason;
    else if (!manifest.readFile(UpdateFiles::filesManifest, installedOffer.filesSha256, installedOffer.filesSize))
        problem = manifest.errorString();
    else if (manifest.version != version
             || (!installedOffer.sha256.isEmpty() && manifest.packageSha256 != installedOffer.sha256))
        problem = QStringLiteral("another version's list");
    QFile::remove(UpdateFiles::filesManifest);
    if (!problem.isEmpty()) {
        ui->textLog->clear();
        appendLog(WindowTexts::noUpdates());
        appendLog(WindowTexts::filesListProblem(problem));
        updateButtons();
        return;
    }
    installedFiles = manifest;
    // What the installed release brought of the player's files, for the install of the next one.
    PlayerFiles::remember(QDir::currentPath(), manifest);
    filesCheck->start(manifest);
    updateButtons();
}

void Updater::onOfferedFilesFetched()
{
    updateButtons();
}

void Updater::onFilesCheckProgress(qint64 checked, qint64 total)
{
    ui->textLog->clear();
    appendLog(WindowTexts::filesCheckProgress(checked, total));
}

void Updater::onFilesChecked()
{
    damagedFiles = filesCheck->damagedFiles();
    ui->textLog->clear();
    // A repair download under way writes there; the switch reads its files again before they go in.
    const bool repairFolderFree = !repairDownload->isRunning();
    if (damagedFiles.isEmpty()) {
        // Nothing to repair: what an earlier repair fetched is of no use any more.
        if (repairFolderFree)
            RepairFolder::discard(QDir::currentPath());
        appendLog(WindowTexts::noUpdates());
        updateButtons();
        return;
    }
    // An entry that is neither stored nor deflated comes only with the whole package, and so do ranges
    // that would cost more than it.
    offer = installedOffer;
    downloadOffered = true;
    // Files fetched for another list, or for damage since mended, must not go in with these.
    if (repairFolderFree)
        RepairFolder::keepOnly(QDir::currentPath(), version, installedOffer.filesSha256, damagedFiles);
    repairByRanges = RepairDownload::worthRanges(damagedFiles, installedFiles.packageSize);
    appendLog(WindowTexts::filesDamaged(damagedFiles.size(), repairByRanges ? RepairDownload::bytesToFetch(damagedFiles)
                                                                            : installedFiles.packageSize));
    QStringList damagedPaths;
    for (const FileManifest::File &file : std::as_const(damagedFiles))
        damagedPaths << file.path;
    for (const QString &line : WindowTexts::damagedFileNames(damagedPaths))
        appendLog(line);
    if (packageReady())
        appendLog(WindowTexts::packageAlreadyDownloaded());
    updateButtons();
}

void Updater::onRangesRefused()
{
    appendLog(WindowTexts::rangesRefused());
    repairByRanges = false;
    Download();
}

void Updater::Download()
{
    if (!downloadOffered)
        return;
    // The same package again would only be fetched again.
    if (packageReady()) {
        appendLog(WindowTexts::packageAlreadyDownloaded());
        updateButtons();
        return;
    }

    appendLog(WindowTexts::downloadStarted());
    // The package on disk is about to be replaced: nothing to install until this one is in.
    downloaded = Package();
    downloading = offeredPackage();
    if (downloading.repair) {
        // Stamped for this list: a later check tells files fetched for a replaced list apart. A check
        // during the download under way may have found other damage, which it left alone.
        QString stampError;
        if (!RepairFolder::prepare(QDir::currentPath(), version, offer.filesSha256, damagedFiles, &stampError)) {
            DownloadStep step;
            step.failure = DownloadStep::Failure::Write;
            step.reason = stampError;
            appendLog(WindowTexts::transferFailure(step, transferTimeoutMs / 1000));
            updateButtons();
            return;
        }
        repairFileCount = damagedFiles.size();
        repairDownload->start(UpdateSite::packageUrl(url, offer.newVersion), installedFiles.packageSize, damagedFiles);
        updateButtons();
        return;
    }
    connect(downloadManager, SIGNAL(finished(QNetworkReply *)), this, SLOT(onDownloadResult(QNetworkReply *)),
            Qt::UniqueConnection);
    const DownloadStep step = downloading.isPatch()
                                  ? packageDownload->start(UpdateSite::patchUrl(url, offer.newVersion, offer.patch),
                                                           downloading.release(), offer.patchSha256, offer.patchSize)
                                  : packageDownload->start(UpdateSite::packageUrl(url, offer.newVersion),
                                                           downloading.release(), offer.sha256, offer.packageSize);
    if (step.kind == DownloadStep::Kind::Failed)
        appendLog(WindowTexts::transferFailure(step, transferTimeoutMs / 1000));
    updateButtons();
}

QString Updater::signatureRefusal(const UpdateSite::Descriptor &descriptor) const
{
    if (publicKey.isEmpty())
        return QString();
    if (!ReleaseSignature::isPublicKey(publicKey))
        return WindowTexts::malformedKey();
    if (descriptor.signature.isEmpty())
        return WindowTexts::unsignedDescriptor();
    // The patch is signed for this very installed version.
    if (!descriptor.unverifiedSignatures(publicKey, modName, version).isEmpty()) {
        // The author's release for a name the player's settings.ini does not give: that name is what is wrong.
        if (!descriptor.modName.isEmpty() && descriptor.modName != modName
            && descriptor.unverifiedSignatures(publicKey, descriptor.modName, version).isEmpty())
            return WindowTexts::modNameDiffers(modName, descriptor.modName);
        return WindowTexts::signatureMismatch();
    }
    return QString();
}

void Updater::onProgress(qint64 receivedSize, qint64 totalSize)
{
    if (progressThrottle.admit(receivedSize, totalSize))
        showProgress(receivedSize, totalSize);
}

void Updater::showProgress(qint64 receivedSize, qint64 totalSize)
{
    // The progress line replaces only itself: the lines above it, such as why a patch gave way to the full
    // package, stay in view.
    if (progressLineLast) {
        QTextCursor cursor = ui->textLog->textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.select(QTextCursor::BlockUnderCursor);
        cursor.removeSelectedText();
    }
    appendLog(WindowTexts::progress(receivedSize, totalSize));
    progressLineLast = true;
}

void Updater::onDownloadResult(QNetworkReply *replyD)
{
    Q_UNUSED(replyD);
}

void Updater::onDownloadStep(const DownloadStep &step)
{
    // The last count always shows, however the reports were thinned out.
    qint64 received = 0;
    qint64 total = 0;
    if (progressThrottle.takePending(&received, &total))
        showProgress(received, total);
    switch (step.kind) {
    case DownloadStep::Kind::Retrying:
        appendLog(WindowTexts::retrying(step, transferTimeoutMs / 1000));
        return;
    case DownloadStep::Kind::Completed:
        for (const QString &line :
             downloading.repair ? WindowTexts::repairDownloaded(repairFileCount) : WindowTexts::downloadCompleted())
            appendLog(line);
        downloaded = downloading;
        break;
    default:
        // A failed download is not complete: there is nothing new to install.
        appendLog(WindowTexts::transferFailure(step, transferTimeoutMs / 1000));
        // Only while this package is still what is offered: a newer check may have offered another.
        if (downloading.isPatch() && downloading == offeredPackage() && isUnusablePatch(step.failure)) {
            appendLog(WindowTexts::patchUnavailable());
            fallBackToFullPackage();
            return;
        }
        break;
    }
    updateButtons();
}

void Updater::Install()
{
    // A package deleted meanwhile is not checked for here: the install says it is missing.
    if (!downloadOffered || !(downloaded == offeredPackage()))
        return;
    // In the background, one at a time; the window stays responsive. The offer that named the
    // package says which version it must install.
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
        installer->start(installing.version, installing.isPatch() ? version : QString(),
                         PlayerFiles::forInstall(QDir::currentPath(), version, releaseList));
    }
    updateButtons();
}

void Updater::onInstallFinished(const InstallOutcome &outcome)
{
    if (outcome.kind != InstallOutcome::Kind::Installed) {
        const bool fullPackageFollows = installing.isPatch() && isPatchProblem(outcome.kind);
        showReport(WindowTexts::installFailure(outcome, fullPackageFollows).join(QLatin1Char('\n')));
        // The repair's files were not the list's and are gone: Download fetches them again.
        if (outcome.kind == InstallOutcome::Kind::RepairMismatch)
            downloaded = Package();
        if (fullPackageFollows) {
            fallBackToFullPackage();
            return;
        }
        updateButtons();
        return;
    }
    if (installing.repair) {
        // The switch read the repaired files just before they went in: the next check need not read them.
        InstalledFilesCheck::remember(QDir::currentPath(), outcome.repaired);
        // settings.ini may have been among them.
        readSettings();
        showReport(WindowTexts::repaired(outcome.repaired.size()));
        downloaded = Package();
        downloadOffered = false;
        repairByRanges = false;
        updateButtons();
        return;
    }
    // The install replaced files: the next check reads them all, and an unfinished repair is of no use.
    QFile::remove(UpdateFiles::checkCache);
    QDir(UpdateFiles::repair).removeRecursively();
    // The new settings.ini holds for everything that follows: a release may move the site or change the key.
    readSettings();
    // Later answers older than this offer are named as stale; without a time there is nothing to compare.
    const InstalledRelease installedRelease{version, installingPublished};
    if (installingPublished.isValid())
        installedRelease.write(QDir::currentPath());
    else
        QFile::remove(UpdateFiles::installedRelease);
    showReport(WindowTexts::installed(outcome, version, installingNotes).join(QLatin1Char('\n')));
    // The package and its descriptor are gone: what comes next starts with a new check.
    downloaded = Package();
    fullPackageNeeded = false;
    downloadOffered = false;
    updateButtons();
}

void Updater::fallBackToFullPackage()
{
    // Once: the full package is not a patch, so its failures are reported as they are.
    fullPackageNeeded = true;
    Download();
}

void Updater::recoverInterruptedInstall()
{
    FileSwitch interrupted(QDir::currentPath());
    const FileSwitch::Recovery recovery = interrupted.recover();
    if (recovery != FileSwitch::Recovery::NothingToDo)
        appendLog(WindowTexts::recovery(recovery, interrupted.errorString()));
}
