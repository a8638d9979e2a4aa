#include "updater.h"

#include "descriptorcheck.h"
#include "fileswitch.h"
#include "modsettings.h"
#include "packagedownload.h"
#include "releasesignature.h"
#include "replysaver.h"
#include "stagedinstall.h"
#include "updatefiles.h"
#include "updaterform.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>

namespace {

// Lets the reply pointer travel through queued signal arguments.
const int replyMetaType = qRegisterMetaType<QNetworkReply *>("QNetworkReply*");

QNetworkAccessManager *createManager()
{
    auto *manager = new QNetworkAccessManager;
    // A moved descriptor or package is followed, but never from https to http.
    manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    return manager;
}

} // namespace

Updater::Updater(QWidget *parent)
    : QWidget(parent)
    , modName()
    , version()
    , url()
    , ui(new UpdaterForm)
    , folderLock(QDir::currentPath())
{
    Q_UNUSED(replyMetaType);
    ui->setupUi(this);
    // Taken first: another window's switch under way looks just like an interrupted one.
    const FolderLock::State folder = folderLock.take();
    // Before anything reads the folder: it may hold half of an interrupted install.
    if (folderLock.isHeld())
        recoverInterruptedInstall();

    searchManager = createManager();
    downloadManager = createManager();
    descriptorCheck = new DescriptorCheck(searchManager);
    packageDownload = new PackageDownload(downloadManager);
    const ModSettings checked = readSettings();
    installer = new StagedInstall(QDir::currentPath());
    if (folderLock.isHeld()) {
        // What killed runs left behind: unpacked files, backups, temporary downloads.
        installer->removeLeftovers();
        ReplySaver::removeStrays(UpdateFiles::descriptor);
        ReplySaver::removeStrays(UpdateFiles::package);
    }
    aboutBox = new QMessageBox;

    updateButtons();

    appendLog(QString::fromUtf8("Мод: ") + modName);
    appendLog(QString::fromUtf8("Текущая Версия: ") + version);
    if (!publicKey.isEmpty() && !ReleaseSignature::isPublicKey(publicKey))
        appendLog(malformedKeyText());
    for (const QString &line : settingsProblemLines(checked))
        appendLog(line);
    if (folder != FolderLock::State::Held)
        appendLog(folderLockText(folder));

    connect(ui->btnSearch, SIGNAL(clicked()), this, SLOT(Search()));
    connect(ui->btnDownload, SIGNAL(clicked()), this, SLOT(Download()));
    connect(ui->btnInstall, SIGNAL(clicked()), this, SLOT(Install()));
    connect(ui->btnAbout, SIGNAL(clicked()), this, SLOT(About()));
    connect(installer, SIGNAL(finished(InstallOutcome)), this, SLOT(onInstallFinished(InstallOutcome)));
    connect(packageDownload, SIGNAL(progress(qint64, qint64)), this, SLOT(onProgress(qint64, qint64)));
}

Updater::~Updater()
{
    delete ui;
    // Closing the window mid-install leaves the mod whole: the installer stops
    // the archiver, or lets a switch under way finish, before it goes.
    installer->disconnect(this);
    delete installer;
    delete aboutBox;
    // A download under way keeps what arrived, for the next start to resume.
    delete packageDownload;
    delete descriptorCheck;
    delete downloadManager;
    delete searchManager;
}

ModSettings Updater::readSettings()
{
    const ModSettings settings = ModSettings::read(UpdateFiles::settings);
    modName = settings.modName;
    version = settings.version;
    url = settings.url;
    publicKey = settings.publicKey;
    // Optional; a short one lets tests see a stall without waiting half a minute.
    transferTimeoutMs = settings.timeoutSeconds() * 1000;
    descriptorCheck->setTimeout(transferTimeoutMs);
    packageDownload->setTimeout(transferTimeoutMs);
    return settings;
}

QString Updater::getModName() const
{
    return modName;
}

QString Updater::titleFor(const QString &modName)
{
    return modName + QStringLiteral(" Updater");
}

void Updater::About()
{
    aboutBox->setTextFormat(Qt::RichText);
    aboutBox->setText(QString::fromUtf8("Korvane\n"
                                        " Разработано с помощью QT Framework.\n"
                                        " Links:\n"
                                        " https://www.qt.io\n"
                                        "Разработчик: Korvane"));
    aboutBox->exec();
}

void Updater::updateButtons()
{
    const bool installing = installer->isRunning();
    const bool downloading = packageDownload->isRunning();
    // A window kept out of its folder changes nothing there; Download and Install follow a Search.
    ui->btnSearch->setEnabled(folderLock.isHeld() && !installing);
    ui->btnDownload->setEnabled(downloadOffered && !installing && !downloading);
    ui->btnInstall->setEnabled(packageReady && !installing && !downloading && QFile::exists(UpdateFiles::package));
}

QString Updater::folderLockText(FolderLock::State state)
{
    if (state == FolderLock::State::HeldElsewhere)
        return QString::fromUtf8("Этот мод уже обновляется в другом окне программы обновления: "
                                 "это окно ничего не меняет в папке мода, закройте его.");
    return QString::fromUtf8("Ошибка: не удаётся создать файл %1 в папке мода, запись в неё запрещена; "
                             "обновление невозможно.")
        .arg(UpdateFiles::folderLock);
}

QStringList Updater::settingsProblemLines(const ModSettings &settings)
{
    switch (settings.status) {
    case ModSettings::Status::Missing:
        return {QString::fromUtf8("Ошибка: в папке, из которой запущена программа обновления, нет файла "
                                  "settings.ini; запустите её из папки мода.")};
    case ModSettings::Status::Unreadable:
        return {QString::fromUtf8("Ошибка: файл settings.ini не удаётся прочитать; "
                                  "проверьте, что это файл и он доступен для чтения.")};
    case ModSettings::Status::NoGeneralSection:
        return {QString::fromUtf8("Ошибка: в settings.ini нет раздела [%General]; "
                                  "заголовок раздела пишется «[%General]», а не «[General]».")};
    case ModSettings::Status::Read:
        break;
    }
    QStringList lines;
    for (const ModSettings::Problem problem : settings.problems()) {
        switch (problem) {
        case ModSettings::Problem::NoUrl:
            lines << QString::fromUtf8("Ошибка: в settings.ini не указан адрес сервера обновлений; "
                                       "добавьте в раздел [%General] строку URL=<адрес>.");
            break;
        case ModSettings::Problem::UrlQueryOrFragment:
            lines << QString::fromUtf8("Ошибка: адрес URL в settings.ini содержит «?» или «#»; "
                                       "укажите адрес папки обновлений без них.");
            break;
        case ModSettings::Problem::TimeoutOutOfRange:
            lines << QString::fromUtf8("Ошибка: Timeout=%1 в settings.ini не является целым числом секунд "
                                       "от 1 до %2; используется %3 с.")
                         .arg(settings.timeout, QString::number(ModSettings::longestTimeoutSeconds),
                              QString::number(ModSettings::defaultTimeoutSeconds));
            break;
        }
    }
    return lines;
}

void Updater::appendLog(const QString &text)
{
    // Always plain text: a size text or mod name holding "<" must show as written.
    QTextCursor cursor = ui->textLog->textCursor();
    cursor.movePosition(QTextCursor::End);
    if (!ui->textLog->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
    ui->textLog->setTextCursor(cursor); // keeps the newest line in view
}

void Updater::showReport(const QString &text)
{
    ui->textLog->setPlainText(text);
    ui->textLog->moveCursor(QTextCursor::End);
}
