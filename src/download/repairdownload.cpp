#include "repairdownload.h"

#include "diskwrite.h"
#include "plainrequest.h"
#include "retrypolicy.h"
#include "sha256.h"
#include "transferpace.h"
#include "updatefiles.h"
#include "zipdirectory.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QThread>

#include <zlib.h>

namespace {

const qint64 readBuffer = 1024 * 1024;

DownloadStep failedStep(DownloadStep::Failure failure, const QString &reason = QString())
{
    DownloadStep step;
    step.kind = DownloadStep::Kind::Failed;
    step.failure = failure;
    step.reason = reason;
    return step;
}

QString repairFolder(const QString &modFolder)
{
    return QDir(modFolder).filePath(UpdateFiles::repair);
}

QString rangeFile(const QString &modFolder)
{
    return QDir(repairFolder(modFolder)).filePath(QStringLiteral("range.part"));
}

// Unpacks the file out of its range of the package into target, kept only when it is the listed content.
DownloadStep unpackRange(const QString &range, const FileManifest::File &file, const QString &target)
{
    QFile in(range);
    if (!in.open(QIODevice::ReadOnly))
        return failedStep(DownloadStep::Failure::Write, in.errorString());
    // Bytes that do not start with this entry's header are not this file: the package changed.
    if (ZipDirectory::localHeaderLength(in.read(ZipDirectory::localHeaderSize)) != file.dataOffset - file.offset
        || !in.seek(file.dataOffset - file.offset))
        return failedStep(DownloadStep::Failure::Checksum);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return failedStep(DownloadStep::Failure::Write, out.errorString());
    Sha256 hash;
    qint64 written = 0;
    bool fits = true;
    const auto put = [&](const char *data, qint64 size) {
        written += size;
        // More than the listed size is not the file, however it unpacks: stop before the disk fills.
        fits = fits && written <= file.size;
        if (!fits)
            return true;
        hash.addData(data, size);
        return out.write(data, size) == size;
    };
    QByteArray input(int(readBuffer), Qt::Uninitialized);
    QByteArray output(int(readBuffer), Qt::Uninitialized);
    z_stream stream{};
    const bool deflated = file.method == ZipDirectory::deflated;
    if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return failedStep(DownloadStep::Failure::Write, QStringLiteral("zlib"));
    qint64 left = file.compressedSize;
    bool writeOk = true;
    int status = Z_OK;
    while (left > 0 && writeOk && fits && status != Z_STREAM_END) {
        const qint64 size = in.read(input.data(), std::min<qint64>(left, input.size()));
        if (size <= 0)
            break;
        left -= size;
        if (!deflated) {
            writeOk = put(input.constData(), size);
            continue;
        }
        stream.next_in = reinterpret_cast<Bytef *>(input.data());
        stream.avail_in = uInt(size);
        do {
            stream.next_out = reinterpret_cast<Bytef *>(output.data());
            stream.avail_out = uInt(output.size());
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                break;
            writeOk = put(output.constData(), output.size() - qint64(stream.avail_out));
        } while (writeOk && fits && stream.avail_out == 0 && status != Z_STREAM_END);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            break;
    }
    if (deflated)
        inflateEnd(&stream);
    if (!writeOk)
        return failedStep(DownloadStep::Failure::Write, out.errorString());
    if (!fits || written != file.size || hash.hexResult() != file.sha256) {
        out.cancelWriting();
        return failedStep(DownloadStep::Failure::Checksum);
    }
    if (!out.commit())
        return failedStep(DownloadStep::Failure::Write, out.errorString());
    DownloadStep step;
    step.kind = DownloadStep::Kind::Completed;
    return step;
}

} // namespace

RepairDownload::RepairDownload(QNetworkAccessManager *manager, const QString &modFolder, QObject *parent)
    : QObject(parent)
    , manager(manager)
    , modFolder(modFolder)
{
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &RepairDownload::request);
}

RepairDownload::~RepairDownload()
{
    retryTimer.stop();
    if (unpacking)
        unpacking->wait();
    if (reply)
        PlainRequest::release(reply, this);
}

bool RepairDownload::canFetch(const QVector<FileManifest::File> &files)
{
    return std::all_of(files.cbegin(), files.cend(), [](const FileManifest::File &file) {
        return file.method == ZipDirectory::stored || file.method == ZipDirectory::deflated;
    });
}

