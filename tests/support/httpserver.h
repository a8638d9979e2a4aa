#ifndef HTTPSERVER_H
#define HTTPSERVER_H

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 and a free port. Each path answers
// as configured; unknown paths get 404. Every connection is closed after
// one answer, which keeps the behaviour of cut and unsized bodies simple.
class HttpServer : public QObject
{
    Q_OBJECT

public:
    struct Response
    {
        int status = 200;
        QByteArray reason = "Status"; // the status line's reason phrase
        QByteArray body;
        QByteArray location; // sent as a Location header when not empty
        QByteArray headers;  // more header lines, each ending in "\r\n"
        int delayMs = 0;     // before the status line
        int pauseMs = 0;     // between the first and the second half of the body
        bool contentLength = true;
        qint64 announcedLength = -1; // when set, the Content-Length sent instead of the body's own
        qint64 cutAfter = -1;        // close the connection after this many body bytes
        int trickleMs = 0;           // when set, the body goes a byte at a time, one every trickleMs
        // When set, in place of body: this many bytes, written as fast as the client takes them and never
        // held whole, for a body too large to end for a client that does not stop.
        qint64 pouredBytes = 0;
        // A request for "bytes=N-" gets the rest of the body from N, and one for "bytes=N-M" those bytes,
        // as rest() gives them.
        bool servesRanges = false;
        // When set, the body goes in chunks as the client takes them, as pouredBytes does, so that
        // bodyBytesSent() counts what a client that gives up took, give or take the sockets' buffers.
        bool streamed = false;
        int heldUntilRequests = 0; // answered only once this many requests have come, this one included
    };

    explicit HttpServer(QObject *parent = nullptr);
    ~HttpServer() override;

    // The answer of a path with none configured.
    static Response notFound();
    // The whole body, named by an ETag when etag is not empty.
    static Response whole(const QByteArray &body, const QByteArray &etag);
    // The rest of body from offset, or up to byte last, as a server that honours the range sends it.
    static Response rest(const QByteArray &body, qint64 offset, qint64 last = -1);

    bool listen();
    QString baseUrl() const;
    void setResponse(const QString &path, const Response &response);
    void setBody(const QString &path, const QByteArray &body);
    // Queues answers for one path: each request takes the next; the last one repeats.
    void addResponse(const QString &path, const Response &response);
    QStringList requestedPaths() const { return requested; }
    // A header of the request with this index (0 for the first), or nothing.
    QByteArray requestHeader(int index, const QByteArray &name) const;
    // The bytes of all bodies handed to the network so far.
    qint64 bodyBytesSent() const { return bodyBytes; }

private:
    void accept();
    void readRequest(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Response &response);
    void answerLater(QTcpSocket *socket, const Response &response);
    // The body, or pouredBytes of filler when it is empty.
    void pour(QTcpSocket *socket, qint64 bytes, const QByteArray &body = QByteArray());
    void sendBody(QTcpSocket *socket, const QByteArray &bytes);

    QTcpServer server;
    QHash<QString, QList<Response>> responses;
    QHash<QTcpSocket *, QByteArray> pendingRequests;
    QStringList requested;
    QList<QByteArray> requestHeads;
    QList<QPair<QPointer<QTcpSocket>, Response>> held; // answers waiting for more requests
    qint64 bodyBytes = 0;
};

Q_DECLARE_METATYPE(HttpServer::Response)

#endif // HTTPSERVER_H
