#ifndef DESCRIPTORCHECK_H
#define DESCRIPTORCHECK_H

#include "replysaver.h"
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
// overlap; each reply is judged on its own.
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
    bool isFetchingList() const { return listReply != nullptr; }

signals:
    // On success the descriptor file holds the descriptor, and descriptor is what it says.
    void checked(const SaveResult &saved, const UpdateSite::Descriptor &descriptor);
    void listFetched(const SaveResult &saved);

private:
    QNetworkReply *fetch(const QUrl &url, const QString &fileName, qint64 maxSize);
    void onFinished(QNetworkReply *reply);
    // Forgets a fetch, reported or not: its saver goes now, its reply once the event loop is back.
    void drop(QNetworkReply *reply);

    QNetworkAccessManager *manager;
    QString descriptorFile;
    int timeoutMs = 30000;
    ServerAnswer::Quoting quoting = ServerAnswer::Quoting::Bounded;
    std::map<QNetworkReply *, std::unique_ptr<ReplySaver>> savers;
    QNetworkReply *listReply = nullptr;
};

#endif // DESCRIPTORCHECK_H
