#include "archiver.h"

#include "childprocesses.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <limits>

namespace {

// Never anyone's real password: an encrypted package fails at once instead of waiting
// at a password prompt (which would read end-of-input besides).
const QString dummyPasswordSwitch = QStringLiteral("-pnot-the-password");

// The slowest an archiver is expected to pack or unpack, on a busy old machine: a run over a
// large mod gets the time that takes on top of the limit, which is meant for a hung archiver.
const qint64 slowestBytesPerMs = 1024;

// How long a killed archiver gets to go away, so a hung one never blocks the tool.
const int killWaitMs = 5000;

// Standard output passes through a slice at a time.
const qint64 readChunk = 256 * 1024;

// Creating a process now and then fails for a moment (seen under Wine as "Internal error"; on
// Windows a scanner can hold a fresh executable): one more try after a pause rides that out.
const int startRetryPauseMs = 500;

bool start(QProcess &process, int limitMs)
{
    process.start();
    if (process.waitForStarted(limitMs))
        return true;
    if (process.error() != QProcess::FailedToStart)
        return false;
    QThread::msleep(startRetryPauseMs);
    process.start();
    return process.waitForStarted(limitMs);
}

} // namespace

QString Archiver::Run::ending() const
{
    return QStringLiteral(" (exit code %1)%2")
        .arg(exitCode)
        .arg(said.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + said);
}

Archiver::Archiver(const QString &program, int limitMs)
    : executable(program)
    , timeoutMs(limitMs)
{
}

bool Archiver::read(QStringList arguments, qint64 workBytes, Run *run, const Sink &sink)
{
    // Right after the command, where 7za takes its switches.
    arguments.insert(1, dummyPasswordSwitch);
    return execute(arguments, QString(), workBytes, sink, run);
}

bool Archiver::write(const QStringList &arguments, const QString &workingFolder, qint64 workBytes, Run *run)
{
    // No password switch here: on "a" it would encrypt the archive.
    return execute(arguments, workingFolder, workBytes, Sink(), run);
}

QString Archiver::damaged(const QString &archive, const Run &run) const
{
    return QStringLiteral("The package \"%1\" is damaged or incomplete: %2 found errors in it%3")
        .arg(QDir::toNativeSeparators(archive), executable, run.ending());
}

bool Archiver::execute(const QStringList &arguments, const QString &workingFolder, qint64 workBytes, const Sink &sink,
                       Run *run)
{
    error.clear();
    *run = Run();
    const qint64 limitMs = std::min<qint64>(timeoutMs + std::max<qint64>(workBytes, 0) / slowestBytesPerMs,
                                            std::numeric_limits<int>::max());

    ChildProcesses::Process process;
    process.setProgram(executable);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());

    QElapsedTimer clock;
    clock.start();
    if (!start(process, int(limitMs))) {
        error = QStringLiteral("Cannot run the archiver \"%1\": %2").arg(executable, process.errorString());
        return false;
    }

    QByteArray chunk(int(readChunk), Qt::Uninitialized);
    bool taking = true;
    for (;;) {
        while (taking && process.bytesAvailable() > 0) {
            const qint64 got = process.read(chunk.data(), readChunk);
            if (sink)
                taking = sink(chunk.constData(), got);
            else
                run->output.append(chunk.constData(), int(got));
        }
        if (!taking || process.state() == QProcess::NotRunning)
            break;
        const qint64 left = limitMs - clock.elapsed();
        if (left <= 0) {
            process.kill();
            process.waitForFinished(killWaitMs);
            error =
                QStringLiteral("The archiver \"%1\" did not finish within %2 s.").arg(executable).arg(limitMs / 1000.0);
            return false;
        }
        // False also once standard output is closed: then only the exit is left to wait for.
        if (!process.waitForReadyRead(int(left)) && process.state() != QProcess::NotRunning)
            process.waitForFinished(int(std::max<qint64>(limitMs - clock.elapsed(), 0)));
    }
    if (!taking) {
        // The sink has what it needs to know; the rest of the output would only be skipped.
        process.kill();
        process.waitForFinished(killWaitMs);
    }
    run->clean = taking && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run->exitCode = process.exitCode();
    run->said = QString::fromLocal8Bit(process.readAllStandardError()).simplified().left(300);
    return true;
}
