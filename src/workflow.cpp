// The three update steps: check, download, install.

#include "updater.h"

#include "archiverprogram.h"
#include "inifile.h"
#include "replysaver.h"
#include "updatefiles.h"
#include "updaterform.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QScopedPointer>
#include <QSettings>
#include <QTextEdit>
#include <QThreadPool>
#include <QUrl>

namespace {

// Bounds the memory a download holds, whatever the package size.
const qint64 packageReadBuffer = 1024 * 1024;

// Progress lines are redrawn at most ten times a second.
const qint64 progressInterval = 100;

// A process's report as text: UTF-8, up to the first NUL byte.
QString textUpToNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

QString joinLines(const QString &first, const QString &second)
{
    if (first.isEmpty() || second.isEmpty())
        return first + second;
    return first.endsWith(QLatin1Char('\n')) ? first + second : first + QLatin1Char('\n') + second;
}

// Deleting a large package takes longer than a frame: its name goes at once,
// so a new download may take it, and its data in the background.
void removeInBackground(const QString &fileName)
{
    const QString discarded = fileName + QStringLiteral(".old");
    QFile::remove(discarded); // left over from an interrupted run
    if (!QFile::rename(fileName, discarded)) {
        QFile::remove(fileName);
        return;
    }
    QThreadPool::globalInstance()->start([discarded] { QFile::remove(discarded); });
}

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
    new ReplySaver(reply, UpdateFiles::descriptor, descriptorSizeLimit);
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

    QScopedPointer<QSettings> descriptor(Ini::open(UpdateFiles::descriptor));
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
    QScopedPointer<QSettings> descriptor(Ini::open(UpdateFiles::descriptor));
    const QString newVersion = descriptor->value(QStringLiteral("General/newVersion")).toString();
    const QByteArray sha256 = descriptor->value(QStringLiteral("General/SHA256")).toString().toLatin1();
    const QUrl packageUrl(url + QStringLiteral("/update/") + newVersion + QStringLiteral("/update.zip"),
                          QUrl::TolerantMode);

    appendLog(QString::fromUtf8("Начало Загрузки..."));
    QNetworkReply *replyD = downloadManager->get(QNetworkRequest(packageUrl));
    // The body goes to disk as it arrives; only this much waits in memory.
    replyD->setReadBufferSize(packageReadBuffer);
    new ReplySaver(replyD, UpdateFiles::package, -1, sha256);
    connect(replyD, SIGNAL(downloadProgress(qint64, qint64)), this, SLOT(onProgress(qint64, qint64)));
    connect(downloadManager, SIGNAL(finished(QNetworkReply*)), this,
            SLOT(onDownloadResult(QNetworkReply*)), Qt::UniqueConnection);
}

void Updater::onProgress(qint64 receivedSize, qint64 totalSize)
{
    // Redrawing the log for every chunk would cost more than the transfer itself.
    if (receivedSize != totalSize && progressClock.isValid() && progressClock.elapsed() < progressInterval) {
        pendingReceived = receivedSize;
        pendingTotal = totalSize;
        return;
    }
    showProgress(receivedSize, totalSize);
}

void Updater::showProgress(qint64 receivedSize, qint64 totalSize)
{
    progressClock.start();
    pendingReceived = -1;
    ui->textLog->clear();
    appendLog(QString::fromUtf8("Загружено: ") + QString::number(receivedSize) + QStringLiteral(" / ")
              + QString::number(totalSize));
}

void Updater::onDownloadResult(QNetworkReply *replyD)
{
    const QString failure = ReplySaver::of(replyD)->finish();
    replyD->abort();
    replyD->deleteLater();
    // The last count always shows, however the reports were thinned out.
    if (pendingReceived >= 0)
        showProgress(pendingReceived, pendingTotal);
    // A failed download is not complete: there is nothing new to install.
    if (!failure.isEmpty()) {
        appendLog(failure);
        return;
    }
    appendLog(QString::fromUtf8("Загрузка Завершена!"));
    appendLog(QString::fromUtf8("Файл: update.zip"));
    ui->btnInstall->setEnabled(true);
}

void Updater::Install()
{
    // The archiver runs in the background; one run at a time.
    ui->btnInstall->setEnabled(false);
    archiver->setProcessChannelMode(QProcess::SeparateChannels);
    archiver->start(archiverProgram(), {QStringLiteral("x"), QStringLiteral("-aoa"), UpdateFiles::package},
                    QIODevice::ReadWrite);
    // With nothing to read, the archiver can never sit waiting at a prompt (a password, say).
    archiver->closeWriteChannel();
}

void Updater::onArchiverFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    ui->btnInstall->setEnabled(true);
    const QString output = textUpToNul(archiver->readAllStandardOutput());

    // A failed extraction keeps the package for another try and says why:
    // the archiver reports its errors on standard error.
    if (exitStatus != QProcess::NormalExit || exitCode != 0) {
        const QString failure = exitStatus == QProcess::CrashExit
                                    ? QString::fromUtf8("Ошибка установки: архиватор завершился аварийно")
                                    : QString::fromUtf8("Ошибка установки: архиватор завершился с кодом %1").arg(exitCode);
        const QString errors = textUpToNul(archiver->readAllStandardError());
        showReport(joinLines(joinLines(output, errors), failure));
        return;
    }

    showReport(output);
    // The package may have brought a new settings.ini: the installed version is what it says now.
    delete settings;
    settings = Ini::open(UpdateFiles::settings);
    version = settings->value(QStringLiteral("General/Version")).toString();
    QFile::remove(UpdateFiles::descriptor);
    removeInBackground(UpdateFiles::package);
}

void Updater::onArchiverError(QProcess::ProcessError error)
{
    // Other errors end in finished(), which reports them.
    if (error != QProcess::FailedToStart)
        return;
    showReport(archiver->errorString());
    ui->btnInstall->setEnabled(true);
}
