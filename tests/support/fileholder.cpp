/*
 * Runs a helper program that opens a file and keeps it open until it is killed.
 */
#include "fileholder.h"

#include "readyline.h"

namespace {

const int processTimeoutMs = 30000;

} // namespace

FileHolder::~FileHolder()
{
    if (process.state() != QProcess::NotRunning)
        (void)release();
}

bool FileHolder::hold(const QString &path, int holdMs)
{
    process.setStandardInputFile(QProcess::nullDevice());
    QStringList arguments{path};
    // A negative holdMs leaves the argument out, so the helper gets the path alone.
    if (holdMs >= 0)
        arguments << QString::number(holdMs);
    process.start(QStringLiteral(FILE_HOLDER), arguments);
    if (!process.waitForStarted(processTimeoutMs))
        return false;
    // A started process may not have opened the file yet; the ready line is what hold() waits for.
    return waitForReadyLine(process, processTimeoutMs);
}

bool FileHolder::release()
{
    process.kill();
    return process.waitForFinished(processTimeoutMs);
}
