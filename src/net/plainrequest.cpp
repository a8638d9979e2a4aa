#include "plainrequest.h"

#include "replyheaders.h"
#include "useragent.h"

#include <QNetworkReply>

namespace PlainRequest {

QNetworkRequest make(const QUrl &url, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    // Set by hand, the header also tells the library not to decompress anything itself.
    request.setRawHeader("Accept-Encoding", "identity");
    // Every request the updater makes comes through here: the one place that names it.
    request.setHeader(QNetworkRequest::UserAgentHeader, UserAgent::value());
    return request;
}

QByteArray foreignEncoding(const ReplyHeaders &headers)
{
    const QByteArray encoding = headers.value("Content-Encoding").trimmed();
    return encoding.isEmpty() || encoding.compare("identity", Qt::CaseInsensitive) == 0 ? QByteArray() : encoding;
}

void release(QNetworkReply *reply, QObject *owner)
{
    reply->disconnect(owner);
    reply->abort();
    reply->deleteLater();
}

} // namespace PlainRequest
