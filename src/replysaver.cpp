#include "replysaver.h"

#include "nativefilesystem.h"
#include "plainrequest.h"
#include "replyheaders.h"
#include "retrypolicy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QTimer>

#include <system_error>

namespace {

// QTemporaryFile replaces these six letters with random ones.
const QString temporarySuffix = QStringLiteral(".XXXXXX");

} // namespace

ReplySaver::ReplySaver(QNetworkReply *reply, const QString &fileName, qint64 maxSize, QObject *parent)
    : QObject(parent)
    , reply(reply)
    , target(fileName)
    , file(new QTemporaryFile(fileName + temporarySuffix))
    , maxSize(maxSize)
{
    result.limit = maxSize;
    if (!file->open()) {
        fail(SaveResult::Failure::Write, file->errorString());
        return;
    }
    if (maxSize >= 0)
        reply->setReadBufferSize(maxSize + 1);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplySaver::checkHeaders);
    connect(reply, &QNetworkReply::readyRead, this, &ReplySaver::saveAvailable);
}

void ReplySaver::removeStrays(const QString &fileName)
{
    const QFileInfo target(fileName);
    QDir folder = target.absoluteDir();
    const QString pattern = target.fileName() + QString(temporarySuffix).replace(QLatin1Char('X'), QLatin1Char('?'));
    for (const QString &stray : folder.entryList({pattern}, QDir::Files | QDir::Hidden))
        folder.remove(stray);
}

void ReplySaver::setDeadline(int milliseconds)
{
    deadline.reset(new TransferPace(milliseconds, -1));
    connect(deadline.data(), &TransferPace::tooSlow, this, [this] { fail(SaveResult::Failure::TooSlow); });
    deadline->start();
}

SaveResult ReplySaver::finish()
{
    saveAvailable();
    if (!result.ok())
        return result;
    if (RetryPolicy::isTimeout(reply->error())) {
        fail(SaveResult::Failure::Stalled, reply->errorString());
    } else if (reply->error() != QNetworkReply::NoError) {
        fail(SaveResult::Failure::Network, reply->errorString());
        result.network = networkFailureOf(reply->error(),
                                          reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    } else {
        putInPlace();
    }
    return result;
}

void ReplySaver::putInPlace()
{
    if (!file->flush()) {
        failWriting(DiskWrite::failureOf(*file, QFileInfo(target).absolutePath(), file->bytesToWrite()));
        return;
    }
    // Asking the name gives the file one where it had none (Linux keeps it
    // unnamed until now), and it must be closed for real before a rename on Windows.
    const QString partial = file->fileName();
    file->setAutoRemove(false);
    file.reset();
    // An atomic rename over the old file. Not forced to disk first: that
    // would stall the window for seconds on a large package, and a package
    // lost to a power cut is simply downloaded again.
    if (const std::error_code error = NativeFileSystem::renameOver(partial, target)) {
        QFile::remove(partial);
        fail(SaveResult::Failure::Write, NativeFileSystem::errorText(error));
    }
}

void ReplySaver::checkHeaders()
{
    if (deadline)
        deadline->arrived(0);
    const ReplyHeaders headers(reply);
    if (!headers.withinLimits()) {
        fail(SaveResult::Failure::Headers);
        return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray encoding = PlainRequest::foreignEncoding(headers);
    // An error page's body is dropped anyway, and its status says more.
    if (!encoding.isEmpty() && (!status.isValid() || status.toInt() < 300)) {
        fail(SaveResult::Failure::Encoded, QString::fromLatin1(encoding));
        return;
    }
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (maxSize >= 0 && announced > maxSize)
        fail(SaveResult::Failure::TooLarge);
}

void ReplySaver::saveAvailable()
{
    if (!result.ok() || !reply->isOpen())
        return;
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty())
        return;
    saved += chunk.size();
    if (deadline)
        deadline->arrived(chunk.size());
    if (maxSize >= 0 && saved > maxSize) {
        fail(SaveResult::Failure::TooLarge);
        return;
    }
    DiskWrite::Failure failure;
    if (!DiskWrite::writeAll(*file, chunk, QFileInfo(target).absolutePath(), &failure))
        failWriting(failure);
}

void ReplySaver::failWriting(const DiskWrite::Failure &failure)
{
    fail(failure.diskFull ? SaveResult::Failure::DiskFull : SaveResult::Failure::Write, failure.reason);
    result.available = failure.available;
}

void ReplySaver::fail(SaveResult::Failure failure, const QString &reason)
{
    if (!result.ok())
        return;
    result.failure = failure;
    result.reason = reason;
    if (deadline)
        deadline->stop();
    // The partial file goes at once rather than with the reply.
    file.reset();
    // Stop the transfer, nothing more of it is kept. Queued, because aborting
    // finishes the reply at once, which must not happen inside its own set-up.
    QTimer::singleShot(0, reply, &QNetworkReply::abort);
}
