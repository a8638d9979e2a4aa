#include "httptransfer.h"

#include "plainrequest.h"
#include "transferpace.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace {

// Bounds the memory a transfer holds, whatever the file's size.
const qint64 readBuffer = 1024 * 1024;

} // namespace

HttpTransfer::HttpTransfer(QNetworkAccessManager *manager, Sink *sink, QObject *parent)
    : QObject(parent)
    , manager(manager)
    , sink(sink)
{
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &HttpTransfer::request);
}

HttpTransfer::~HttpTransfer()
{
    stop();
}

void HttpTransfer::start(const Request &request)
{
    stop();
    asked = request;
    at = request.from;
    resumedPart = false;
    retryBudget = RetryPolicy::Budget();
    this->request();
}

void HttpTransfer::stop()
{
    retryTimer.stop();
    if (reply) {
        PlainRequest::release(reply, this);
        reply = nullptr;
    }
    pace.reset();
}

// The first byte past what is asked for; -1 while no reply has told the file's size.
qint64 HttpTransfer::end() const
{
    return asked.last >= 0 ? asked.last + 1 : total;
}

void HttpTransfer::request()
{
    total = -1;
    replyState = ReplyState::Awaiting;
    failure = DownloadStep();
    headers = ReplyHeaders();
    certificate = CertificateFault::Unknown;
    if (at == 0)
        resumedPart = false;
    replyFrom = at;
    QNetworkRequest request = PlainRequest::make(asked.url, timeoutMs);
    if (at > 0 || asked.last >= 0) {
        // The rest: all of a range, or what an earlier try did not bring.
        request.setRawHeader("Range", "bytes=" + QByteArray::number(at) + "-"
                                          + (asked.last >= 0 ? QByteArray::number(asked.last) : QByteArray()));
        // Only if the file is still the one the kept bytes came from.
        if (asked.identity == Identity::Validator || !asked.validator.isEmpty())
            request.setRawHeader("If-Range", asked.validator);
    }
    reply = manager->get(request);
    reply->setReadBufferSize(readBuffer);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpTransfer::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &HttpTransfer::save);
    connect(reply, &QNetworkReply::downloadProgress, this, &HttpTransfer::onProgress);
    connect(reply, &QNetworkReply::finished, this, &HttpTransfer::onFinished);
    // Qt 5 tells the certificate's errors only by this signal; never ignored, the handshake then fails.
    connect(reply, &QNetworkReply::sslErrors, this,
            [this](const QList<QSslError> &errors) { certificate = certificateFaultOf(errors); });
    pace.reset(new TransferPace(timeoutMs, minimumBytesPerSecond * (timeoutMs / 1000)));
    connect(pace.get(), &TransferPace::tooSlow, this, [this] {
        if (replyState == ReplyState::Awaiting || replyState == ReplyState::Accepting)
            stopReply(ReplyState::TooSlow);
    });
    pace->start();
}

