/*
 * Copies a reply's raw header lines only when their number and total size are within the limits,
 * looks values up in that copy, and splits a Content-Range into its numbers.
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

// Over the limits pairs stays empty, so every name reads as absent; a repeated header gives its
// first value.
QByteArray ReplyHeaders::value(const QByteArray &name) const
{
    for (const QNetworkReply::RawHeaderPair &header : pairs) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

bool ReplyHeaders::parseContentRange(const QByteArray &header, qint64 *first, qint64 *last, qint64 *total)
{
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes "))
        return false;
    const int dash = value.indexOf('-');
    const int slash = value.indexOf('/');
    if (dash < 0 || slash < dash)
        return false;
    bool ok = false;
    *first = value.mid(6, dash - 6).toLongLong(&ok);
    if (!ok)
        return false;
    const qint64 lastByte = value.mid(dash + 1, slash - dash - 1).toLongLong(&ok);
    if (!ok)
        return false;
    if (last)
        *last = lastByte;
    const QByteArray size = value.mid(slash + 1);
    *total = size == "*" ? -1 : size.toLongLong(&ok);
    return ok;
}
