#include "descriptorcheck.h"

#include "plainrequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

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
    while (!savers.empty())
        drop(savers.begin()->first);
}

void DescriptorCheck::start(const QUrl &url)
{
    fetch(url, descriptorFile, descriptorSizeLimit);
}

void DescriptorCheck::fetchList(const QUrl &url, const QString &fileName, qint64 maxSize)
{
    if (listReply)
        drop(listReply);
    listReply = fetch(url, fileName, maxSize);
}

QNetworkReply *DescriptorCheck::fetch(const QUrl &url, const QString &fileName, qint64 maxSize)
{
    QNetworkReply *reply = manager->get(PlainRequest::make(url, timeoutMs));
    auto saver = std::make_unique<ReplySaver>(reply, fileName, maxSize);
    // A descriptor is a few lines: a server that takes longer than the time-out to send them is too slow.
    saver->setDeadline(timeoutMs);
    saver->setQuoting(quoting);
    savers[reply] = std::move(saver);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
    return reply;
}

void DescriptorCheck::onFinished(QNetworkReply *reply)
{
    const bool list = reply == listReply;
    const SaveResult saved = savers.at(reply)->finish();
    drop(reply);
    if (list) {
        emit listFetched(saved);
        return;
    }
    // Read here, once: the window judges and shows what this very reply brought.
    emit checked(saved, saved.ok() ? UpdateSite::Descriptor::read(descriptorFile) : UpdateSite::Descriptor());
}

void DescriptorCheck::drop(QNetworkReply *reply)
{
    savers.erase(reply);
    if (reply == listReply)
        listReply = nullptr;
    PlainRequest::release(reply, this);
}
