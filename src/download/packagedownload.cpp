#include "packagedownload.h"

#include "diskwrite.h"
#include "freespaceguard.h"
#include "inifile.h"
#include "nativefilesystem.h"
#include "sha256.h"
#include "updatefiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

#include <system_error>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <io.h>
#include <winioctl.h>
#endif

namespace {

QString infoPathIn(const QString &modFolder)
{
    return QDir(modFolder).filePath(UpdateFiles::partialPackageInfo);
}

// NTFS fills the gap before a write past a file's end with zeros on the spot, which would stall
// the window while the last segment's first bytes wait; a sparse file leaves the gap a hole. Where
// the file system has no sparse files, the writes are only slower.
void makeSparse(QFile &file)
{
#ifdef Q_OS_WIN
    DWORD returned = 0;
    DeviceIoControl(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0,
                    &returned, nullptr);
#else
    Q_UNUSED(file); // a write past the end leaves a hole anyway
#endif
}

} // namespace

PackageDownload::PackageDownload(QNetworkAccessManager *manager, const QString &modFolder, QObject *parent)
    : QObject(parent)
    , manager(manager)
    , modFolder(QDir(modFolder).absolutePath())
    , partialPath(QDir(modFolder).absoluteFilePath(UpdateFiles::partialPackage))
    , transfer(manager, this, this)
    , part(partialPath)
{
    connect(&transfer, &HttpTransfer::progress, this, &PackageDownload::progress);
    connect(&transfer, &HttpTransfer::decided, this, &PackageDownload::onTransferDecided);
    damagedRetry.setSingleShot(true);
    connect(&damagedRetry, &QTimer::timeout, this, &PackageDownload::request);
    // Nothing shown: only whether the package passed counts.
    archiveTest.discardOutput();
    connect(&archiveTest, &ArchiverRun::finished, this, &PackageDownload::onArchiveTested);
}

PackageDownload::~PackageDownload()
{
    damagedRetry.stop();
    transfer.stop();
    stopSegments();
    archiveTest.disconnect(this);
    archiveTest.stop();
    if (hashing)
        hashing->wait();
    if (running)
        end(DownloadStep(), Partial::KeepResumable);
}

void PackageDownload::setTimeout(int milliseconds)
{
    timeoutMs = milliseconds;
    transfer.setTimeout(milliseconds);
}

void PackageDownload::setQuoting(ServerAnswer::Quoting quoting)
{
    this->quoting = quoting;
    transfer.setQuoting(quoting);
}

DownloadStep PackageDownload::start(const QUrl &url, const QString &release, const QByteArray &sha256, qint64 size)
{
    if (running)
        return DownloadStep::of(DownloadStep::Kind::Started);
    this->url = url;
    this->release = release;
    expectedSha256 = sha256.trimmed().toLower();
    expectedSize = size;
    damagedBefore = false;
    singleConnection = false;

    // What an earlier try left counts only for this very version of the file.
    QString segmentsText;
    qint64 segmentsFileSize = -1;
    {
        const auto info = Ini::open(infoPathIn(modFolder));
        validator = info->value(QStringLiteral("General/Validator")).toByteArray();
        if (info->value(QStringLiteral("General/Version")).toString() != release)
            validator.clear();
        segmentsText = info->value(QStringLiteral("General/Segments")).toString();
        segmentsFileSize = info->value(QStringLiteral("General/Size"), -1).toLongLong();
    }
    if (validator.isEmpty())
        discardPartial();
    if (!openPartial())
        return end(DownloadStep::failed(DownloadStep::Failure::Write, part.errorString()), Partial::KeepResumable);
    // A record without segments is one connection's: the part is what came, from byte 0 on. One whose
    // part is gone, or of another size than the descriptor's, is of no use.
    segments = validator.isEmpty() || part.size() == 0 || (expectedSize >= 0 && segmentsFileSize != expectedSize)
                   ? PackageSegments()
                   : PackageSegments::fromText(segmentsText, segmentsFileSize);
    joined = !segments.isEmpty();
    running = true;

    // The checksum covers the whole file: what is on disk is read off the window's thread first.
    // Segments are hashed once all are in.
    if (!joined && part.size() > 0 && !expectedSha256.isEmpty())
        hashOnWorker(part.size(), &PackageDownload::request);
    else
        request();
    return DownloadStep::of(DownloadStep::Kind::Started);
}

