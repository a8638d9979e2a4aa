#include "stagedinstall.h"

#include "archiverprogram.h"
#include "diskroom.h"
#include "releasecheck.h"
#include "repairedfiles.h"
#include "stageddeltas.h"
#include "updatefiles.h"
#include "windowsnames.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QThread>

#include <algorithm>
#include <memory>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// The listing of a large package is built on the window's thread and freed on the worker's;
// glibc keeps such memory for the thread that allocated it unless asked to hand it back.
void releaseFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

const int metaTypeId = qRegisterMetaType<InstallOutcome>();

// A process's report as text: UTF-8, up to the first NUL byte, with Windows' line ends made plain.
QString textUpToNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul)).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

// The first path unpacked under staging whose name holds a character no listed name showed: 7za
// lists a line feed as "_", yet makes it part of the name. Printable; empty when there is none.
QString firstUnsafeUnpackedName(const QString &staging)
{
    QDirIterator it(staging, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (ArchiveListing::holdsUnsafeCharacter(it.fileName()))
            return ArchiveListing::printablePath(QDir(staging).relativeFilePath(it.filePath()));
    }
    return QString();
}

// Moves the staged tree in; report is what the outcome shows when it succeeds.
InstallOutcome switchIn(const QString &folder, const QVector<PatchManifest::Removal> &removals, const QString &report)
{
    InstallOutcome outcome;
    outcome.switchResult = FileSwitch(folder).install(removals);
    if (outcome.switchResult.ok()) {
        outcome.report = report;
        return outcome;
    }
    outcome.kind = outcome.switchResult.failure == FileSwitch::Failure::Refused ? InstallOutcome::Kind::Refused
                                                                                : InstallOutcome::Kind::SwitchFailed;
    outcome.problem = outcome.switchResult.refusal;
    outcome.path = outcome.switchResult.path;
    return outcome;
}

// NoSpace when the mod's disk has less free than bytes and the margin an install keeps; nothing otherwise.
std::optional<InstallOutcome> lackOfRoom(const QString &folder, qint64 bytes)
{
    const QStorageInfo storage(folder);
    const qint64 needed = bytes + DiskRoom::margin(bytes);
    if (!storage.isValid() || storage.bytesAvailable() >= needed)
        return std::nullopt;
    InstallOutcome outcome;
    outcome.kind = InstallOutcome::Kind::NoSpace;
    outcome.needed = needed;
    outcome.available = storage.bytesAvailable();
    return outcome;
}

QString joinLines(const QString &first, const QString &second)
{
    if (first.isEmpty() || second.isEmpty())
        return first + second;
    return first.endsWith(QLatin1Char('\n')) ? first + second : first + QLatin1Char('\n') + second;
}

} // namespace

StagedInstall::StagedInstall(const QString &modFolder, QObject *parent)
    : QObject(parent)
    , modFolder(QDir(modFolder).absolutePath())
{
    Q_UNUSED(metaTypeId);
    archiver.setWorkingFolder(this->modFolder);
    connect(&archiver, &ArchiverRun::finished, this, &StagedInstall::onArchiverFinished);
}

StagedInstall::~StagedInstall()
{
    closing = true;
    archiver.disconnect(this);
    archiver.stop();
    // A switch under way finishes; deleting leftovers stops, and what an archiver
    // left unpacked goes with the rest at the next start.
    joinWorker();
}

void StagedInstall::start(const QString &offeredVersion, const QString &patchFrom, const PlayerFiles &playerFiles)
{
    if (isRunning())
        return;
    this->offeredVersion = offeredVersion;
    this->patchFrom = patchFrom;
    this->playerFiles = playerFiles;
    // The previous install's leftovers must be gone before this one stages anything.
    joinWorker();
    listingReader = ArchiveListingReader();
    runArchiver(Step::Listing, ArchiveListing::arguments(path(UpdateFiles::package)));
}

void StagedInstall::startRepair(const QVector<FileManifest::File> &expected)
{
    if (isRunning())
        return;
    joinWorker();
    const QString folder = modFolder;
    inBackground([folder, expected] {
        InstallOutcome outcome;
        const QDir mod(folder);
        // Read again at the switch: the list may have been replaced since these files were fetched.
        const RepairedFiles::Check check = RepairedFiles::verify(mod.filePath(UpdateFiles::repairedFiles), expected);
        if (!check.ok) {
            QDir(mod.filePath(UpdateFiles::repair)).removeRecursively();
            outcome.kind = InstallOutcome::Kind::RepairMismatch;
            outcome.path = check.path;
            return outcome;
        }
        // The repaired files become the staged tree the switch moves in.
        FileSwitch(folder).removeLeftovers();
        if (!QDir().rename(mod.filePath(UpdateFiles::repairedFiles), mod.filePath(UpdateFiles::staging))) {
            outcome.kind = InstallOutcome::Kind::SwitchFailed;
            outcome.switchResult.failure = FileSwitch::Failure::Move;
            outcome.switchResult.path = UpdateFiles::staging;
            return outcome;
        }
        outcome = switchIn(folder, {}, QString());
        if (outcome.kind == InstallOutcome::Kind::Installed) {
            outcome.repaired = check.read;
            QDir(mod.filePath(UpdateFiles::repair)).removeRecursively();
        }
        return outcome;
    });
}

