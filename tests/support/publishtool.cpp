/*
 * Runs the built command-line tool as a child process and collects how it ended and what it
 * printed. checkToolRefuses() builds on runPublishTool(), comparing a snapshot of the folder from
 * before the run with one from after it.
 */
#include "publishtool.h"

#include "testfiles.h"

#include <QProcess>
#include <QTest>

namespace {

const int processTimeoutMs = 30000;

} // namespace

QString publishToolProgram()
{
    return QStringLiteral(PUBLISH_TOOL);
}

ToolRun runPublishTool(const QStringList &arguments)
{
    QProcess process;
    process.setProgram(publishToolProgram());
    process.setArguments(arguments);
    // A tool that reads its standard input meets the end of file at once instead of waiting for
    // the test.
    process.setStandardInputFile(QProcess::nullDevice());
    // Text: Windows' CR LF line ends read as "\n".
    process.start(QIODevice::ReadWrite | QIODevice::Text);
    ToolRun run;
    run.finished = process.waitForStarted(processTimeoutMs) && process.waitForFinished(processTimeoutMs);
    if (!run.finished) {
        process.kill();
        // Lets the killed process end, so that its exit status and last output are settled before
        // they are read.
        process.waitForFinished(processTimeoutMs);
    }
    // After a crash exitCode() means nothing, so the code stays -1.
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    // Into a pipe the tool writes UTF-8 on every system, whatever the system's code page.
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

void checkToolRefuses(const QString &folder, const QStringList &arguments, int exitCode, const QString &message)
{
    const QStringList before = TestFiles::snapshot(folder);
    const ToolRun run = runPublishTool(arguments);
    // The QTest macros return from this function alone; the calling test goes on after a failure.
    QVERIFY2(run.finished, "updater-publish did not finish");
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QCOMPARE(TestFiles::snapshot(folder), before);
}
