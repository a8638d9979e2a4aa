#ifndef STATICSERVER_H
#define STATICSERVER_H

#include <QProcess>
#include <QString>

// A real web server process (the static-server program of staticservermain.cpp) serving
// a folder on 127.0.0.1 and a free port, as an author would publish updates.
class StaticServer
{
public:
    enum class Ranges { Ignored, Served };
    // Ignoring ranges, it answers every GET with the whole file, as some servers do.
    explicit StaticServer(const QString &rootFolder, Ranges ranges = Ranges::Ignored);
    ~StaticServer();

    // Starts the server and waits, for a bounded time, until it listens.
    [[nodiscard]] bool start();
    QString baseUrl() const;
    // The server's log so far: one line per request answered, "METHOD TARGET STATUS BYTES",
    // such as "GET /update/4/version.ini 200 118".
    QString requests();

private:
    QString root;
    Ranges ranges;
    QProcess process;
    int port = 0;
    QByteArray log;
};

#endif // STATICSERVER_H
