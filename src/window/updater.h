#ifndef UPDATER_H
#define UPDATER_H

#include "folderlock.h"
#include "progressthrottle.h"
#include "updateflow.h"

#include <QString>
#include <QWidget>

#include <memory>

class FlowThread;
class QMessageBox;
class QNetworkAccessManager;
class QNetworkReply;
struct UpdaterForm;

// The updater's only window: a log and four buttons that check for, fetch and unpack an update of
// the mod in its folder. The update flow decides, on a thread of its own; the window passes it the
// clicks, shows what it reports and sets the buttons by it.
class Updater : public QWidget
{
    Q_OBJECT

public:
    // modFolder: absolute, the folder the player started the updater from.
    explicit Updater(const QString &modFolder, QWidget *parent = nullptr);
    ~Updater() override;

    QString getModName() const;
    // The title main gives the window: the mod's name, then " Updater".
    static QString titleFor(const QString &modName);

private slots:
    void Search();
    void Download();
    void Install();
    void About();
    // Reached by the managers' finished(), which the window keeps listening to. Each reply belongs
    // to the step that asked for it, which saves, judges and lets go of it and reports by signal:
    // these have nothing of their own to do with it.
    void onSearchResult(QNetworkReply *replyS);
    void onDownloadResult(QNetworkReply *replyD);
    void onProgress(qint64 receivedSize, qint64 totalSize);
    // What the flow reports, shown as it comes.
    void onStateChanged(const UpdateFlow::State &state);
    void onSettingsRead(const UpdateFlow::Settings &settings);
    void onRefused(const UpdateFlow::Refusal &refusal);
    void onCheckFailed(const UpdateFlow::CheckFailure &failure);
    void onCheckRetrying(int waitSeconds);
    void onOffered(const UpdateFlow::Offer &offer);
    void onNoUpdate();
    void onFilesListRefused(const UpdateFlow::ListProblem &problem);
    void onFilesCheckProgress(qint64 checked, qint64 total);
    void onFilesDamaged(const UpdateFlow::Damage &damage);
    void onAlreadyDownloaded();
    void onDownloadStarted();
    void onRangesRefused();
    void onDownloadStep(const UpdateFlow::DownloadReport &report);
    void onInstallFinished(const UpdateFlow::InstallReport &report);
    void onFailedOver(const UpdateFlow::Failover &failover);
    void onSearchAnsweredBy(const QString &address);

private:
    // Buttons follow what runs: nothing else starts during an install, one download runs at a
    // time, and Install needs a package that finished downloading.
    void updateButtons();
    // Asks the flow, on its thread, to take a step.
    void request(const char *step);
    void appendLog(const QString &text);
    // Replaces the log with a report, its end in view: that is where the outcome is.
    void showReport(const QString &text);
    void showProgress(qint64 receivedSize, qint64 totalSize);
    void showLines(const QStringList &lines);
    // Clears the log for a Search's answer, which the way it reached its address stays above.
    void clearForAnswer();
    // Shows the last progress count a thinned-out report held back.
    void showPendingProgress();

    UpdaterForm *ui;
    QMessageBox *aboutBox;
    FolderLock folderLock; // held for the window's life; a window without it changes nothing
    FolderLock::State folderState = FolderLock::State::NotModFolder; // what take() found at start
    std::unique_ptr<FlowThread> flowThread;
    UpdateFlow::Settings settings;          // as the flow last read them: what the lines name
    UpdateFlow::State state;                // as the flow last reported it
    int requestsSent = 0;                   // clicks handed to the flow: its states from before the last are stale
    QNetworkAccessManager *searchManager;   // the flow's, on its thread
    QNetworkAccessManager *downloadManager; // the flow's, on its thread

    ProgressThrottle progressThrottle;
    QStringList searchAddressLines; // how this Search reached the address that answered it
    bool progressLineLast = false;  // the log's last line is the download's progress, which the next one replaces
};

#endif // UPDATER_H
