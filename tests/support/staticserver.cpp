/*
 * Runs a web server as a child process that ends with the object. start() must succeed before
 * baseUrl() is of use, because the port is learnt from the line the child prints. The child's
 * standard error is the request log.
 */
#include "staticserver.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

StaticServer::StaticServer(const QString &rootFolder, Ranges ranges)
    : root(rootFolder)
    , ranges(ranges)
{
}

StaticServer::~StaticServer()
{
    process.kill();
    process.waitForFinished(5000);
}

bool StaticServer::start()
{
    // Its standard input stays open: the server ends when it closes.
    QStringList arguments{root};
    if (ranges == Ranges::Served)
        arguments.append(QStringLiteral("--ranges"));
    process.start(QStringLiteral(STATIC_SERVER), arguments);
    if (!process.waitForStarted(10000))
        return false;
    // The line end is required, so that "port 80", the first piece of "port 8080", is not taken
    // for the whole number.
    const QRegularExpression announcement(QStringLiteral("^port (\\d+)\\r?\\n"));
    QByteArray output;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && process.waitForReadyRead(int(deadline.remainingTime()))) {
        output += process.readAllStandardOutput();
        const QRegularExpressionMatch match = announcement.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            port = match.captured(1).toInt();
            return true;
        }
    }
    return false;
}

QString StaticServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

QString StaticServer::requests()
{
    // Reading empties the process's buffer, so log keeps the earlier lines for later calls.
    log += process.readAllStandardError();
    return QString::fromUtf8(log);
}
