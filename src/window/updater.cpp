#include "updater.h"

#include "flowthread.h"
#include "updaterform.h"
#include "windowtexts.h"

#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>

#include <memory>

Updater::Updater(const QString &modFolder, QWidget *parent)
    : QWidget(parent)
    , ui(new UpdaterForm)
    , aboutBox(new QMessageBox)
    , folderLock(modFolder)
{
    ui->setupUi(this);
    // Taken first: another window's switch under way looks just like an interrupted one.
    folderState = folderLock.take();
    flowThread = std::make_unique<FlowThread>(modFolder, folderLock.isHeld());
    UpdateFlow *flow = flowThread->flow();

    connect(ui->btnSearch, SIGNAL(clicked()), this, SLOT(Search()));
    connect(ui->btnDownload, SIGNAL(clicked()), this, SLOT(Download()));
    connect(ui->btnInstall, SIGNAL(clicked()), this, SLOT(Install()));
    connect(ui->btnAbout, SIGNAL(clicked()), this, SLOT(About()));
    // Every one queued: the flow lives on its own thread.
    connect(flow, SIGNAL(stateChanged(UpdateFlow::State)), this, SLOT(onStateChanged(UpdateFlow::State)));
    connect(flow, SIGNAL(settingsRead(UpdateFlow::Settings)), this, SLOT(onSettingsRead(UpdateFlow::Settings)));
    connect(flow, SIGNAL(refused(UpdateFlow::Refusal)), this, SLOT(onRefused(UpdateFlow::Refusal)));
    connect(flow, SIGNAL(checkFailed(UpdateFlow::CheckFailure)), this, SLOT(onCheckFailed(UpdateFlow::CheckFailure)));
    connect(flow, SIGNAL(checkRetrying(int)), this, SLOT(onCheckRetrying(int)));
    connect(flow, SIGNAL(offered(UpdateFlow::Offer)), this, SLOT(onOffered(UpdateFlow::Offer)));
    connect(flow, SIGNAL(noUpdate()), this, SLOT(onNoUpdate()));
    connect(flow, SIGNAL(filesListRefused(UpdateFlow::ListProblem)), this,
            SLOT(onFilesListRefused(UpdateFlow::ListProblem)));
    connect(flow, SIGNAL(filesCheckProgress(qint64, qint64)), this, SLOT(onFilesCheckProgress(qint64, qint64)));
    connect(flow, SIGNAL(filesDamaged(UpdateFlow::Damage)), this, SLOT(onFilesDamaged(UpdateFlow::Damage)));
    connect(flow, SIGNAL(alreadyDownloaded()), this, SLOT(onAlreadyDownloaded()));
    connect(flow, SIGNAL(downloadStarted()), this, SLOT(onDownloadStarted()));
    connect(flow, SIGNAL(rangesRefused()), this, SLOT(onRangesRefused()));
    connect(flow, SIGNAL(progress(qint64, qint64)), this, SLOT(onProgress(qint64, qint64)));
    connect(flow, SIGNAL(downloadStep(UpdateFlow::DownloadReport)), this,
            SLOT(onDownloadStep(UpdateFlow::DownloadReport)));
    connect(flow, SIGNAL(installFinished(UpdateFlow::InstallReport)), this,
            SLOT(onInstallFinished(UpdateFlow::InstallReport)));
    connect(flow, SIGNAL(failedOver(UpdateFlow::Failover)), this, SLOT(onFailedOver(UpdateFlow::Failover)));
    connect(flow, SIGNAL(searchAnsweredBy(QString)), this, SLOT(onSearchAnsweredBy(QString)));

    const UpdateFlow::Opening opening = flowThread->open();
    settings = opening.current;
    // Made by the flow as it opened, on its thread.
    searchManager = flow->searchManager();
    downloadManager = flow->downloadManager();
    connect(searchManager, SIGNAL(finished(QNetworkReply *)), this, SLOT(onSearchResult(QNetworkReply *)));
    connect(downloadManager, SIGNAL(finished(QNetworkReply *)), this, SLOT(onDownloadResult(QNetworkReply *)));

    if (opening.recovery != FileSwitch::Recovery::NothingToDo)
        appendLog(WindowTexts::recovery(opening.recovery, opening.recoveryReason));
    appendLog(WindowTexts::modLine(settings.modName));
    appendLog(WindowTexts::versionLine(settings.version));
    if (opening.keyMalformed)
        appendLog(WindowTexts::malformedKey());
    for (const QString &line : WindowTexts::settingsProblems(opening.settings))
        appendLog(line);
    const QString lockProblem = WindowTexts::folderLockProblem(folderState, folderLock.nativePath());
    if (!lockProblem.isEmpty())
        appendLog(lockProblem);
    updateButtons();
}

