// The three update steps: check, download, install.

#include "updater.h"

#include "inifile.h"
#include "replysaver.h"
#include "updaterform.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QScopedPointer>
#include <QSettings>
#include <QTextEdit>
#include <QUrl>

namespace {

const QString descriptorFile = QStringLiteral("version.ini");

// A descriptor is a few lines; anything bigger is not one, and is not kept in memory or on disk.
const qint64 descriptorSizeLimit = 64 * 1024;

} // namespace

void Updater::Search()
{
    const QUrl checkUrl(url + QStringLiteral("/update/") + version + QStringLiteral("/version.ini"),
                        QUrl::TolerantMode);
    connect(searchManager, SIGNAL(finished(QNetworkReply*)), this,
            SLOT(onSearchResult(QNetworkReply*)), Qt::UniqueConnection);
    QNetworkReply *reply = searchManager->get(QNetworkRequest(checkUrl));
    new ReplySaver(reply, descriptorFile, descriptorSizeLimit);
}

void Updater::onSearchResult(QNetworkReply *replyS)
{
    const QString failure = ReplySaver::of(replyS)->finish();
    replyS->abort();
    replyS->deleteLater();
    // A failed check says so and stops: an older descriptor on disk says nothing about the server now.
    if (!failure.isEmpty()) {
        appendLog(failure);
        return;
    }

    QScopedPointer<QSettings> descriptor(Ini::open(descriptorFile));
    const QString size = descriptor->value(QStringLiteral("General/Size")).toString();
    const QString newVersion = descriptor->value(QStringLiteral("General/newVersion")).toString();

    const int installed = Ini::versionNumber(version);
    const int offered = Ini::versionNumber(newVersion);
    if (installed < offered) {
        ui->textLog->clear();
        appendLog(QString::fromUtf8("Доступна новая версия!!! ") + newVersion);
        appendLog(QString::fromUtf8("Размер: ") + size);
        ui->btnDownload->setEnabled(true);
    } else if (installed == offered) {
        ui->textLog->clear();
        appendLog(QString::fromUtf8("Обновлений нет!"));
    }
}

void Updater::Download()
{
}

void Updater::onProgress(qint64 receivedSize, qint64 totalSize)
{
    Q_UNUSED(receivedSize);
    Q_UNUSED(totalSize);
}

void Updater::onDownloadResult(QNetworkReply *replyD)
{
    replyD->deleteLater();
}

void Updater::Install()
{
}

void Updater::onArchiverFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    Q_UNUSED(exitCode);
    Q_UNUSED(exitStatus);
}

void Updater::onArchiverError(QProcess::ProcessError error)
{
    Q_UNUSED(error);
}
