/*
 * Runs a program as a child process with a limit on each wait and gathers its exit code and both
 * output streams.
 */
#include "publishtool.h"

#include <QProcess>

namespace {

const int processTimeoutMs = 30000;

} // namespace

ToolRun runPublishTool(const QStringList &arguments)
{
    QProcess process;
    process.setProgram(QStringLiteral(PUBLISH_TOOL));
    process.setArguments(arguments);
    // Reading from the null device gives end of input at once, so nothing waits for an answer.
    process.setStandardInputFile(QProcess::nullDevice());
    // Text: Windows' CR LF line ends read as "\n".
    process.start(QIODevice::ReadWrite | QIODevice::Text);
    ToolRun run;
    run.finished = process.waitForStarted(processTimeoutMs) && process.waitForFinished(processTimeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(processTimeoutMs);
    }
    // After a crash there is no valid exit code, so the field keeps its -1.
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}
