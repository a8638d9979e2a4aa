/*
 * Serves prepared HTTP answers and records what was asked for. Each connection gathers bytes until
 * its request head is complete; the path then picks an answer from its queue, which is cut to a
 * range if asked, and is either parked in held or sent after its delay. answer() writes the head
 * and then the body in one of several ways, each ending in a disconnect. All of this runs from
 * socket and timer signals, so nothing is sent unless the owning thread processes events.
 */
#include "httpserver.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

HttpServer::HttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &HttpServer::accept);
}

HttpServer::~HttpServer()
{
    // Sockets still open go with the server, after the members that their handlers use:
    // closing, they must not call those handlers.
    for (QTcpSocket *socket : server.findChildren<QTcpSocket *>())
        socket->disconnect(this);
}

bool HttpServer::listen()
{
    // Port 0 lets the system pick a free port. baseUrl() reads it back, so it is of use only once
    // listen() has returned true.
    return server.listen(QHostAddress::LocalHost, 0);
}

QString HttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
}

HttpServer::Response HttpServer::notFound()
{
    Response response;
    response.status = 404;
    response.body = "Not Found";
    return response;
}

HttpServer::Response HttpServer::whole(const QByteArray &body, const QByteArray &etag)
{
    Response response;
    response.body = body;
    if (!etag.isEmpty())
        response.headers = "ETag: " + etag + "\r\n";
    return response;
}

HttpServer::Response HttpServer::rest(const QByteArray &body, qint64 offset, qint64 last)
{
    // A negative last, or one past the end, becomes the final byte. For a body of 10 bytes, offset
    // 4 and last -1 give the six bytes 4 to 9 and "bytes 4-9/10".
    if (last < 0 || last >= body.size())
        last = body.size() - 1;
    Response response;
    response.status = 206;
    response.body = body.mid(offset, last - offset + 1);
    response.headers =
        QStringLiteral("Content-Range: bytes %1-%2/%3\r\n").arg(offset).arg(last).arg(body.size()).toLatin1();
    return response;
}

void HttpServer::setResponse(const QString &path, const Response &response)
{
    // Replaces the whole queue with one answer, which then repeats, whereas addResponse() appends
    // to what is there.
    responses.insert(path, {response});
}

void HttpServer::addResponse(const QString &path, const Response &response)
{
    responses[path].append(response);
}

void HttpServer::setBody(const QString &path, const QByteArray &body)
{
    Response response;
    response.body = body;
    setResponse(path, response);
}

QByteArray HttpServer::requestHeader(int index, const QByteArray &name) const
{
    // An index out of range gives an empty head and so an empty result. Splitting at the line feed
    // leaves a carriage return on each line, which trimmed() takes off the value.
    for (const QByteArray &line : requestHeads.value(index).split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

void HttpServer::accept()
{
    // One signal may stand for several waiting connections, so all are taken. With this as the
    // context of both handlers, the destructor can cut them by disconnecting the socket from this.
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            pendingRequests.remove(socket);
            socket->deleteLater();
        });
    }
}

void HttpServer::readRequest(QTcpSocket *socket)
{
    // A head may arrive in pieces, so each socket has its own buffer until the blank line is seen.
    QByteArray &request = pendingRequests[socket];
    request += socket->readAll();
    if (!request.contains("\r\n\r\n"))
        return;
    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = requestLine.value(1).isEmpty() ? QString() : QString::fromUtf8(requestLine.value(1));
    // The + 2 keeps the line end of the last header but not the blank line. request refers into
    // pendingRequests, so path and head are copied out before the entry is removed.
    requestHeads << request.left(request.indexOf("\r\n\r\n") + 2);
    pendingRequests.remove(socket);
    requested << path;

    Response response = notFound();
    QList<Response> &queued = responses[path];
    // The last answer is copied, not taken, which makes it repeat: with A and B queued, three
    // requests get A, B and B.
    if (!queued.isEmpty())
        response = queued.size() > 1 ? queued.takeFirst() : queued.first();

    const QByteArray range = requestHeader(requestHeads.size() - 1, "Range");
    if (response.servesRanges && range.startsWith("bytes=")) {
        // "bytes=100-199" gives the bounds 100 and 199; "bytes=100-" leaves the second empty,
        // which becomes -1, the end of the body.
        const QByteArrayList bounds = range.mid(6).split('-');
        const Response part = rest(response.body, bounds.value(0).toLongLong(),
                                   bounds.value(1).isEmpty() ? -1 : bounds.value(1).toLongLong());
        // Only status, body and headers change, so the delay, cut and pacing set for the answer
        // still apply to the part.
        response.status = part.status;
        response.body = part.body;
        response.headers = part.headers + response.headers;
    }

    // This request is already counted in requested, so it may free earlier answers: one held until
    // 3 requests, parked at the first, goes out at the third. A null pointer means that the
    // client's socket is gone, and the entry is just dropped.
    for (auto waiting = held.begin(); waiting != held.end();) {
        if (waiting->second.heldUntilRequests > requested.size()) {
            ++waiting;
            continue;
        }
        if (waiting->first)
            answerLater(waiting->first, waiting->second);
        waiting = held.erase(waiting);
    }
    if (response.heldUntilRequests > requested.size()) {
        held.append({QPointer<QTcpSocket>(socket), response});
        return;
    }
    answerLater(socket, response);
}