void HttpTransfer::onMetaData()
{
    if (replyState != ReplyState::Awaiting && replyState != ReplyState::Accepting)
        return; // already given up on
    pace->arrived(0);
    headers = ReplyHeaders(reply);
    if (!headers.withinLimits()) {
        failReply(failedStep(DownloadStep::Failure::Headers));
        return;
    }
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 200; // file: and the like
    if (status >= 300 && status < 400)
        return; // a redirect, followed by the manager
    replyState = ReplyState::Awaiting;
    const QByteArray encoding = PlainRequest::foreignEncoding(headers);
    if ((status == 200 || status == 206) && !encoding.isEmpty()) {
        // Compressed bytes are not the file's, and inflating them could fill memory or disk.
        failReply(failedStep(DownloadStep::Failure::Encoded, ServerAnswer::encodingName(encoding, quoting)));
        return;
    }
    const bool ranged = at > 0 || asked.last >= 0;
    if (status == 206 && ranged) {
        qint64 first = -1;
        qint64 last = -1;
        qint64 size = -1;
        const bool asAsked = ReplyHeaders::parseContentRange(headers.value("Content-Range"), &first, &last, &size)
                             && first == at && (asked.last < 0 || last == asked.last)
                             && (asked.identity != Identity::FileSize || size < 0 || size == asked.fileSize);
        if (asAsked) {
            total = size;
            resumedPart = at > 0;
            replyState = ReplyState::Accepting;
        } else if (asked.identity == Identity::Validator) {
            stopReply(ReplyState::Restarting);
        } else {
            // Another range, or another file: nothing of it belongs here.
            failReply(failedStep(DownloadStep::Failure::Checksum));
        }
        return;
    }
    if (status == 416 && ranged && asked.identity == Identity::Validator) {
        replyState = ReplyState::Restarting; // its body is a few words: the reply ends by itself
        return;
    }
    if (status != 200)
        return;
    if (ranged && asked.identity == Identity::FileSize) {
        stopReply(ReplyState::WholeFile);
        return;
    }
    if (at > 0) {
        // The whole file came instead: the server ignores ranges, or the file changed.
        if (const std::optional<DownloadStep> refusal = sink->discardKept()) {
            failReply(*refusal);
            return;
        }
        at = 0;
        replyFrom = 0;
        resumedPart = false;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    total = length.isValid() ? length.toLongLong() : -1;
    asked.validator = headers.value("ETag");
    if (asked.validator.isEmpty())
        asked.validator = headers.value("Last-Modified");
    sink->wholeFileComing(asked.validator);
    replyState = ReplyState::Accepting;
}

void HttpTransfer::save()
{
    if (!reply || !reply->isOpen())
        return; // aborted
    const QByteArray chunk = reply->readAll();
    pace->arrived(chunk.size());
    // An error page, a refused range or a body already given up on is not part of the file.
    if (chunk.isEmpty() || replyState != ReplyState::Accepting)
        return;
    if (asked.last >= 0 && at + chunk.size() > end()) {
        // More than the range asked for is never fetched to the end.
        DownloadStep step = failedStep(DownloadStep::Failure::Size);
        step.received = at + chunk.size();
        failReply(step);
        return;
    }
    if (const std::optional<DownloadStep> refusal = sink->write(chunk)) {
        failReply(*refusal);
        return;
    }
    at += chunk.size();
}

void HttpTransfer::onProgress(qint64 receivedNow, qint64 totalNow)
{
    if (replyState == ReplyState::Accepting)
        emit progress(replyFrom + receivedNow, totalNow < 0 ? end() : replyFrom + totalNow);
}

void HttpTransfer::stopReply(ReplyState why)
{
    replyState = why;
    // Not from within the reply's own signal; onFinished() then acts on the state.
    QTimer::singleShot(0, reply, &QNetworkReply::abort);
}

void HttpTransfer::failReply(const DownloadStep &step)
{
    failure = step;
    stopReply(ReplyState::Failing);
}

DownloadStep HttpTransfer::failedStep(DownloadStep::Failure failure, const QString &reason) const
{
    DownloadStep step = DownloadStep::failed(failure, reason);
    step.received = at;
    step.expected = end();
    return step;
}

void HttpTransfer::onFinished()
{
    QNetworkReply *finished = reply;
    save();
    reply = nullptr;
    // Still read below: it goes once the event loop is back.
    PlainRequest::release(finished, this);
    // Its own signal may be what stopped the reply: it goes once that has returned.
    pace.release()->deleteLater();

    // Each branch ends in a signal, or a new request: the receiver may start this transfer again.
    switch (replyState) {
    case ReplyState::Awaiting:
    case ReplyState::Accepting:
        afterReply(finished);
        return;
    case ReplyState::Restarting:
        restartFromZero();
        return;
    case ReplyState::WholeFile:
        emit refused();
        return;
    case ReplyState::Failing:
        emit decided(failure);
        return;
    case ReplyState::TooSlow:
        // A stall by another name: retried, and resumed where the file can be.
        retryOrFail(failedStep(DownloadStep::Failure::TooSlow), QNetworkReply::OperationCanceledError,
                    finished->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        return;
    }
}

// A reply the transfer did not give up on: the bytes asked for, an error page, or one the network ended.
void HttpTransfer::afterReply(QNetworkReply *finished)
{
    const QNetworkReply::NetworkError error = finished->error();
    const int status = finished->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool accepted = replyState == ReplyState::Accepting;
    const bool cutShort = accepted && end() >= 0 && at < end();
    if (error == QNetworkReply::NoError && accepted && !cutShort) {
        emit decided(DownloadStep::of(DownloadStep::Kind::Completed));
        return;
    }

    DownloadStep step = failedStep(DownloadStep::Failure::Network, ServerAnswer::failureReason(finished, quoting));
    step.network = networkFailureOf(error, status);
    step.certificate = certificate;
    if (RetryPolicy::isTimeout(error))
        step.failure = DownloadStep::Failure::Stalled;
    else if (cutShort)
        step.failure = DownloadStep::Failure::Incomplete;
    else if (status == 404)
        step.failure = DownloadStep::Failure::NotFound;

    const QNetworkReply::NetworkError cause = cutShort && error == QNetworkReply::NoError
                                                  ? QNetworkReply::RemoteHostClosedError
                                                  : error;
    retryOrFail(step, cause, status);
}

void HttpTransfer::retryOrFail(DownloadStep step, QNetworkReply::NetworkError cause, int status)
{
    const int wait = RetryPolicy::nextDelayMs(retryBudget, cause, status, headers.value("Retry-After"));
    if (wait < 0) {
        emit decided(step);
        return;
    }
    // What arrived stays for the next try when the server named this version of the file.
    if (asked.identity == Identity::Validator && asked.validator.isEmpty() && at > 0) {
        if (const std::optional<DownloadStep> refusal = sink->discardKept()) {
            emit decided(*refusal);
            return;
        }
        at = 0;
    }
    retryTimer.start(wait);
    step.kind = DownloadStep::Kind::Retrying;
    step.waitSeconds = RetryPolicy::secondsOf(wait);
    emit decided(step);
}

// Validator: the server cannot send the rest of this file, so all of it is fetched again.
void HttpTransfer::restartFromZero()
{
    if (const std::optional<DownloadStep> refusal = sink->discardKept()) {
        emit decided(*refusal);
        return;
    }
    at = 0;
    asked.validator.clear();
    request();
}