void StagedInstall::runArchiver(Step next, const QStringList &arguments)
{
    step = next;
    // Read as it arrives: the listing of a large mod is never held as text.
    if (next == Step::Listing)
        archiver.setOutputSink([this](const QByteArray &chunk) {
            listingReader.add(chunk);
            return true;
        });
    else
        archiver.setOutputSink(ArchiverRun::Sink());
    archiver.start(arguments);
}

void StagedInstall::onArchiverFinished(const ArchiverRun::Result &result)
{
    if (result.succeeded()) {
        if (step == Step::Listing)
            listed();
        else
            extracted(textUpToNul(result.output));
        return;
    }
    InstallOutcome outcome;
    switch (result.kind) {
    case ArchiverRun::Result::Kind::FailedToStart:
        outcome.kind = InstallOutcome::Kind::ArchiverMissing;
        outcome.detail = result.errorString;
        finish(outcome);
        return;
    case ArchiverRun::Result::Kind::Crashed:
        outcome.kind = InstallOutcome::Kind::ArchiverCrashed;
        break;
    default:
        outcome.kind = InstallOutcome::Kind::ArchiverFailed;
        break;
    }
    // The archiver reports its errors on standard error.
    outcome.exitCode = result.exitCode;
    outcome.report = joinLines(textUpToNul(result.output), textUpToNul(result.errorOutput));
    if (step == Step::Extracting)
        inBackground([outcome] { return outcome; }); // the partial extraction goes with the leftovers
    else
        finish(outcome);
}

void StagedInstall::listed()
{
    auto listing = std::make_shared<ArchiveListing>(listingReader.take());
    const QString folder = modFolder;
    const bool patch = !patchFrom.isEmpty();
    // Judging a hundred thousand entries takes longer than the window may wait.
    step = Step::Checking;
    inWorker([this, listing, folder, patch]() mutable {
        const std::optional<InstallOutcome> refusal = judgeListing(*listing, folder, patch);
        listing.reset();
        releaseFreedMemory();
        QMetaObject::invokeMethod(
            this, [this, refusal] { refusal ? finish(*refusal) : extract(); }, Qt::QueuedConnection);
    });
}

std::optional<InstallOutcome> StagedInstall::judgeListing(const ArchiveListing &listing, const QString &modFolder,
                                                          bool patch)
{
    InstallOutcome outcome;
    QStringList reserved = UpdateFiles::reservedNames();
    // Of the updater's own names, a patch may bring its manifest and deltas.
    if (patch) {
        reserved.removeAll(UpdateFiles::patchManifest);
        reserved.removeAll(UpdateFiles::patchDeltas);
    }
    const ArchiveListing::Finding finding = listing.firstProblem(reserved);
    if (finding.problem != ArchiveListing::Problem::None) {
        outcome.kind = InstallOutcome::Kind::Refused;
        outcome.problem = finding.problem;
        outcome.path = finding.path;
        return outcome;
    }
    // The package is made for Windows players, so its names are judged as Windows would take them
    // wherever this runs; the path's length only where that limit holds.
#ifdef Q_OS_WIN
    const std::optional<int> prefixLength = WindowsNames::stagingPrefixLength(modFolder);
#else
    const std::optional<int> prefixLength;
#endif
    outcome.windowsName = WindowsNames::firstProblem(listing, prefixLength);
    if (!outcome.windowsName.ok()) {
        outcome.kind = InstallOutcome::Kind::WindowsName;
        return outcome;
    }
    // Before the manifest: a patch packed inside a folder lacks both, and the folder is the better clue.
    // Checked here, on the listing, so such a package is never unpacked.
    outcome.release = ReleaseCheck::ofListing(listing);
    if (!outcome.release.ok()) {
        outcome.kind = InstallOutcome::Kind::WouldBreakMod;
        return outcome;
    }
    // A patch brings its manifest at the top, as a file.
    if (patch && !listing.fileAt(UpdateFiles::patchManifest)) {
        outcome.kind = InstallOutcome::Kind::PatchBroken;
        outcome.detail = QStringLiteral("no %1").arg(UpdateFiles::patchManifest);
        return outcome;
    }
    return lackOfRoom(modFolder, listing.unpackedSize());
}

