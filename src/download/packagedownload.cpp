#include "packagedownload.h"

#include "freespaceguard.h"
#include "inifile.h"
#include "nativefilesystem.h"
#include "plainrequest.h"
#include "retrypolicy.h"
#include "sha256.h"
#include "transferpace.h"
#include "updatefiles.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSettings>
#include <QThread>

#include <system_error>

namespace {

// Bounds the memory a download holds, whatever the package size.
const qint64 readBuffer = 1024 * 1024;

QString modFolder()
{
    return QFileInfo(UpdateFiles::partialPackage).absolutePath();
}

DownloadStep stepOf(DownloadStep::Kind kind)
{
    DownloadStep step;
    step.kind = kind;
    return step;
}

} // namespace

PackageDownload::PackageDownload(QNetworkAccessManager *manager, QObject *parent)
    : QObject(parent)
    , manager(manager)
    , part(UpdateFiles::partialPackage)
{
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &PackageDownload::request);
    // Nothing shown: only whether the package passed counts.
    archiveTest.discardOutput();
    connect(&archiveTest, &ArchiverRun::finished, this, &PackageDownload::onArchiveTested);
}

PackageDownload::~PackageDownload()
{
    retryTimer.stop();
    archiveTest.disconnect(this);
    archiveTest.stop();
    if (prefixHashing)
        prefixHashing->wait();
    if (reply)
        PlainRequest::release(reply, this);
    if (running)
        end(DownloadStep(), Partial::KeepResumable);
}

DownloadStep PackageDownload::start(const QUrl &url, const QString &release, const QByteArray &sha256, qint64 size)
{
    if (running)
        return stepOf(DownloadStep::Kind::Started);
    this->url = url;
    this->release = release;
    expectedSha256 = sha256.trimmed().toLower();
    expectedSize = size;
    retries = 0;
    damagedBefore = false;

    // What an earlier try left counts only for this very version of the file.
    {
        const auto info = Ini::open(UpdateFiles::partialPackageInfo);
        validator = info->value(QStringLiteral("General/Validator")).toByteArray();
        if (info->value(QStringLiteral("General/Version")).toString() != release)
            validator.clear();
    }
    if (validator.isEmpty())
        discardPartial();
    if (!openPartial())
        return end(failedStep(DownloadStep::Failure::Write, part.errorString()), Partial::KeepResumable);
    running = true;

    if (offset > 0 && !expectedSha256.isEmpty()) {
        // The checksum covers the whole file: what is on disk is read off the window's thread first.
        const qint64 length = offset;
        Sha256 *digest = hash.get();
        prefixHashing.reset(QThread::create([digest, length] {
            QFile file(UpdateFiles::partialPackage);
            if (file.open(QIODevice::ReadOnly))
                digest->addFile(&file, length);
        }));
        connect(prefixHashing.get(), &QThread::finished, this, &PackageDownload::request);
        prefixHashing->start();
    } else {
        request();
    }
    return stepOf(DownloadStep::Kind::Started);
}

bool PackageDownload::openPartial()
{
    part.close();
    hash.reset(new Sha256);
    // Unbuffered: what the file holds is exactly what a resume continues from, even after a kill.
    if (!part.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    offset = part.size();
    return true;
}

void PackageDownload::request()
{
    received = 0;
    expectedTotal = -1;
    replyState = ReplyState::Awaiting;
    headers = ReplyHeaders();
    encoding.clear();
    if (offset == 0)
        resumed = false;
    // A size the descriptor gives bounds the file; without one, the free space does.
    freeSpace.reset(expectedSize < 0 ? new FreeSpaceGuard(modFolder()) : nullptr);
    QNetworkRequest request = PlainRequest::make(url, timeoutMs);
    if (offset > 0) {
        // Only the rest, and only if the file is still the one the part came from.
        request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + "-");
        request.setRawHeader("If-Range", validator);
    }
    reply = manager->get(request);
    reply->setReadBufferSize(readBuffer);
    connect(reply, &QNetworkReply::metaDataChanged, this, &PackageDownload::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &PackageDownload::save);
    connect(reply, &QNetworkReply::downloadProgress, this, &PackageDownload::onProgress);
    connect(reply, &QNetworkReply::finished, this, &PackageDownload::onFinished);
    pace.reset(new TransferPace(timeoutMs, minimumBytesPerSecond * (timeoutMs / 1000)));
    connect(pace.get(), &TransferPace::tooSlow, this, [this] {
        if (replyState == ReplyState::Awaiting || replyState == ReplyState::Accepting)
            stopReply(ReplyState::TooSlow);
    });
    pace->start();
}