bool PackageDownload::openPartial()
{
    part.close();
    hash.reset(new Sha256);
    segments = PackageSegments();
    joined = false;
    // Unbuffered: what the file holds is exactly what a resume continues from, even after a kill.
    // Not appended to: segments write at their places.
    return part.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

// Adds the first length bytes of the part to the hash, on a worker thread, then goes on with then.
void PackageDownload::hashOnWorker(qint64 length, void (PackageDownload::*then)())
{
    Sha256 *digest = hash.get();
    const QString path = partialPath;
    hashing.reset(QThread::create([digest, length, path] {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            digest->addFile(&file, length);
    }));
    connect(hashing.get(), &QThread::finished, this, then);
    hashing->start();
}

void PackageDownload::request()
{
    watchFreeSpace();
    refusedByFile = false;
    if (!segments.isEmpty() && segments.isDone()) {
        // Killed once every segment was in: only the checks are left, once start() has returned.
        QTimer::singleShot(0, this, &PackageDownload::completeSegments);
        return;
    }
    if (!segments.isEmpty()) {
        startFetches();
        return;
    }
    // The first request asks for the rest of the file, as with one connection: its answer tells
    // whether the server honours ranges, and the file's size.
    HttpTransfer::Request request;
    request.url = url;
    request.from = part.size();
    request.validator = validator;
    firstAsked = request.from;
    transfer.start(request);
}

// Each segment asks the site's URL for itself, so a redirect to a link that expires is followed
// afresh by every range and every retry. Each asks for its own bytes only: a cut or a stop wastes
// nothing of another's.
void PackageDownload::startFetches()
{
    // Never shrunk: this may run within a fetch's own signal.
    if (fetches.size() < size_t(segments.count()))
        fetches.resize(size_t(segments.count()));
    for (int index = 0; index < segments.count(); ++index) {
        if (segments[index].isDone())
            continue;
        std::unique_ptr<RangeFetch> &fetch = fetches[size_t(index)];
        if (!fetch) {
            fetch.reset(new RangeFetch(manager, modFolder));
            if (timeoutMs >= 0)
                fetch->setTimeout(timeoutMs);
            fetch->setQuoting(quoting);
            connect(fetch.get(), &RangeFetch::progress, this, &PackageDownload::onSegmentsAdvanced);
            connect(fetch.get(), &RangeFetch::decided, this,
                    [this, index](const DownloadStep &step) { onFetchDecided(index, step); });
            connect(fetch.get(), &RangeFetch::refused, this, &PackageDownload::onRangesRefused);
        }
        fetch->startInPlace(url, segments.fileSize(), validator, segments[index].next, segments[index].last, &part);
    }
}

std::optional<DownloadStep> PackageDownload::write(const QByteArray &chunk)
{
    if (splitIfWorth(transfer.fileSize()))
        return std::nullopt; // fetched again by the first segment's range
    const qint64 onDisk = transfer.position();
    if (expectedSize >= 0 && onDisk + chunk.size() > expectedSize) {
        // More than the descriptor promised is never fetched to the end. Counted, not written:
        // the size reported is what came.
        return refuse(sizeStep(onDisk + chunk.size()));
    }
    if (freeSpace && !freeSpace->admits(onDisk, chunk.size())) {
        // What arrived goes: the room it takes is what ran short.
        DownloadStep step = DownloadStep::failed(DownloadStep::Failure::DiskReserve);
        step.available = freeSpace->available();
        step.reserve = FreeSpaceGuard::reserveFor(onDisk);
        return refuse(step);
    }
    DiskWrite::Failure failure;
    // Not appended: after ranges were refused, the file may hold bytes past this one's end for a moment.
    if (!part.seek(onDisk))
        failure.reason = part.errorString();
    if (!failure.reason.isEmpty() || !DiskWrite::writeAll(part, chunk, modFolder, &failure)) {
        DownloadStep step = DownloadStep::failed(
            failure.diskFull ? DownloadStep::Failure::DiskFull : DownloadStep::Failure::Write, failure.reason);
        step.available = failure.available;
        return refuse(step);
    }
    if (!expectedSha256.isEmpty() && !joined)
        hash->addData(chunk.constData(), chunk.size());
    return std::nullopt;
}

std::optional<DownloadStep> PackageDownload::discardKept()
{
    stopSegments();
    firstAsked = 0;
    discardPartial();
    if (!openPartial())
        return refuse(DownloadStep::failed(DownloadStep::Failure::Write, part.errorString()));
    watchFreeSpace();
    return std::nullopt;
}

void PackageDownload::watchFreeSpace()
{
    // A size the descriptor gives bounds the file; without one, the free space does, judged afresh for each file.
    freeSpace.reset(expectedSize < 0 ? new FreeSpaceGuard(modFolder) : nullptr);
}

// What the file cannot take: what arrived goes, whatever the server named.
std::optional<DownloadStep> PackageDownload::refuse(const DownloadStep &step)
{
    refusedByFile = true;
    return step;
}

void PackageDownload::wholeFileComing(const QByteArray &validator)
{
    this->validator = validator;
    writeResumeInfo();
}

void PackageDownload::onTransferDecided(const DownloadStep &step)
{
    switch (step.kind) {
    case DownloadStep::Kind::Completed:
        if (!joined)
            complete();
        else if (segments.isDone()) // also once ranges were refused: the part is hashed whole
            completeSegments();
        return;
    case DownloadStep::Kind::Retrying:
        emit decided(step);
        return;
    case DownloadStep::Kind::Started:
    case DownloadStep::Kind::Failed:
        emit decided(end(step, refusedByFile ? Partial::Discard : Partial::KeepResumable));
        return;
    }
}

// The first answer shows the file's size and whether ranges work: a 206 naming the whole
// size, or a whole file from a server that says it takes ranges. Where one of the further
// ranges is refused, onRangesRefused() goes back to one connection.
bool PackageDownload::splitIfWorth(qint64 total)
{
    if (!segments.isEmpty())
        return false;
    const bool rangesOffered = transfer.resumed()
                               || transfer.replyHeaders().value("Accept-Ranges").trimmed().toLower() == "bytes";
    if (singleConnection || !rangesOffered || validator.isEmpty() || total < 0
        || (expectedSize >= 0 && total != expectedSize))
        return false;
    // From the byte first asked for: this reply's first bytes are dropped, and its range takes
    // them again, bounded as every other one, so that no request runs past its segment.
    segments = PackageSegments::split(firstAsked, total);
    if (segments.isEmpty() || transfer.position() != firstAsked) {
        segments = PackageSegments();
        return false;
    }
    joined = true;
    transfer.stop();
    makeSparse(part);
    // Recorded before any segment writes, so that a kill never leaves bytes a record does not account for.
    writeResumeInfo();
    startFetches();
    return true;
}

void PackageDownload::onSegmentsAdvanced()
{
    syncSegments();
    const qint64 onDisk = segments.onDisk();
    emit progress(onDisk, segments.fileSize());
    if (onDisk - recordedOnDisk >= recordEvery)
        writeResumeInfo();
}

void PackageDownload::onFetchDecided(int index, const DownloadStep &step)
{
    switch (step.kind) {
    case DownloadStep::Kind::Completed:
        segments[index].next = segments[index].last + 1;
        if (segments.isDone())
            completeSegments();
        return;
    case DownloadStep::Kind::Retrying:
        emit decided(step);
        return;
    case DownloadStep::Kind::Started:
    case DownloadStep::Kind::Failed:
        endSegments(step);
        return;
    }
}

// The whole file came in answer to a range (a server that ignores them, or a file changed
// since): one connection from the end of what the first segment wrote; what the others wrote
// past it is fetched again.
void PackageDownload::onRangesRefused()
{
    singleConnection = true;
    stopSegments();
    const qint64 contiguous = segments[0].next;
    segments = PackageSegments();
    if (!part.resize(contiguous)) {
        emit decided(end(DownloadStep::failed(DownloadStep::Failure::Write, part.errorString()), Partial::Discard));
        return;
    }
    writeResumeInfo();
    request();
}

void PackageDownload::stopSegments()
{
    syncSegments();
    for (const std::unique_ptr<RangeFetch> &fetch : fetches) {
        if (fetch)
            fetch->stop();
    }
}

// A segment failed for good: the others stop, and all of them stay recorded for the next start.
void PackageDownload::endSegments(const DownloadStep &step)
{
    stopSegments();
    // A range the file could not take, or another file's, is not resumed.
    using Failure = DownloadStep::Failure;
    const bool refused = refusedByFile || step.failure == Failure::Write || step.failure == Failure::DiskFull
                         || step.failure == Failure::Size || step.failure == Failure::Checksum;
    emit decided(end(step, refused ? Partial::Discard : Partial::KeepResumable));
}

void PackageDownload::completeSegments()
{
    stopSegments();
    segments = PackageSegments();
    // Segments end out of order: the checksum is taken of the whole file once it is in.
    if (expectedSha256.isEmpty()) {
        complete();
        return;
    }
    hash.reset(new Sha256);
    hashOnWorker(part.size(), &PackageDownload::complete);
}

// Each segment's first byte not yet written, from the transfer that fetches it.
void PackageDownload::syncSegments()
{
    for (int index = 0; index < segments.count() && size_t(index) < fetches.size(); ++index) {
        if (fetches[size_t(index)] && !segments[index].isDone())
            segments[index].next = fetches[size_t(index)]->position();
    }
}

void PackageDownload::complete()
{
    if (expectedSize >= 0 && part.size() != expectedSize) {
        emit decided(end(sizeStep(part.size()), Partial::Discard));
        return;
    }
    if (!expectedSha256.isEmpty() && hash->hexResult() != expectedSha256) {
        emit decided(end(DownloadStep::failed(DownloadStep::Failure::Checksum), Partial::Discard));
        return;
    }
    if (!part.flush()) {
        emit decided(
            end(DownloadStep::failed(DownloadStep::Failure::Write, part.errorString()), Partial::KeepResumable));
        return;
    }
    part.close();
    // A fresh package without a checksum is listed by the install anyway; a resumed one may join two files.
    if (expectedSha256.isEmpty() && (transfer.resumed() || joined))
        testArchive();
    else
        emit decided(putInPlace());
}

void PackageDownload::testArchive()
{
    // A made-up password, so an encrypted package fails instead of asking; "--" so no path reads as a switch.
    archiveTest.start({QStringLiteral("t"), QStringLiteral("-pnot-the-password"), QStringLiteral("--"), partialPath});
}

void PackageDownload::onArchiveTested(const ArchiverRun::Result &result)
{
    // Without an archiver the package cannot be tested here, nor installed: Install says how to get one.
    if (result.succeeded() || result.kind == ArchiverRun::Result::Kind::FailedToStart) {
        emit decided(putInPlace());
        return;
    }
    if (damagedBefore) {
        emit decided(end(DownloadStep::failed(DownloadStep::Failure::Damaged), Partial::Discard));
        return;
    }
    // Once more from the first byte, with no range that could join two files.
    damagedBefore = true;
    singleConnection = true;
    discardPartial();
    if (!openPartial()) {
        emit decided(end(DownloadStep::failed(DownloadStep::Failure::Write, part.errorString()), Partial::Discard));
        return;
    }
    DownloadStep step = DownloadStep::failed(DownloadStep::Failure::Damaged);
    step.kind = DownloadStep::Kind::Retrying;
    step.waitSeconds = 1;
    damagedRetry.start(step.waitSeconds * 1000);
    emit decided(step);
}

DownloadStep PackageDownload::putInPlace()
{
    // An atomic rename over the old package. Not forced to disk first: that
    // would stall the window for seconds on a large package, and a package
    // lost to a power cut is simply downloaded again.
    if (const std::error_code code = NativeFileSystem::renameOver(partialPath,
                                                                  QDir(modFolder).filePath(UpdateFiles::package)))
        return end(DownloadStep::failed(DownloadStep::Failure::Write, NativeFileSystem::errorText(code)),
                   Partial::Discard);
    // Nothing is left to resume: the resume information goes with the part.
    return end(DownloadStep::of(DownloadStep::Kind::Completed), Partial::Discard);
}

DownloadStep PackageDownload::sizeStep(qint64 size) const
{
    DownloadStep step = DownloadStep::failed(DownloadStep::Failure::Size);
    step.received = size;
    step.expected = expectedSize;
    return step;
}

// The one place a transfer ends, however it went.
DownloadStep PackageDownload::end(const DownloadStep &step, Partial partial)
{
    running = false;
    if (partial == Partial::KeepResumable && !segments.isEmpty())
        writeResumeInfo();
    segments = PackageSegments();
    part.close();
    if (partial == Partial::Discard || validator.isEmpty())
        discardPartial();
    return step;
}

void PackageDownload::discardPartial()
{
    part.close();
    discardLeftover(modFolder);
    validator.clear();
}

QString PackageDownload::leftoverRelease(const QString &modFolder)
{
    if (!QFileInfo::exists(QDir(modFolder).filePath(UpdateFiles::partialPackage)))
        return QString();
    return Ini::open(infoPathIn(modFolder))->value(QStringLiteral("General/Version")).toString();
}

void PackageDownload::discardLeftover(const QString &modFolder)
{
    QFile::remove(QDir(modFolder).filePath(UpdateFiles::partialPackage));
    QFile::remove(infoPathIn(modFolder));
}

void PackageDownload::writeResumeInfo()
{
    if (validator.isEmpty()) {
        QFile::remove(infoPathIn(modFolder));
        return;
    }
    syncSegments();
    const auto info = Ini::open(infoPathIn(modFolder));
    info->setValue(QStringLiteral("General/Version"), release);
    info->setValue(QStringLiteral("General/Validator"), QString::fromLatin1(validator));
    if (segments.isEmpty()) {
        info->remove(QStringLiteral("General/Segments"));
        info->remove(QStringLiteral("General/Size"));
    } else {
        info->setValue(QStringLiteral("General/Segments"), segments.text());
        info->setValue(QStringLiteral("General/Size"), segments.fileSize());
        recordedOnDisk = segments.onDisk();
    }
    // QSettings writes the file anew and renames it over the old one: a kill leaves one record or the other.
    info->sync();
}