void HttpServer::answerLater(QTcpSocket *socket, const Response &response)
{
    // The socket may be deleted during the delay, once its client disconnects; the guard then
    // turns null and nothing is sent.
    QPointer<QTcpSocket> guarded(socket);
    QTimer::singleShot(response.delayMs, this, [this, guarded, response] {
        if (guarded)
            answer(guarded, response);
    });
}

void HttpServer::answer(QTcpSocket *socket, const Response &response)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason
                      + "\r\n"
                        "Connection: close\r\n"
                        "Content-Type: application/octet-stream\r\n";
    // cutAfter does not change the announced length: a body of 100 bytes cut after 40 still
    // announces 100, and the client sees the connection close 60 bytes short. Without the header,
    // the close is the only mark of the body's end.
    if (response.contentLength) {
        const qint64 length = response.announcedLength >= 0 ? response.announcedLength
                              : response.pouredBytes > 0    ? response.pouredBytes
                                                            : response.body.size();
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    if (!response.location.isEmpty())
        head += "Location: " + response.location + "\r\n";
    head += response.headers;
    socket->write(head + "\r\n");

    // The ways to send a body exclude one another and the first that matches wins: poured,
    // streamed, trickled, paused, whole. cutAfter applies to all but the poured one.
    if (response.pouredBytes > 0) {
        pour(socket, response.pouredBytes);
        return;
    }
    const QByteArray body = response.cutAfter >= 0 ? response.body.left(response.cutAfter) : response.body;
    if (response.streamed) {
        pour(socket, body.size(), body);
        return;
    }
    if (response.trickleMs > 0) {
        // Owned by the socket: a client that gives up ends the trickle.
        auto *trickle = new QTimer(socket);
        // sent lives in the lambda and counts across ticks. The first byte goes after one
        // interval, and the last byte and the disconnect share a tick; an empty body just
        // disconnects on the first.
        connect(trickle, &QTimer::timeout, socket, [this, socket, trickle, body, sent = 0]() mutable {
            if (sent < body.size())
                sendBody(socket, body.mid(sent++, 1));
            if (sent == body.size()) {
                trickle->stop();
                socket->disconnectFromHost();
            }
        });
        trickle->start(response.trickleMs);
        return;
    }
    if (response.pauseMs <= 0) {
        sendBody(socket, body);
        socket->disconnectFromHost();
        return;
    }
    // An odd size puts the extra byte in the second half: 5 bytes go as 2 and 3.
    const int half = body.size() / 2;
    sendBody(socket, body.left(half));
    QPointer<QTcpSocket> guarded(socket);
    QTimer::singleShot(response.pauseMs, this, [this, guarded, rest = body.mid(half)] {
        if (!guarded)
            return;
        sendBody(guarded, rest);
        guarded->disconnectFromHost();
    });
}

void HttpServer::pour(QTcpSocket *socket, qint64 bytes, const QByteArray &body)
{
    const qint64 chunkSize = 64 * 1024;
    // Shared, because connect() stores a copy of the lambda and both copies must count down the
    // same number.
    const auto left = std::make_shared<qint64>(bytes);
    // The next chunk only once the last has gone, so that what is handed to the network is what the
    // client took, give or take a socket's buffers.
    const auto next = [this, socket, left, chunkSize, bytes, body] {
        if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > 0)
            return;
        // Reached only when the last chunk has left the buffer too, so the close follows the whole
        // body.
        if (*left <= 0) {
            socket->disconnectFromHost();
            return;
        }
        const int size = int(std::min(*left, chunkSize));
        // bytes - *left is what has been sent so far, and so the offset of the next chunk: 150000
        // bytes go as 65536, 65536 and 18928.
        const QByteArray chunk = body.isEmpty() ? QByteArray(size, 'x') : body.mid(int(bytes - *left), size);
        *left -= chunk.size();
        sendBody(socket, chunk);
    };
    connect(socket, &QTcpSocket::bytesWritten, this, next);
    // If the head has already left the buffer, no bytesWritten would come to start the first
    // chunk; if it has not, this call returns and the signal takes over.
    next();
}

void HttpServer::sendBody(QTcpSocket *socket, const QByteArray &bytes)
{
    // Counts what the socket accepted, and nothing for a failed write. Heads are written directly
    // by answer() and so stay out of the count.
    const qint64 written = socket->write(bytes);
    if (written > 0)
        bodyBytes += written;
}
