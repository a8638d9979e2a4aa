/*
 * Runs FILE_HOLDER as a child process that keeps a file open until it is killed.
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

bool FileHolder::hold(const QString &path)
{
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(FILE_HOLDER), {path});
    if (!process.waitForStarted(processTimeoutMs))
        return false;
    // A started child may not have opened the file yet; its ready line comes after that.
    return waitForReadyLine(process, processTimeoutMs);
}

bool FileHolder::release()
{
    process.kill();
    return process.waitForFinished(processTimeoutMs);
}