qint64 RepairDownload::bytesToFetch(const QVector<FileManifest::File> &files)
{
    qint64 bytes = 0;
    for (const FileManifest::File &file : files)
        bytes += file.rangeLength();
    return bytes;
}

QString RepairDownload::filesFolder(const QString &modFolder)
{
    return QDir(modFolder).filePath(UpdateFiles::repairedFiles);
}

bool RepairDownload::holds(const QString &modFolder, const QVector<FileManifest::File> &files)
{
    const QDir folder(filesFolder(modFolder));
    return std::all_of(files.cbegin(), files.cend(), [&folder](const FileManifest::File &file) {
        const QFileInfo info(folder.filePath(file.path));
        return info.isFile() && info.size() == file.size;
    });
}

void RepairDownload::start(const QUrl &url, qint64 packageSize, const QVector<FileManifest::File> &files)
{
    if (running)
        return;
    this->url = url;
    this->packageSize = packageSize;
    this->files = files;
    index = 0;
    done = 0;
    total = bytesToFetch(files);
    running = true;
    // A file checked by an earlier Download is not fetched again; reading a large one takes longer than
    // the window may wait.
    const QString folder = filesFolder(modFolder);
    const QVector<FileManifest::File> listed = files;
    unpacking.reset(QThread::create([this, folder, listed] {
        QVector<FileManifest::File> missing;
        for (const FileManifest::File &file : listed) {
            QFile kept(QDir(folder).filePath(file.path));
            Sha256 hash;
            if (!kept.open(QIODevice::ReadOnly) || kept.size() != file.size || !hash.addFile(&kept)
                || hash.hexResult() != file.sha256)
                missing.append(file);
        }
        QMetaObject::invokeMethod(
            this,
            [this, missing] {
                unpacking->wait();
                unpacking.reset();
                this->files = missing;
                this->done = this->total - bytesToFetch(missing);
                next();
            },
            Qt::QueuedConnection);
    }));
    unpacking->start();
}

void RepairDownload::next()
{
    if (index == files.size()) {
        running = false;
        QFile::remove(rangeFile(modFolder));
        emit progress(total, total);
        DownloadStep step;
        step.kind = DownloadStep::Kind::Completed;
        emit decided(step);
        return;
    }
    QDir().mkpath(repairFolder(modFolder));
    part.close();
    part.setFileName(rangeFile(modFolder));
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        fail(failedStep(DownloadStep::Failure::Write, part.errorString()));
        return;
    }
    received = 0;
    retries = 0;
    request();
}

void RepairDownload::request()
{
    const FileManifest::File &file = files.at(index);
    accepting = false;
    refused = false;
    replyFailure = DownloadStep();
    headers = ReplyHeaders();
    QNetworkRequest request = PlainRequest::make(url, timeoutMs);
    // The rest of this file's range: all of it, or what a cut-short try did not bring.
    request.setRawHeader("Range", "bytes=" + QByteArray::number(file.offset + received) + "-"
                                      + QByteArray::number(file.offset + file.rangeLength() - 1));
    reply = manager->get(request);
    reply->setReadBufferSize(readBuffer);
    connect(reply, &QNetworkReply::metaDataChanged, this, &RepairDownload::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &RepairDownload::save);
    connect(reply, &QNetworkReply::finished, this, &RepairDownload::onFinished);
    pace.reset(new TransferPace(timeoutMs, PackageDownload::minimumBytesPerSecond * (timeoutMs / 1000)));
    connect(pace.get(), &TransferPace::tooSlow, this, [this] {
        replyFailure = failedStep(DownloadStep::Failure::TooSlow);
        stopReply();
    });
    pace->start();
}

void RepairDownload::onMetaData()
{
    pace->arrived(0);
    headers = ReplyHeaders(reply);
    if (!headers.withinLimits()) {
        replyFailure = failedStep(DownloadStep::Failure::Headers);
        stopReply();
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400)
        return; // a redirect, followed by the manager
    if ((status == 200 || status == 206) && !PlainRequest::foreignEncoding(headers).isEmpty()) {
        replyFailure = failedStep(DownloadStep::Failure::Encoded,
                                  ServerAnswer::encodingName(PlainRequest::foreignEncoding(headers), quoting));
        stopReply();
        return;
    }
    if (status == 200) {
        // The whole package instead of the range: this server cannot repair file by file.
        refused = true;
        stopReply();
        return;
    }
    if (status != 206)
        return; // an error page: the reply ends with its error
    const FileManifest::File &file = files.at(index);
    qint64 first = -1;
    qint64 last = -1;
    qint64 size = -1;
    if (!ReplyHeaders::parseContentRange(headers.value("Content-Range"), &first, &last, &size)
        || first != file.offset + received || last != file.offset + file.rangeLength() - 1
        || (size >= 0 && size != packageSize)) {
        // Another range, or another package: nothing of it belongs here.
        replyFailure = failedStep(DownloadStep::Failure::Checksum);
        stopReply();
        return;
    }
    accepting = true;
}

