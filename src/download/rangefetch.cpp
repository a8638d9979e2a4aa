#include "rangefetch.h"

#include "diskwrite.h"

RangeFetch::RangeFetch(QNetworkAccessManager *manager, const QString &folder, QObject *parent)
    : QObject(parent)
    , folder(folder)
    , transfer(manager, this, this)
{
    connect(&transfer, &HttpTransfer::decided, this, &RangeFetch::onTransferDecided);
    connect(&transfer, &HttpTransfer::refused, this, [this] {
        part.close();
        emit refused();
    });
}

RangeFetch::~RangeFetch()
{
    stop();
}

void RangeFetch::start(const QUrl &url, qint64 fileSize, qint64 first, qint64 last, const QString &target)
{
    stop();
    this->first = first;
    this->last = last;
    written = first;
    this->target = &part;
    targetStart = first;
    part.setFileName(target);
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        // Reported once the caller's start() has returned, as every other outcome is.
        const DownloadStep step = DownloadStep::failed(DownloadStep::Failure::Write, part.errorString());
        QMetaObject::invokeMethod(
            this, [this, step] { emit decided(step); }, Qt::QueuedConnection);
        return;
    }
    request(url, fileSize, QByteArray());
}

void RangeFetch::startInPlace(const QUrl &url, qint64 fileSize, const QByteArray &validator, qint64 first, qint64 last,
                              QFile *file)
{
    stop();
    this->first = first;
    this->last = last;
    written = first;
    target = file;
    targetStart = 0;
    request(url, fileSize, validator);
}

void RangeFetch::request(const QUrl &url, qint64 fileSize, const QByteArray &validator)
{
    HttpTransfer::Request request;
    request.url = url;
    request.identity = HttpTransfer::Identity::FileSize;
    request.from = first;
    request.last = last;
    request.fileSize = fileSize;
    request.validator = validator;
    transfer.start(request);
}

void RangeFetch::stop()
{
    transfer.stop();
    part.close();
}

std::optional<DownloadStep> RangeFetch::write(const QByteArray &chunk)
{
    DiskWrite::Failure failure;
    // The shared file is written at other places in between.
    if (!target->seek(transfer.position() - targetStart)) {
        failure.reason = target->errorString();
    } else if (DiskWrite::writeAll(*target, chunk, folder, &failure)) {
        // Counted as written, not as the network library received them: a record of where the range stands
        // is never ahead of the disk.
        written = transfer.position() + chunk.size();
        emit progress(written - first);
        return std::nullopt;
    }
    DownloadStep step = DownloadStep::failed(
        failure.diskFull ? DownloadStep::Failure::DiskFull : DownloadStep::Failure::Write, failure.reason);
    step.available = failure.available;
    step.received = transfer.position();
    return step;
}

void RangeFetch::onTransferDecided(DownloadStep step)
{
    // Each branch ends in the signal: the receiver may start this fetch on another range.
    if (step.kind != DownloadStep::Kind::Retrying)
        part.close();
    if (step.kind != DownloadStep::Kind::Completed) {
        // The transfer counts bytes of the file; the lines count those of the range.
        step.received -= first;
        step.expected = length();
    }
    emit decided(step);
}
