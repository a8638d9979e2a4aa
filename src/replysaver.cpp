#include "replysaver.h"

#include <QFile>
#include <QNetworkReply>
#include <QTimer>

#include <filesystem>
#include <system_error>

ReplySaver::ReplySaver(QNetworkReply *reply, const QString &fileName, qint64 maxSize,
                       const QByteArray &expectedSha256)
    : QObject(reply)
    , reply(reply)
    , target(fileName)
    , file(new QTemporaryFile(fileName + QStringLiteral(".XXXXXX")))
    , expectedSha256(expectedSha256.trimmed().toLower())
    , maxSize(maxSize)
{
    if (!file->open()) {
        fail(writeErrorText(file->errorString()));
        return;
    }
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplySaver::checkAnnouncedSize);
    connect(reply, &QNetworkReply::readyRead, this, &ReplySaver::saveAvailable);
}

ReplySaver *ReplySaver::of(QNetworkReply *reply)
{
    return reply->findChild<ReplySaver *>(QString(), Qt::FindDirectChildrenOnly);
}

QString ReplySaver::finish()
{
    saveAvailable();
    if (!failure.isEmpty())
        return failure;
    if (reply->error() != QNetworkReply::NoError)
        fail(reply->errorString());
    else if (!expectedSha256.isEmpty() && hash.hexResult() != expectedSha256)
        fail(QString::fromUtf8("Ошибка: контрольная сумма файла %1 не совпадает с указанной на сервере, файл не сохранён")
                 .arg(target));
    else
        putInPlace();
    return failure;
}

void ReplySaver::putInPlace()
{
    if (!file->flush()) {
        fail(writeErrorText(file->errorString()));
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
    std::error_code error;
    std::filesystem::rename(std::filesystem::u8path(partial.toStdString()),
                            std::filesystem::u8path(target.toStdString()), error);
    if (error) {
        QFile::remove(partial);
        fail(writeErrorText(QString::fromStdString(error.message())));
    }
}

void ReplySaver::checkAnnouncedSize()
{
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (maxSize >= 0 && announced > maxSize)
        fail(tooLargeText());
}

void ReplySaver::saveAvailable()
{
    if (!failure.isEmpty())
        return;
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty())
        return;
    saved += chunk.size();
    if (maxSize >= 0 && saved > maxSize) {
        fail(tooLargeText());
        return;
    }
    if (!expectedSha256.isEmpty())
        hash.addData(chunk.constData(), chunk.size());
    if (file->write(chunk) != chunk.size())
        fail(writeErrorText(file->errorString()));
}

QString ReplySaver::writeErrorText(const QString &reason) const
{
    return QString::fromUtf8("Ошибка записи файла %1: %2").arg(target, reason);
}

QString ReplySaver::tooLargeText() const
{
    return QString::fromUtf8("Ошибка: ответ сервера для %1 больше допустимых %2 байт").arg(target).arg(maxSize);
}

void ReplySaver::fail(const QString &reason)
{
    if (!failure.isEmpty())
        return;
    failure = reason;
    // The partial file goes at once rather than with the reply.
    file.reset();
    // Stop the transfer, nothing more of it is kept. Queued, because aborting
    // finishes the reply at once, which must not happen inside its own set-up.
    QTimer::singleShot(0, reply, &QNetworkReply::abort);
}