void RepairDownload::save()
{
    if (!reply || !reply->isOpen())
        return;
    const QByteArray chunk = reply->readAll();
    pace->arrived(chunk.size());
    if (chunk.isEmpty() || !accepting)
        return;
    const FileManifest::File &file = files.at(index);
    if (received + chunk.size() > file.rangeLength()) {
        replyFailure = failedStep(DownloadStep::Failure::Size);
        replyFailure.received = received + chunk.size();
        replyFailure.expected = file.rangeLength();
        stopReply();
        return;
    }
    DiskWrite::Failure failure;
    if (!DiskWrite::writeAll(part, chunk, modFolder, &failure)) {
        replyFailure = failedStep(failure.diskFull ? DownloadStep::Failure::DiskFull : DownloadStep::Failure::Write,
                                  failure.reason);
        replyFailure.available = failure.available;
        stopReply();
        return;
    }
    received += chunk.size();
    emit progress(done + received, total);
}

void RepairDownload::stopReply()
{
    if (reply)
        reply->abort(); // finished() follows
}

void RepairDownload::onFinished()
{
    save();
    QNetworkReply *finished = reply;
    reply = nullptr;
    // Its own signal may be what stopped the reply: it goes once that has returned.
    pace.release()->deleteLater();
    PlainRequest::release(finished, this);
    if (refused) {
        running = false;
        emit rangesRefused();
        return;
    }
    if (replyFailure.failure != DownloadStep::Failure::None) {
        fail(replyFailure);
        return;
    }
    const FileManifest::File &file = files.at(index);
    const QNetworkReply::NetworkError error = finished->error();
    const int status = finished->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (error == QNetworkReply::NoError && accepting && received == file.rangeLength()) {
        part.close();
        const QString range = part.fileName();
        const QString target = QDir(filesFolder(modFolder)).filePath(file.path);
        // Unpacking a large file takes longer than the window may wait.
        unpacking.reset(QThread::create([this, range, file, target] {
            const DownloadStep step = unpackRange(range, file, target);
            QMetaObject::invokeMethod(
                this, [this, step] { onUnpacked(step); }, Qt::QueuedConnection);
        }));
        unpacking->start();
        return;
    }
    const bool cutShort = error == QNetworkReply::NoError && accepting;
    DownloadStep step = failedStep(DownloadStep::Failure::Network, ServerAnswer::failureReason(finished, quoting));
    step.network = networkFailureOf(error, status);
    if (RetryPolicy::isTimeout(error))
        step.failure = DownloadStep::Failure::Stalled;
    else if (cutShort) {
        step.failure = DownloadStep::Failure::Incomplete;
        step.received = received;
        step.expected = file.rangeLength();
    } else if (status == 404)
        step.failure = DownloadStep::Failure::NotFound;
    const int wait = RetryPolicy::delayMs(retries + 1, cutShort ? QNetworkReply::RemoteHostClosedError : error, status,
                                          headers.value("Retry-After"));
    if (wait < 0) {
        fail(step);
        return;
    }
    // What arrived stays: the next try asks for the rest of the range.
    ++retries;
    retryTimer.start(wait);
    step.kind = DownloadStep::Kind::Retrying;
    step.waitSeconds = (wait + 999) / 1000;
    emit decided(step);
}

void RepairDownload::onUnpacked(const DownloadStep &step)
{
    unpacking->wait();
    unpacking.reset();
    if (step.kind != DownloadStep::Kind::Completed) {
        fail(step);
        return;
    }
    done += files.at(index).rangeLength();
    ++index;
    next();
}

void RepairDownload::fail(DownloadStep step)
{
    step.kind = DownloadStep::Kind::Failed;
    running = false;
    part.close();
    QFile::remove(rangeFile(modFolder));
    emit decided(step);
}
