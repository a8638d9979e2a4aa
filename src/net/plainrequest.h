#ifndef PLAINREQUEST_H
#define PLAINREQUEST_H

#include <QByteArray>
#include <QNetworkRequest>
#include <QUrl>

class QNetworkReply;
class QObject;
class ReplyHeaders;

// Requests whose bodies arrive as the file's own bytes. Left to itself, the
// network library asks for gzip and inflates the reply in memory, where a
// small body can grow without bound; asked for the identity encoding, it
// passes the bytes through as they come, so the size limits of the check and
// the download hold for what really arrives.
namespace PlainRequest {

// A GET request for url that asks for the bytes as stored, names the updater
// (UserAgent), and gives up when nothing arrives for timeoutMs.
QNetworkRequest make(const QUrl &url, int timeoutMs);

// The encoding a reply's body came in when it is not the plain bytes
// ("gzip" from a server that ignores the request); empty when it is plain.
QByteArray foreignEncoding(const ReplyHeaders &headers);

// Lets go of a reply its owner is done with: none of its signals reach owner any more, a transfer
// still running stops, and the reply is deleted once the event loop runs again.
void release(QNetworkReply *reply, QObject *owner);

} // namespace PlainRequest

#endif // PLAINREQUEST_H
