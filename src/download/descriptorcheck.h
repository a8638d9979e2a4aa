#ifndef DESCRIPTORCHECK_H
#define DESCRIPTORCHECK_H

#include "replysaver.h"
#include "retrypolicy.h"
#include "serveranswer.h"
#include "updatesite.h"

#include <QObject>
#include <QUrl>

#include <map>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// Fetches the version descriptor into version.ini, and the installed version's
// list of files: streamed, bounded in size, given up when the server stops
// sending or has not sent it all within the time-out, and put in place only
// whole. Each fetch owns its reply and reports once, when it ends. Checks may
// overlap; each reply is judged on its own. A busy server's 503 or 429 with
// Retry-After is waited out and asked again, within RetryPolicy's busy budget:
// on release day a Search gets through once the crowd thins.
class DescriptorCheck : public QObject
{
    Q_OBJECT

public:
    // descriptorFile: where start() saves the descriptor, a full path (version.ini in the mod folder).
    DescriptorCheck(QNetworkAccessManager *manager, const QString &descriptorFile, QObject *parent = nullptr);
    ~DescriptorCheck() override;

    void setTimeout(int milliseconds) { timeoutMs = milliseconds; }
    // How much of a server's own text the reasons of failed fetches may repeat.
    void setQuoting(ServerAnswer::Quoting quoting) { this->quoting = quoting; }
    // The descriptor at url, into the descriptor file; checked() follows.
    void start(const QUrl &url);
    // The list of files at url, into fileName, refusing more than maxSize bytes; listFetched()
    // follows. A list fetch under way is given up without a word: only the newest one counts.
    void fetchList(const QUrl &url, const QString &fileName, qint64 maxSize);
    bool isFetchingList() const { return listFetch != 0; }

signals:
    // On success the descriptor file holds the descriptor, and descriptor is what it says.
    void checked(const SaveResult &saved, const UpdateSite::Descriptor &descriptor);
    void listFetched(const SaveResult &saved);
    // A busy server asked to come back later: its file is asked again after waitSeconds.
    void retrying(int waitSeconds);

private:
    struct Fetch
    {
        QUrl url;
        QString fileName;
        qint64 maxSize = -1;
        RetryPolicy::Budget retryBudget;
        QNetworkReply *reply = nullptr; // none while it waits for the server's Retry-After
        std::unique_ptr<ReplySaver> saver;
    };

    // A new fetch, asked at once; its id.
    int fetch(const QUrl &url, const QString &fileName, qint64 maxSize);
    void ask(int id);
    void onFinished(int id);
    // The fetch's reply, if any, goes once the event loop is back; its saver now.
    void releaseReply(Fetch &fetch);
    // Forgets a fetch, reported or not.
    void drop(int id);

    QNetworkAccessManager *manager;
    QString descriptorFile;
    int timeoutMs = 30000;
    ServerAnswer::Quoting quoting = ServerAnswer::Quoting::Bounded;
    std::map<int, Fetch> fetches;
    int lastId = 0;
    int listFetch = 0; // the id of the list's fetch; 0: none
};

#endif // DESCRIPTORCHECK_H
