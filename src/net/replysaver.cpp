#include "replysaver.h"

#include "nativefilesystem.h"
#include "plainrequest.h"
#include "replyheaders.h"
#include "retrypolicy.h"
#include "updatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QTimer>

#include <system_error>

namespace {

// The work folder beside fileName: on the same file system, so the finished body is renamed into place.
QString workFolderOf(const QString &fileName)
{
    return QFileInfo(fileName).absoluteDir().filePath(UpdateFiles::workFolder);
}

// A temporary file in the work folder, made with the folder. QTemporaryFile replaces the six X with random letters.
QTemporaryFile *temporaryFileFor(const QString &fileName)
{
    const QString work = workFolderOf(fileName);
    QDir().mkpath(work);
    return new QTemporaryFile(QDir(work).filePath(QFileInfo(fileName).fileName() + QStringLiteral(".XXXXXX")));
}

// Saves whose temporary file lives in a work folder. Linux keeps such a file unnamed until it is
// put in place, so an emptied-looking folder may still be needed: it goes only after the last save.
int savesUnderWay = 0;

void removeIfLast(const QString &folder)
{
    if (savesUnderWay == 0)
        QDir().rmdir(folder);
}

} // namespace

ReplySaver::ReplySaver(QNetworkReply *reply, const QString &fileName, qint64 maxSize, QObject *parent)
    : QObject(parent)
    , reply(reply)
    , target(fileName)
    , file(temporaryFileFor(fileName))
    , maxSize(maxSize)
{
    ++savesUnderWay;
    result.limit = maxSize;
    if (!file->open()) {
        fail(SaveResult::Failure::Write, file->errorString());
        return;
    }
    if (maxSize >= 0)
        reply->setReadBufferSize(maxSize + 1);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplySaver::checkHeaders);
    connect(reply, &QNetworkReply::readyRead, this, &ReplySaver::saveAvailable);
    // Qt 5 tells the certificate's errors only by this signal; never ignored, the handshake then fails.
    connect(reply, &QNetworkReply::sslErrors, this,
            [this](const QList<QSslError> &errors) { certificate = certificateFaultOf(errors); });
}

ReplySaver::~ReplySaver()
{
    file.reset();
    finishSave();
}

void ReplySaver::finishSave()
{
    if (!saving)
        return;
    saving = false;
    --savesUnderWay;
    removeIfLast(workFolderOf(target));
}

void ReplySaver::removeLeftovers(const QString &folder)
{
    // Only plain files are ever made there: nothing else is deleted, nor followed.
    const QString work = QDir(folder).filePath(UpdateFiles::workFolder);
    QDir workDir(work);
    for (const QString &stray : workDir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        workDir.remove(stray);
    removeIfLast(work);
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
        fail(SaveResult::Failure::Network, ServerAnswer::failureReason(reply, quoting));
        result.network = networkFailureOf(reply->error(),
                                          reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        result.certificate = certificate;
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
    const std::error_code error = NativeFileSystem::renameOver(partial, target);
    if (error) {
        QFile::remove(partial);
        fail(SaveResult::Failure::Write, NativeFileSystem::errorText(error));
    }
    finishSave();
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
        fail(SaveResult::Failure::Encoded, ServerAnswer::encodingName(encoding, quoting));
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
    finishSave();
    // Stop the transfer, nothing more of it is kept. Queued, because aborting
    // finishes the reply at once, which must not happen inside its own set-up.
    QTimer::singleShot(0, reply, &QNetworkReply::abort);
}