void PackageDownload::onMetaData()
{
    if (replyState != ReplyState::Awaiting && replyState != ReplyState::Accepting)
        return; // already given up on
    pace->arrived(0);
    headers = ReplyHeaders(reply);
    if (!headers.withinLimits()) {
        stopReply(ReplyState::HeaderFlood);
        return;
    }
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 200; // file: and the like
    if (status >= 300 && status < 400)
        return; // a redirect, followed by the manager
    replyState = ReplyState::Awaiting;
    if ((status == 200 || status == 206) && !PlainRequest::foreignEncoding(headers).isEmpty()) {
        // Compressed bytes are not the package, and inflating them could fill memory or disk.
        encoding = PlainRequest::foreignEncoding(headers);
        stopReply(ReplyState::Encoded);
        return;
    }
    if (status == 206 && offset > 0) {
        qint64 first = -1;
        if (!ReplyHeaders::parseContentRange(headers.value("Content-Range"), &first, nullptr, &expectedTotal)
            || first != offset) {
            stopReply(ReplyState::Restarting);
        } else {
            replyState = ReplyState::Accepting;
            resumed = true;
        }
        return;
    }
    if (status == 416 && offset > 0) {
        replyState = ReplyState::Restarting; // its body is a few words: the reply ends by itself
        return;
    }
    if (status != 200)
        return;
    if (offset > 0) {
        // The whole file came instead: the server ignores ranges, or the file changed.
        part.resize(0);
        offset = 0;
        resumed = false;
        hash.reset(new Sha256);
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    expectedTotal = length.isValid() ? length.toLongLong() : -1;
    validator = headers.value("ETag");
    if (validator.isEmpty())
        validator = headers.value("Last-Modified");
    writeResumeInfo();
    replyState = ReplyState::Accepting;
}

void PackageDownload::save()
{
    if (!reply->isOpen())
        return; // aborted
    const QByteArray chunk = reply->readAll();
    pace->arrived(chunk.size());
    // An error page, a refused range or a body already given up on is not part of the package.
    if (chunk.isEmpty() || replyState != ReplyState::Accepting)
        return;
    if (expectedSize >= 0 && offset + received + chunk.size() > expectedSize) {
        // More than the descriptor promised is never fetched to the end. Counted, not written:
        // the size reported is what came.
        received += chunk.size();
        stopReply(ReplyState::Oversize);
        return;
    }
    if (freeSpace && !freeSpace->admits(offset + received, chunk.size())) {
        stopReply(ReplyState::LowDisk);
        return;
    }
    if (!DiskWrite::writeAll(part, chunk, modFolder(), &writeFailure)) {
        stopReply(ReplyState::WriteFailed);
        return;
    }
    if (!expectedSha256.isEmpty())
        hash->addData(chunk.constData(), chunk.size());
    received += chunk.size();
}

void PackageDownload::stopReply(ReplyState why)
{
    replyState = why;
    // Not from within the reply's own signal; onFinished() then acts on the state.
    QTimer::singleShot(0, reply, &QNetworkReply::abort);
}

void PackageDownload::onProgress(qint64 receivedNow, qint64 total)
{
    if (replyState != ReplyState::Accepting)
        return;
    emit progress(offset + receivedNow, total < 0 ? expectedTotal : offset + total);
}

void PackageDownload::onFinished()
{
    QNetworkReply *finished = reply;
    save();
    reply = nullptr;
    // Still read below: it goes once the event loop is back.
    PlainRequest::release(finished, this);
    pace.reset();

    switch (replyState) {
    case ReplyState::Awaiting:
    case ReplyState::Accepting:
        afterReply(finished);
        return;
    case ReplyState::Restarting:
        // Start over from the first byte.
        discardPartial();
        if (openPartial())
            request();
        else
            emit decided(end(failedStep(DownloadStep::Failure::Write, part.errorString()), Partial::Discard));
        return;
    case ReplyState::Encoded:
        emit decided(end(failedStep(DownloadStep::Failure::Encoded, ServerAnswer::encodingName(encoding, quoting)),
                         Partial::KeepResumable));
        return;
    case ReplyState::HeaderFlood:
        emit decided(end(failedStep(DownloadStep::Failure::Headers), Partial::KeepResumable));
        return;
    case ReplyState::TooSlow:
        // A stall by another name: retried, and resumed where the server named the file.
        emit decided(retryOrEnd(failedStep(DownloadStep::Failure::TooSlow), QNetworkReply::OperationCanceledError,
                                finished->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()));
        return;
    case ReplyState::Oversize:
        emit decided(wrongSize(offset + received));
        return;
    case ReplyState::LowDisk: {
        // What arrived goes: the room it takes is what ran short.
        DownloadStep step = failedStep(DownloadStep::Failure::DiskReserve);
        step.available = freeSpace->available();
        step.reserve = FreeSpaceGuard::reserveFor(offset + received);
        emit decided(end(step, Partial::Discard));
        return;
    }
    case ReplyState::WriteFailed: {
        DownloadStep step = failedStep(writeFailure.diskFull ? DownloadStep::Failure::DiskFull
                                                             : DownloadStep::Failure::Write,
                                       writeFailure.reason);
        step.available = writeFailure.available;
        emit decided(end(step, Partial::Discard));
        return;
    }
    }
}

// A reply the download did not give up on: the whole file, an error page, or a transfer the network ended.
void PackageDownload::afterReply(QNetworkReply *finished)
{
    const QNetworkReply::NetworkError error = finished->error();
    const int status = finished->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool accepted = replyState == ReplyState::Accepting;
    const bool cutShort = accepted && expectedTotal >= 0 && offset + received < expectedTotal;
    if (error == QNetworkReply::NoError && accepted && !cutShort) {
        complete();
        return;
    }

    DownloadStep step = failedStep(DownloadStep::Failure::Network, ServerAnswer::failureReason(finished, quoting));
    step.network = networkFailureOf(error, status);
    if (RetryPolicy::isTimeout(error))
        step.failure = DownloadStep::Failure::Stalled;
    else if (cutShort)
        step.failure = DownloadStep::Failure::Incomplete;
    else if (status == 404)
        step.failure = DownloadStep::Failure::NotFound;

    const QNetworkReply::NetworkError cause = cutShort && error == QNetworkReply::NoError
                                                  ? QNetworkReply::RemoteHostClosedError
                                                  : error;
    emit decided(retryOrEnd(step, cause, status));
}

DownloadStep PackageDownload::retryOrEnd(DownloadStep step, QNetworkReply::NetworkError cause, int status)
{
    const int wait = RetryPolicy::delayMs(retries + 1, cause, status, headers.value("Retry-After"));
    if (wait < 0)
        return end(step, Partial::KeepResumable);
    // What arrived stays for the next try when the server named this version of the file.
    if (validator.isEmpty()) {
        discardPartial();
        if (!openPartial())
            return end(failedStep(DownloadStep::Failure::Write, part.errorString()), Partial::Discard);
    }
    offset = part.size();
    ++retries;
    retryTimer.start(wait);
    step.kind = DownloadStep::Kind::Retrying;
    step.waitSeconds = (wait + 999) / 1000;
    return step;
}

void PackageDownload::complete()
{
    if (expectedSize >= 0 && part.size() != expectedSize) {
        emit decided(wrongSize(part.size()));
        return;
    }
    if (!expectedSha256.isEmpty() && hash->hexResult() != expectedSha256) {
        emit decided(end(failedStep(DownloadStep::Failure::Checksum), Partial::Discard));
        return;
    }
    if (!part.flush()) {
        emit decided(end(failedStep(DownloadStep::Failure::Write, part.errorString()), Partial::KeepResumable));
        return;
    }
    part.close();
    // A fresh package without a checksum is listed by the install anyway; a resumed one may join two files.
    if (expectedSha256.isEmpty() && resumed)
        testArchive();
    else
        emit decided(putInPlace());
}

void PackageDownload::testArchive()
{
    // A made-up password, so an encrypted package fails instead of asking; "--" so no path reads as a switch.
    archiveTest.start({QStringLiteral("t"), QStringLiteral("-pnot-the-password"), QStringLiteral("--"),
                       QFileInfo(UpdateFiles::partialPackage).absoluteFilePath()});
}

void PackageDownload::onArchiveTested(const ArchiverRun::Result &result)
{
    // Without an archiver the package cannot be tested here, nor installed: Install says how to get one.
    if (result.succeeded() || result.kind == ArchiverRun::Result::Kind::FailedToStart) {
        emit decided(putInPlace());
        return;
    }
    if (damagedBefore) {
        emit decided(end(failedStep(DownloadStep::Failure::Damaged), Partial::Discard));
        return;
    }
    // Once more from the first byte, with no range that could join two files.
    damagedBefore = true;
    discardPartial();
    if (!openPartial()) {
        emit decided(end(failedStep(DownloadStep::Failure::Write, part.errorString()), Partial::Discard));
        return;
    }
    DownloadStep step = failedStep(DownloadStep::Failure::Damaged);
    step.kind = DownloadStep::Kind::Retrying;
    step.waitSeconds = 1;
    retryTimer.start(step.waitSeconds * 1000);
    emit decided(step);
}

DownloadStep PackageDownload::putInPlace()
{
    // An atomic rename over the old package. Not forced to disk first: that
    // would stall the window for seconds on a large package, and a package
    // lost to a power cut is simply downloaded again.
    if (const std::error_code code = NativeFileSystem::renameOver(UpdateFiles::partialPackage, UpdateFiles::package))
        return end(failedStep(DownloadStep::Failure::Write, NativeFileSystem::errorText(code)), Partial::Discard);
    // Nothing is left to resume: the resume information goes with the part.
    return end(stepOf(DownloadStep::Kind::Completed), Partial::Discard);
}

DownloadStep PackageDownload::wrongSize(qint64 size)
{
    DownloadStep step = failedStep(DownloadStep::Failure::Size);
    step.received = size;
    step.expected = expectedSize;
    return end(step, Partial::Discard);
}

DownloadStep PackageDownload::failedStep(DownloadStep::Failure failure, const QString &reason) const
{
    DownloadStep step;
    step.kind = DownloadStep::Kind::Failed;
    step.failure = failure;
    step.reason = reason;
    step.received = offset + received;
    step.expected = expectedTotal;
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
    discardLeftover();
    validator.clear();
    offset = 0;
}

QString PackageDownload::leftoverRelease()
{
    if (!QFileInfo::exists(UpdateFiles::partialPackage))
        return QString();
    return Ini::open(UpdateFiles::partialPackageInfo)->value(QStringLiteral("General/Version")).toString();
}

void PackageDownload::discardLeftover()
{
    QFile::remove(UpdateFiles::partialPackage);
    QFile::remove(UpdateFiles::partialPackageInfo);
}

void PackageDownload::writeResumeInfo()
{
    if (validator.isEmpty()) {
        QFile::remove(UpdateFiles::partialPackageInfo);
        return;
    }
    const auto info = Ini::open(UpdateFiles::partialPackageInfo);
    info->setValue(QStringLiteral("General/Version"), release);
    info->setValue(QStringLiteral("General/Validator"), QString::fromLatin1(validator));
    info->sync();
}
