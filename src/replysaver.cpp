#include "replysaver.h"

#include <QNetworkReply>
#include <QTimer>

ReplySaver::ReplySaver(QNetworkReply *reply, const QString &fileName, qint64 maxSize,
                       const QByteArray &expectedSha256)
    : QObject(reply)
    , reply(reply)
    , file(fileName)
    , hash(QCryptographicHash::Sha256)
    , expectedSha256(expectedSha256.trimmed().toLower())
    , maxSize(maxSize)
{
    if (!file.open(QIODevice::WriteOnly)) {
        fail(QString::fromUtf8("Ошибка записи файла %1: %2").arg(fileName, file.errorString()));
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
        return reply->errorString();
    if (!expectedSha256.isEmpty() && hash.result().toHex() != expectedSha256) {
        file.cancelWriting();
        return QString::fromUtf8("Ошибка: контрольная сумма файла %1 не совпадает с указанной на сервере, файл не сохранён")
            .arg(file.fileName());
    }
    if (!file.commit())
        return QString::fromUtf8("Ошибка записи файла %1: %2").arg(file.fileName(), file.errorString());
    return QString();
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
    hash.addData(chunk);
    if (file.write(chunk) != chunk.size())
        fail(QString::fromUtf8("Ошибка записи файла %1: %2").arg(file.fileName(), file.errorString()));
}

QString ReplySaver::tooLargeText() const
{
    return QString::fromUtf8("Ошибка: ответ сервера для %1 больше допустимых %2 байт")
        .arg(file.fileName())
        .arg(maxSize);
}

void ReplySaver::fail(const QString &reason)
{
    if (!failure.isEmpty())
        return;
    failure = reason;
    file.cancelWriting();
    // Stop the transfer, nothing more of it is kept. Queued, because aborting
    // finishes the reply at once, which must not happen inside its own set-up.
    QTimer::singleShot(0, reply, &QNetworkReply::abort);
}
