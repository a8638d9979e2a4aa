#include "descriptorcheck.h"

#include "plainrequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace {

// A descriptor is a few lines; anything bigger is not one, and is not kept in memory or on disk.
const qint64 descriptorSizeLimit = 64 * 1024;

} // namespace

DescriptorCheck::DescriptorCheck(QNetworkAccessManager *manager, const QString &descriptorFile, QObject *parent)
    : QObject(parent)
    , manager(manager)
    , descriptorFile(descriptorFile)
{
}

DescriptorCheck::~DescriptorCheck()
{
    while (!fetches.empty())
        drop(fetches.begin()->first);
}

void DescriptorCheck::start(const QUrl &url)
{
    fetch(url, descriptorFile, descriptorSizeLimit);
}

void DescriptorCheck::fetchList(const QUrl &url, const QString &fileName, qint64 maxSize)
{
    if (listFetch != 0)
        drop(listFetch);
    listFetch = fetch(url, fileName, maxSize);
}

int DescriptorCheck::fetch(const QUrl &url, const QString &fileName, qint64 maxSize)
{
    const int id = ++lastId;
    Fetch &added = fetches[id];
    added.url = url;
    added.fileName = fileName;
    added.maxSize = maxSize;
    ask(id);
    return id;
}

void DescriptorCheck::ask(int id)
{
    Fetch &fetch = fetches.at(id);
    fetch.reply = manager->get(PlainRequest::make(fetch.url, timeoutMs));
    fetch.saver = std::make_unique<ReplySaver>(fetch.reply, fetch.fileName, fetch.maxSize);
    // A descriptor is a few lines: a server that takes longer than the time-out to send them is too slow.
    fetch.saver->setDeadline(timeoutMs);
    fetch.saver->setQuoting(quoting);
    connect(fetch.reply, &QNetworkReply::finished, this, [this, id] { onFinished(id); });
}

void DescriptorCheck::onFinished(int id)
{
    Fetch &fetch = fetches.at(id);
    const SaveResult saved = fetch.saver->finish();
    if (saved.failure == SaveResult::Failure::Network) {
        const int status = fetch.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const int wait = RetryPolicy::busyDelayMs(fetch.retryBudget, status, fetch.reply->rawHeader("Retry-After"));
        if (wait >= 0) {
            releaseReply(fetch);
            // A fetch dropped meanwhile (a newer list, the check's end) is not asked again.
            QTimer::singleShot(wait, this, [this, id] {
                if (fetches.count(id) != 0)
                    ask(id);
            });
            emit retrying(RetryPolicy::secondsOf(wait));
            return;
        }
    }
    const bool list = id == listFetch;
    drop(id);
    if (list) {
        emit listFetched(saved);
        return;
    }
    // Read here, once: the window judges and shows what this very reply brought.
    emit checked(saved, saved.ok() ? UpdateSite::Descriptor::read(descriptorFile) : UpdateSite::Descriptor());
}

void DescriptorCheck::releaseReply(Fetch &fetch)
{
    fetch.saver.reset();
    if (fetch.reply)
        PlainRequest::release(fetch.reply, this);
    fetch.reply = nullptr;
}

void DescriptorCheck::drop(int id)
{
    releaseReply(fetches.at(id));
    fetches.erase(id);
    if (id == listFetch)
        listFetch = 0;
}
