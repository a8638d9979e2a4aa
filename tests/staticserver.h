#ifndef STATICSERVER_H
#define STATICSERVER_H

#include <QProcess>
#include <QString>

// A real web server process (Python's http.server) serving a folder on
// 127.0.0.1 and a free port, as an author would publish updates.
class StaticServer
{
public:
    explicit StaticServer(const QString &rootFolder);
    ~StaticServer();

    // Starts the server and waits, for a bounded time, until it listens.
    bool start();
    QString baseUrl() const;
    // The server's access log so far: one line per request.
    QString requests();

private:
    QString root;
    QProcess process;
    int port = 0;
    QByteArray log;
};

#endif // STATICSERVER_H
