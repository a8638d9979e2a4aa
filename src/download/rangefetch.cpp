#include "rangefetch.h"

#include "diskwrite.h"
#include "plainrequest.h"
#include "retrypolicy.h"
#include "transferpace.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

const qint64 readBuffer = 1024 * 1024;

} // namespace

RangeFetch::RangeFetch(QNetworkAccessManager *manager, const QString &folder, QObject *parent)
    : QObject(parent)
    , manager(manager)
    , folder(folder)
{
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &RangeFetch::request);
}

RangeFetch::~RangeFetch()
{
    stop();
}

DownloadStep RangeFetch::failedStep(DownloadStep::Failure failure, const QString &reason)
{
    DownloadStep step;
    step.kind = DownloadStep::Kind::Failed;
    step.failure = failure;
    step.reason = reason;
    return step;
}

void RangeFetch::start(const QUrl &url, qint64 fileSize, qint64 first, qint64 last, const QString &target)
{
    stop();
    this->url = url;
    this->fileSize = fileSize;
    this->first = first;
    this->last = last;
    received = 0;
    retries = 0;
    part.setFileName(target);
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        // Reported once the caller's start() has returned, as every other outcome is.
        const DownloadStep step = failedStep(DownloadStep::Failure::Write, part.errorString());
        QMetaObject::invokeMethod(
            this, [this, step] { emit decided(step); }, Qt::QueuedConnection);
        return;
    }
    request();
}

void RangeFetch::stop()
{
    retryTimer.stop();
    if (reply) {
        PlainRequest::release(reply, this);
        reply = nullptr;
    }
    pace.reset();
    part.close();
}

void RangeFetch::request()
{
    accepting = false;
    wholeFile = false;
    replyFailure = DownloadStep();
    headers = ReplyHeaders();
    QNetworkRequest request = PlainRequest::make(url, timeoutMs);
    // The rest of the range: all of it, or what a cut-short try did not bring.
    request.setRawHeader("Range", "bytes=" + QByteArray::number(first + received) + "-" + QByteArray::number(last));
    reply = manager->get(request);
    reply->setReadBufferSize(readBuffer);
    connect(reply, &QNetworkReply::metaDataChanged, this, &RangeFetch::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &RangeFetch::save);
    connect(reply, &QNetworkReply::finished, this, &RangeFetch::onFinished);
    pace.reset(new TransferPace(timeoutMs, PackageDownload::minimumBytesPerSecond * (timeoutMs / 1000)));
    connect(pace.get(), &TransferPace::tooSlow, this, [this] {
        replyFailure = failedStep(DownloadStep::Failure::TooSlow);
        stopReply();
    });
    pace->start();
}

void RangeFetch::onMetaData()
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
        wholeFile = true;
        stopReply();
        return;
    }
    if (status != 206)
        return; // an error page: the reply ends with its error
    qint64 firstSent = -1;
    qint64 lastSent = -1;
    qint64 size = -1;
    if (!ReplyHeaders::parseContentRange(headers.value("Content-Range"), &firstSent, &lastSent, &size)
        || firstSent != first + received || lastSent != last || (size >= 0 && size != fileSize)) {
        // Another range, or another file: nothing of it belongs here.
        replyFailure = failedStep(DownloadStep::Failure::Checksum);
        stopReply();
        return;
    }
    accepting = true;
}

void RangeFetch::save()
{
    if (!reply || !reply->isOpen())
        return;
    const QByteArray chunk = reply->readAll();
    pace->arrived(chunk.size());
    if (chunk.isEmpty() || !accepting)
        return;
    if (received + chunk.size() > length()) {
        replyFailure = failedStep(DownloadStep::Failure::Size);
        replyFailure.received = received + chunk.size();
        replyFailure.expected = length();
        stopReply();
        return;
    }
    DiskWrite::Failure failure;
    if (!DiskWrite::writeAll(part, chunk, folder, &failure)) {
        replyFailure = failedStep(failure.diskFull ? DownloadStep::Failure::DiskFull : DownloadStep::Failure::Write,
                                  failure.reason);
        replyFailure.available = failure.available;
        stopReply();
        return;
    }
    received += chunk.size();
    emit progress(received);
}

void RangeFetch::stopReply()
{
    if (reply)
        reply->abort(); // finished() follows
}

void RangeFetch::onFinished()
{
    save();
    QNetworkReply *finished = reply;
    reply = nullptr;
    // Its own signal may be what stopped the reply: it goes once that has returned.
    pace.release()->deleteLater();
    PlainRequest::release(finished, this);
    // Each branch ends in its signal: the receiver may start this fetch on another range.
    if (wholeFile) {
        part.close();
        emit refused();
        return;
    }
    if (replyFailure.failure != DownloadStep::Failure::None) {
        fail(replyFailure);
        return;
    }
    const QNetworkReply::NetworkError error = finished->error();
    const int status = finished->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (error == QNetworkReply::NoError && accepting && received == length()) {
        part.close();
        DownloadStep step;
        step.kind = DownloadStep::Kind::Completed;
        emit decided(step);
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
        step.expected = length();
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

void RangeFetch::fail(const DownloadStep &step)
{
    part.close();
    emit decided(step);
}
