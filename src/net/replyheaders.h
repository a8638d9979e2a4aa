#ifndef REPLYHEADERS_H
#define REPLYHEADERS_H

#include <QByteArray>
#include <QList>
#include <QNetworkReply>

// A reply's header lines, taken once when they arrive. A hostile server can send
// thousands of them; over the limits none is kept, so no lookup scans them all
// and nothing of them is trusted.
class ReplyHeaders
{
public:
    static constexpr int maxCount = 100;
    static constexpr qint64 maxBytes = 64 * 1024;

    ReplyHeaders() = default;
    explicit ReplyHeaders(const QNetworkReply *reply);

    bool withinLimits() const { return fits; }
    // The value of the header called name (in any case); empty when absent.
    QByteArray value(const QByteArray &name) const;

    // Reads a Content-Range of "bytes FIRST-LAST/TOTAL": total -1 for "*"; last may be null.
    static bool parseContentRange(const QByteArray &header, qint64 *first, qint64 *last, qint64 *total);

private:
    QList<QNetworkReply::RawHeaderPair> pairs;
    bool fits = true;
};

#endif // REPLYHEADERS_H
