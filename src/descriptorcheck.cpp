#include "descriptorcheck.h"

#include "plainrequest.h"
#include "updatefiles.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

// A descriptor is a few lines; anything bigger is not one, and is not kept in memory or on disk.
const qint64 descriptorSizeLimit = 64 * 1024;

} // namespace

DescriptorCheck::DescriptorCheck(QNetworkAccessManager *manager, QObject *parent)
    : QObject(parent)
    , manager(manager)
{
}

DescriptorCheck::~DescriptorCheck() = default;

QNetworkReply *DescriptorCheck::start(const QUrl &url)
{
    return start(url, UpdateFiles::descriptor, descriptorSizeLimit);
}

QNetworkReply *DescriptorCheck::start(const QUrl &url, const QString &fileName, qint64 maxSize)
{
    QNetworkReply *reply = manager->get(PlainRequest::make(url, timeoutMs));
    auto saver = std::make_unique<ReplySaver>(reply, fileName, maxSize);
    // A descriptor is a few lines: a server that takes longer than the time-out to send them is too slow.
    saver->setDeadline(timeoutMs);
    savers[reply] = std::move(saver);
    return reply;
}

SaveResult DescriptorCheck::finish(QNetworkReply *reply)
{
    const auto found = savers.find(reply);
    if (found == savers.end())
        return {SaveResult::Failure::Network, reply->errorString()};
    const SaveResult result = found->second->finish();
    savers.erase(found);
    return result;
}
