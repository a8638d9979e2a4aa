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

namespace {

QString infoPathIn(const QString &modFolder)
{
    return QDir(modFolder).filePath(UpdateFiles::partialPackageInfo);
}

} // namespace

PackageDownload::PackageDownload(QNetworkAccessManager *manager, const QString &modFolder, QObject *parent)
    : QObject(parent)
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
    archiveTest.disconnect(this);
    archiveTest.stop();
    if (prefixHashing)
        prefixHashing->wait();
    if (running)
        end(DownloadStep(), Partial::KeepResumable);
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

    // What an earlier try left counts only for this very version of the file.
    {
        const auto info = Ini::open(infoPathIn(modFolder));
        validator = info->value(QStringLiteral("General/Validator")).toByteArray();
        if (info->value(QStringLiteral("General/Version")).toString() != release)
            validator.clear();
    }
    if (validator.isEmpty())
        discardPartial();
    if (!openPartial())
        return end(DownloadStep::failed(DownloadStep::Failure::Write, part.errorString()), Partial::KeepResumable);
    running = true;

    if (part.size() > 0 && !expectedSha256.isEmpty()) {
        // The checksum covers the whole file: what is on disk is read off the window's thread first.
        const qint64 length = part.size();
        Sha256 *digest = hash.get();
        const QString path = partialPath;
        prefixHashing.reset(QThread::create([digest, length, path] {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                digest->addFile(&file, length);
        }));
        connect(prefixHashing.get(), &QThread::finished, this, &PackageDownload::request);
        prefixHashing->start();
    } else {
        request();
    }
    return DownloadStep::of(DownloadStep::Kind::Started);
}

bool PackageDownload::openPartial()
{
    part.close();
    hash.reset(new Sha256);
    // Unbuffered: what the file holds is exactly what a resume continues from, even after a kill.
    return part.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

void PackageDownload::request()
{
    watchFreeSpace();
    HttpTransfer::Request request;
    request.url = url;
    request.from = part.size();
    request.validator = validator;
    refusedByFile = false;
    transfer.start(request);
}

std::optional<DownloadStep> PackageDownload::write(const QByteArray &chunk)
{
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
    if (!DiskWrite::writeAll(part, chunk, modFolder, &failure)) {
        DownloadStep step = DownloadStep::failed(
            failure.diskFull ? DownloadStep::Failure::DiskFull : DownloadStep::Failure::Write, failure.reason);
        step.available = failure.available;
        return refuse(step);
    }
    if (!expectedSha256.isEmpty())
        hash->addData(chunk.constData(), chunk.size());
    return std::nullopt;
}

std::optional<DownloadStep> PackageDownload::discardKept()
{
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
        complete();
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
    if (expectedSha256.isEmpty() && transfer.resumed())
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
    const auto info = Ini::open(infoPathIn(modFolder));
    info->setValue(QStringLiteral("General/Version"), release);
    info->setValue(QStringLiteral("General/Validator"), QString::fromLatin1(validator));
    info->sync();
}
