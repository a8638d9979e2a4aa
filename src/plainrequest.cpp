#include "plainrequest.h"

#include <QNetworkReply>

namespace PlainRequest {

QNetworkRequest make(const QUrl &url, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    // Set by hand, the header also tells the library not to decompress anything itself.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

QByteArray foreignEncoding(const QNetworkReply *reply)
{
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed();
    return encoding.isEmpty() || encoding.compare("identity", Qt::CaseInsensitive) == 0 ? QByteArray() : encoding;
}

} // namespace PlainRequest