void StagedInstall::extract()
{
    QDir().mkpath(path(UpdateFiles::staging));
    // UTF-8 on the console too: on Windows it would be the OEM code page, and the report names files.
    runArchiver(Step::Extracting,
                {QStringLiteral("x"), QStringLiteral("-aoa"), QStringLiteral("-sccUTF-8"),
                 QStringLiteral("-o") + path(UpdateFiles::staging), QStringLiteral("--"), path(UpdateFiles::package)});
}

void StagedInstall::extracted(const QString &report)
{
    const QString folder = modFolder;
    const QString offered = offeredVersion;
    const QString from = patchFrom;
    const PlayerFiles player = playerFiles;
    inBackground([folder, report, offered, from, player] {
        InstallOutcome outcome;
        // A patch's manifest must not stay in the staging folder: the switch moves in every file there.
        PatchManifest manifest;
        if (!from.isEmpty()) {
            if (!manifest.take(
                    QDir(folder).filePath(UpdateFiles::staging + QLatin1Char('/') + UpdateFiles::patchManifest)))
                outcome.detail = manifest.errorString();
            else if (manifest.fromVersion != from)
                outcome.detail = QStringLiteral("made for version %1").arg(manifest.fromVersion);
            if (!outcome.detail.isEmpty()) {
                outcome.kind = InstallOutcome::Kind::PatchBroken;
                return outcome;
            }
        }
        outcome.path = firstUnsafeUnpackedName(QDir(folder).filePath(UpdateFiles::staging));
        if (!outcome.path.isEmpty()) {
            outcome.kind = InstallOutcome::Kind::Refused;
            outcome.problem = ArchiveListing::Problem::UnsafeName;
            return outcome;
        }
        // The listing's size counted the deltas, not the files they make.
        qint64 made = 0;
        for (const PatchManifest::Delta &delta : std::as_const(manifest.deltas))
            made = std::min(made + delta.size, PatchManifest::maximumFileSize);
        if (made > 0) {
            if (const std::optional<InstallOutcome> lacking = lackOfRoom(folder, made))
                return *lacking;
        }
        // Made from the installed files before the switch, so a base that is not the release's leaves the
        // folder untouched.
        const StagedDeltas::Result deltas = StagedDeltas::apply(folder, manifest.deltas);
        if (!deltas.ok()) {
            outcome.kind = deltas.failure == StagedDeltas::Failure::BaseDiffers ? InstallOutcome::Kind::BaseDiffers
                                                                                : InstallOutcome::Kind::DeltaBroken;
            outcome.path = deltas.path;
            outcome.detail = deltas.detail;
            return outcome;
        }
        // After the deltas, which may make the release's copy of a player's file; staged as NAME.new, it is
        // switched in, and recovered after a crash, like any file.
        const PlayerFiles::Staged kept = player.stage(folder);
        const QVector<PatchManifest::Removal> removals = manifest.removed;
        // What the folder says once switched is what the window reads next: it must be the offered version.
        outcome.release = ReleaseCheck::ofRemovals(removals);
        if (outcome.release.ok())
            outcome.release = ReleaseCheck::ofSettings(
                QDir(folder).filePath(UpdateFiles::staging + QLatin1Char('/') + UpdateFiles::settings), offered);
        if (!outcome.release.ok()) {
            outcome.kind = InstallOutcome::Kind::WouldBreakMod;
            return outcome;
        }
        outcome = switchIn(folder, removals, report);
        if (outcome.kind == InstallOutcome::Kind::Installed) {
            outcome.besidePlayerFiles = kept.beside;
            // Without the record the next install takes every differing copy for a changed one: no loss.
            PlayerFiles::record(folder, offered, kept.copies);
        }
        return outcome;
    });
}

void StagedInstall::removeLeftovers()
{
    const QString folder = modFolder;
    inWorker([this, folder] { FileSwitch(folder).removeLeftovers(&closing); });
}

void StagedInstall::inWorker(std::function<void()> work)
{
    joinWorker();
    worker.reset(QThread::create(std::move(work)));
    worker->start();
}

void StagedInstall::inBackground(std::function<InstallOutcome()> work)
{
    step = Step::Switching;
    const QString folder = modFolder;
    inWorker([this, work, folder] {
        const InstallOutcome outcome = work();
        QMetaObject::invokeMethod(
            this, [this, outcome] { finish(outcome); }, Qt::QueuedConnection);
        // The window hears the outcome first; deleting the old files and the package's data can take a while.
        FileSwitch(folder).removeLeftovers(&closing);
    });
}

void StagedInstall::finish(const InstallOutcome &outcome)
{
    step = Step::Idle;
    emit finished(outcome);
}

void StagedInstall::joinWorker()
{
    if (!worker)
        return;
    worker->wait();
    worker.reset();
}

QString StagedInstall::path(const QString &fileName) const
{
    return QDir(modFolder).filePath(fileName);
}
