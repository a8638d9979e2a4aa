#include "fileholder.h"

#include <QDeadlineTimer>

namespace {

const int processTimeoutMs = 30000;

} // namespace

FileHolder::~FileHolder()
{
    if (process.state() != QProcess::NotRunning)
        (void)release();
}

bool FileHolder::hold(const QString &path)
{
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(FILE_HOLDER), {path});
    if (!process.waitForStarted(processTimeoutMs))
        return false;
    const QDeadlineTimer deadline(processTimeoutMs);
    QByteArray output;
    while (!output.contains("ready")) {
        if (!process.waitForReadyRead(int(deadline.remainingTime())))
            return false;
        output += process.readAllStandardOutput();
    }
    return true;
}

bool FileHolder::release()
{
    process.kill();
    return process.waitForFinished(processTimeoutMs);
}