Updater::~Updater()
{
    // What the flow and its managers say while they go reaches nothing of the window.
    flowThread->flow()->disconnect(this);
    searchManager->disconnect(this);
    downloadManager->disconnect(this);
    // Closing the window mid-install leaves the mod whole, and a download under way keeps what
    // arrived: the flow goes on its own thread before the window's members.
    flowThread.reset();
    delete aboutBox;
    delete ui;
}

QString Updater::getModName() const
{
    return settings.modName;
}

QString Updater::titleFor(const QString &modName)
{
    return modName + QStringLiteral(" Updater");
}

void Updater::About()
{
    aboutBox->setTextFormat(Qt::RichText);
    aboutBox->setText(WindowTexts::about());
    aboutBox->exec();
}

void Updater::updateButtons()
{
    // A window kept out of its folder changes nothing there; Download and Install follow a Search. Outside a
    // mod folder Search only says where to start the updater.
    ui->btnSearch->setEnabled((folderLock.isHeld() || folderState == FolderLock::State::NotModFolder)
                              && !state.installing && !state.checkingFiles);
    ui->btnDownload->setEnabled(state.offered && !state.installing && !state.downloading);
    // Until the offered version's list is in, the install would not know the player's files.
    ui->btnInstall->setEnabled(state.packageReady && !state.installing && !state.downloading
                               && !state.fetchingOfferedFiles);
}

void Updater::request(const char *step)
{
    // The step starts on the flow's thread and its answer shows when it comes: the window never waits for the
    // flow, which may be held up (Qt 5 merges a flood of header lines on the thread that owns the reply).
    ++requestsSent;
    QMetaObject::invokeMethod(flowThread->flow(), step, Qt::QueuedConnection);
}

