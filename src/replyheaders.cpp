/*
 * Copies a reply's headers for case-insensitive lookup, but keeps none of them when their count or
 * total size exceeds the limits.
 */
#include "replyheaders.h"

ReplyHeaders::ReplyHeaders(const QNetworkReply *reply)
{
    const QList<QNetworkReply::RawHeaderPair> &all = reply->rawHeaderPairs();
    qint64 bytes = 0;
    for (const QNetworkReply::RawHeaderPair &header : all)
        bytes += header.first.size() + header.second.size() + 4; // ": " and the line end
    fits = all.size() <= maxCount && bytes <= maxBytes;
    if (fits)
        pairs = all;
}

QByteArray ReplyHeaders::value(const QByteArray &name) const
{
    // The first match wins when a name repeats; after an over-limit reply the list is empty and
    // nothing matches.
    for (const QNetworkReply::RawHeaderPair &header : pairs) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}
