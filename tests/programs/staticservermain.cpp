// A static web server for the tests, as an author would publish updates with any web
// server: "static-server FOLDER" serves the folder's files on 127.0.0.1 and a free port.
//
// It prints "port N" on standard output once it listens, then answers each GET (and HEAD)
// of a file in the folder with 200, Content-Length and the file's bytes, and anything else
// with 404 (a missing file, a folder, a path that would leave the folder) or 405 (another
// method). A request's Range is ignored: the whole file comes back with 200, as from a
// server without ranges; "static-server FOLDER --ranges" answers one range of the form
// "bytes=FIRST-LAST" or "bytes=FIRST-" with 206 and its Content-Range instead. It closes each connection after its
// answer, and logs one line a request on standard error, "METHOD TARGET STATUS BYTES", as the target was asked for:
//   GET /update/4/version.ini 200 118
// It ends when its standard input closes, so that it never outlives the test that
// started it (QProcess keeps that pipe open for as long as the process runs).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// A request line and its headers beyond this are refused rather than held.
const int maxHeaderBytes = 64 * 1024;
const qint64 chunkBytes = 256 * 1024;

void logLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// One connection: reads one request, answers it, then closes.
class Connection : public QObject
{
public:
    Connection(QTcpSocket *socket, const QDir &root, bool servesRanges)
        : QObject(socket)
        , socket(socket)
        , root(root)
        , servesRanges(servesRanges)
    {
        connect(socket, &QTcpSocket::readyRead, this, [this] { read(); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { sendMore(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    void read()
    {
        if (answered)
            return;
        request += socket->readAll();
        const int end = request.indexOf("\r\n\r\n");
        if (end < 0) {
            if (request.size() > maxHeaderBytes)
                answer("?", "?", 431, "Request Header Fields Too Large");
            return;
        }
        const QByteArrayList requestLine = request.left(request.indexOf("\r\n")).split(' ');
        if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/")) {
            answer("?", "?", 400, "Bad Request");
            return;
        }
        const QByteArray method = requestLine.at(0);
        const QByteArray target = requestLine.at(1);
        if (method != "GET" && method != "HEAD") {
            answer(method, target, 405, "Method Not Allowed");
            return;
        }
        const QString path = fileFor(target);
        if (path.isEmpty()) {
            answer(method, target, 404, "Not Found");
            return;
        }
        file.reset(new QFile(path));
        if (!file->open(QIODevice::ReadOnly)) {
            file.reset();
            answer(method, target, 404, "Not Found");
            return;
        }
        const qint64 size = file->size();
        answered = true;
        left = size;
        qint64 first = -1;
        qint64 last = -1;
        if (servesRanges && askedRange(request.left(end), size, &first, &last)) {
            file->seek(first);
            left = last - first + 1;
            logLine(method + ' ' + target + " 206 " + QByteArray::number(left));
            socket->write("HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                          + QByteArray::number(left) + "\r\nContent-Range: bytes " + QByteArray::number(first) + '-'
                          + QByteArray::number(last) + '/' + QByteArray::number(size)
                          + "\r\nConnection: close\r\n\r\n");
        } else {
            logLine(method + ' ' + target + " 200 " + QByteArray::number(size));
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                          + QByteArray::number(size) + "\r\nConnection: close\r\n\r\n");
        }
        if (method == "HEAD")
            file.reset();
        sendMore();
    }

    // The one range the request's Range header asks for, within a file of size bytes.
    static bool askedRange(const QByteArray &head, qint64 size, qint64 *first, qint64 *last)
    {
        for (const QByteArray &line : head.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (!trimmed.toLower().startsWith("range: bytes="))
                continue;
            const QByteArrayList bounds = trimmed.mid(13).split('-');
            bool ok = false;
            *first = bounds.value(0).toLongLong(&ok);
            if (!ok || bounds.size() != 2 || *first >= size)
                return false;
            *last = bounds.at(1).isEmpty() ? size - 1 : std::min(bounds.at(1).toLongLong(&ok), size - 1);
            return ok && *last >= *first;
        }
        return false;
    }

    // The file below the root that the target names; nothing when there is none, or it would be outside.
    QString fileFor(const QByteArray &target) const
    {
        QByteArray pathPart = target;
        const int query = pathPart.indexOf('?');
        if (query >= 0)
            pathPart.truncate(query);
        if (!pathPart.startsWith('/'))
            return QString();
        const QString decoded = QUrl::fromPercentEncoding(pathPart);
        // Only plain names between the slashes: no way up, no drive, no other separator.
        const QStringList parts = decoded.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            if (part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QLatin1Char('\\'))
                || part.contains(QLatin1Char(':')) || part.contains(QChar(0)))
                return QString();
        }
        const QFileInfo info(root.filePath(parts.join(QLatin1Char('/'))));
        if (parts.isEmpty() || !info.isFile())
            return QString();
        // A link inside the folder may still lead out of it.
        const QString canonicalRoot = root.canonicalPath() + QLatin1Char('/');
        if (!info.canonicalFilePath().startsWith(canonicalRoot))
            return QString();
        return info.filePath();
    }

    void answer(const QByteArray &method, const QByteArray &target, int status, const QByteArray &reason)
    {
        answered = true;
        const QByteArray body = QByteArray::number(status) + ' ' + reason + '\n';
        logLine(method + ' ' + target + ' ' + QByteArray::number(status) + ' ' + QByteArray::number(body.size()));
        socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
                      + "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
                      + "\r\nConnection: close\r\n\r\n" + (method == "HEAD" ? QByteArray() : body));
        sendMore();
    }

    // Keeps a bounded amount queued, and closes once everything went out.
    void sendMore()
    {
        if (!answered)
            return;
        while (file && socket->bytesToWrite() < chunkBytes) {
            const QByteArray chunk = file->read(std::min(chunkBytes, left));
            if (chunk.isEmpty()) {
                file.reset();
                break;
            }
            left -= chunk.size();
            socket->write(chunk);
        }
        if (!file && socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    }

    QTcpSocket *socket;
    const QDir root;
    QByteArray request;
    std::unique_ptr<QFile> file;
    qint64 left = 0; // bytes of the file still to send
    bool answered = false;
    const bool servesRanges;
};

// Ends the process once standard input closes: a blocking read on a thread of its own is
// the one portable way to see that.
class InputWatch : public QThread
{
protected:
    void run() override
    {
        while (std::fgetc(stdin) != EOF) {}
        // At once, without destructors: the main thread may be anywhere.
        std::fflush(stderr);
        std::_Exit(0);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const bool servesRanges = arguments.size() == 3 && arguments.at(2) == QLatin1String("--ranges");
    if ((arguments.size() != 2 && !servesRanges) || !QFileInfo(arguments.at(1)).isDir()) {
        logLine("usage: static-server FOLDER [--ranges]");
        return 2;
    }
    const QDir root(QFileInfo(arguments.at(1)).absoluteFilePath());

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        logLine("cannot listen on 127.0.0.1: " + server.errorString().toLocal8Bit());
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection())
            new Connection(socket, root, servesRanges);
    });

    InputWatch watch;
    watch.start();

    std::printf("port %d\n", int(server.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