void Updater::appendLog(const QString &text)
{
    progressLineLast = false;
    // Always plain text: a size text or mod name holding "<" must show as written.
    QTextCursor cursor = ui->textLog->textCursor();
    cursor.movePosition(QTextCursor::End);
    if (!ui->textLog->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
    ui->textLog->setTextCursor(cursor); // keeps the newest line in view
}

void Updater::showLines(const QStringList &lines)
{
    for (const QString &line : lines)
        appendLog(line);
}

void Updater::showReport(const QString &text)
{
    progressLineLast = false;
    ui->textLog->setPlainText(text);
    ui->textLog->moveCursor(QTextCursor::End);
}

// Each click disables at once what the flow disables for it, so that a second click never acts on buttons that
// have not caught up with the first; the flow's state then sets them all.
void Updater::Search()
{
    // No mod here: its settings, and any address, are not there to be asked.
    if (folderState == FolderLock::State::NotModFolder) {
        appendLog(WindowTexts::notModFolder());
        return;
    }
    // What an earlier check offered no longer counts: Download and Install act on this one's answer.
    searchAddressLines.clear();
    state.offered = false;
    state.packageReady = false;
    updateButtons();
    request("search");
}

void Updater::Download()
{
    state.downloading = state.offered;
    updateButtons();
    request("download");
}

void Updater::Install()
{
    state.installing = state.packageReady;
    updateButtons();
    request("install");
}

void Updater::onSearchResult(QNetworkReply *replyS)
{
    Q_UNUSED(replyS);
}

void Updater::onDownloadResult(QNetworkReply *replyD)
{
    Q_UNUSED(replyD);
}

void Updater::onProgress(qint64 receivedSize, qint64 totalSize)
{
    if (progressThrottle.admit(receivedSize, totalSize))
        showProgress(receivedSize, totalSize);
}

void Updater::showProgress(qint64 receivedSize, qint64 totalSize)
{
    // The progress line replaces only itself: the lines above it, such as why a patch gave way to the full
    // package, stay in view.
    if (progressLineLast) {
        QTextCursor cursor = ui->textLog->textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.select(QTextCursor::BlockUnderCursor);
        cursor.removeSelectedText();
    }
    appendLog(WindowTexts::progress(receivedSize, totalSize));
    progressLineLast = true;
}

void Updater::onStateChanged(const UpdateFlow::State &state)
{
    // Sent before the flow took the last click: it would undo what that click showed at once.
    if (state.requestsTaken < requestsSent)
        return;
    this->state = state;
    updateButtons();
}

void Updater::onSettingsRead(const UpdateFlow::Settings &settings)
{
    this->settings = settings;
}

void Updater::onRefused(const UpdateFlow::Refusal &refusal)
{
    appendLog(WindowTexts::refusal(refusal, settings));
}

void Updater::onCheckFailed(const UpdateFlow::CheckFailure &failure)
{
    appendLog(WindowTexts::checkFailure(failure.saved, settings.version, settings.timeoutSeconds));
}

void Updater::onCheckRetrying(int waitSeconds)
{
    appendLog(WindowTexts::checkRetrying(waitSeconds));
}

void Updater::clearForAnswer()
{
    ui->textLog->clear();
    showLines(searchAddressLines);
}

void Updater::onOffered(const UpdateFlow::Offer &offer)
{
    clearForAnswer();
    // On a signed site only signed figures are shown: Size is free text anyone on the way could write.
    showLines(WindowTexts::newVersionOffered(offer.descriptor, offer.viaPatch, settings.signedMod));
    if (offer.alreadyDownloaded)
        appendLog(WindowTexts::packageAlreadyDownloaded());
}

void Updater::onNoUpdate()
{
    clearForAnswer();
    appendLog(WindowTexts::noUpdates());
}

void Updater::onFilesListRefused(const UpdateFlow::ListProblem &problem)
{
    onNoUpdate();
    appendLog(WindowTexts::filesListProblem(problem));
}

void Updater::onFilesCheckProgress(qint64 checked, qint64 total)
{
    clearForAnswer();
    appendLog(WindowTexts::filesCheckProgress(checked, total));
}

void Updater::onFilesDamaged(const UpdateFlow::Damage &damage)
{
    clearForAnswer();
    appendLog(WindowTexts::filesDamaged(damage.paths.size(), damage.repairBytes));
    showLines(WindowTexts::damagedFileNames(damage.paths));
    if (damage.alreadyDownloaded)
        appendLog(WindowTexts::packageAlreadyDownloaded());
}

void Updater::onAlreadyDownloaded()
{
    appendLog(WindowTexts::packageAlreadyDownloaded());
}

void Updater::onDownloadStarted()
{
    appendLog(WindowTexts::downloadStarted());
}

void Updater::onRangesRefused()
{
    appendLog(WindowTexts::rangesRefused());
}

void Updater::showPendingProgress()
{
    // The last count always shows, however the reports were thinned out.
    qint64 received = 0;
    qint64 total = 0;
    if (progressThrottle.takePending(&received, &total))
        showProgress(received, total);
}

void Updater::onDownloadStep(const UpdateFlow::DownloadReport &report)
{
    showPendingProgress();
    const DownloadStep &step = report.step;
    switch (step.kind) {
    case DownloadStep::Kind::Retrying:
        appendLog(WindowTexts::retrying(step, settings.timeoutSeconds));
        break;
    case DownloadStep::Kind::Completed:
        if (!report.answeredBy.isEmpty())
            appendLog(WindowTexts::answeredBy(report.answeredBy));
        showLines(report.repair ? WindowTexts::repairDownloaded(report.repairFiles) : WindowTexts::downloadCompleted());
        break;
    default:
        appendLog(WindowTexts::transferFailure(step, settings.timeoutSeconds));
        if (report.fullPackageFollows)
            appendLog(WindowTexts::patchUnavailable());
        break;
    }
}

void Updater::onFailedOver(const UpdateFlow::Failover &failover)
{
    const QStringList lines = WindowTexts::failover(failover, settings);
    // A Search's answer clears the log: the way it was reached shows again above it. A download's never does.
    if (failover.kind == UpdateFlow::Failover::Kind::Transfer)
        showPendingProgress();
    else
        searchAddressLines << lines;
    showLines(lines);
}

void Updater::onSearchAnsweredBy(const QString &address)
{
    const QString line = WindowTexts::answeredBy(address);
    searchAddressLines << line;
    appendLog(line);
}

void Updater::onInstallFinished(const UpdateFlow::InstallReport &report)
{
    const InstallOutcome &outcome = report.outcome;
    if (outcome.kind != InstallOutcome::Kind::Installed)
        showReport(WindowTexts::installFailure(outcome, report.fullPackageFollows).join(QLatin1Char('\n')));
    else if (report.repair)
        showReport(WindowTexts::repaired(outcome.repaired.size()));
    else
        showReport(WindowTexts::installed(outcome, report.version, report.notes).join(QLatin1Char('\n')));
}
