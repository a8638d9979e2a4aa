#include "archiverrun.h"

#include "archiverprogram.h"
#include "childprocesses.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

// How long a killed archiver gets to go away: one the system cannot end at once (a file on a hung
// network drive) must not hold the window or the tool for long.
const int killWaitMs = 5000;

const int startRetryPauseMs = 500;

} // namespace

ArchiverRun::ArchiverRun(QObject *parent)
    : QObject(parent)
    , process(new ChildProcesses::Process(this))
{
    static const int resultType = qRegisterMetaType<ArchiverRun::Result>();
    Q_UNUSED(resultType);
    // With nothing to read, the archiver can never sit waiting at a prompt (a password, say).
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardOutput, this, &ArchiverRun::onOutput);
    connect(process, &QProcess::readyReadStandardError, this, &ArchiverRun::onErrorOutput);
    connect(process, &QProcess::errorOccurred, this, &ArchiverRun::onProcessError);
    connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, &ArchiverRun::onProcessFinished);
}

ArchiverRun::~ArchiverRun()
{
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(killWaitMs);
    }
}

void ArchiverRun::setProgram(const QString &program)
{
    executable = program;
}

QString ArchiverRun::program() const
{
    return executable.isEmpty() ? archiverExecutable() : executable;
}

void ArchiverRun::setWorkingFolder(const QString &folder)
{
    process->setWorkingDirectory(folder);
}

void ArchiverRun::discardOutput()
{
    output = Output::Discard;
    sink = Sink();
}

void ArchiverRun::setOutputSink(const Sink &outputSink)
{
    sink = outputSink;
    output = sink ? Output::Sink : Output::Collect;
}

void ArchiverRun::start(const QStringList &arguments)
{
    if (running)
        return;
    running = true;
    ++runNumber;
    stopReason.reset();
    current = Result();
    // An empty name gives a channel back to this process to read.
    const QString redirect = output == Output::Discard ? QProcess::nullDevice() : QString();
    process->setStandardOutputFile(redirect);
    process->setStandardErrorFile(redirect);
    // Looked up at each start: PATH may have changed since (a test puts its stand-in first).
    process->start(program(), arguments);
}

void ArchiverRun::stop()
{
    if (running)
        end(Result::Kind::Stopped);
}

ArchiverRun::Result ArchiverRun::runToEnd(const QStringList &arguments, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    Result result = runOnce(arguments, timeoutMs);
    if (result.kind == Result::Kind::FailedToStart) {
        QThread::msleep(startRetryPauseMs);
        result = runOnce(arguments, int(std::max<qint64>(timeoutMs - clock.elapsed(), 0)));
    }
    return result;
}

ArchiverRun::Result ArchiverRun::runOnce(const QStringList &arguments, int timeoutMs)
{
    QEventLoop loop;
    Result result;
    bool ended = false;
    const QMetaObject::Connection heard = connect(this, &ArchiverRun::finished, &loop, [&](const Result &got) {
        result = got;
        ended = true;
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, this, [this] { end(Result::Kind::TimedOut); });
    start(arguments);
    limit.start(timeoutMs);
    if (!ended)
        loop.exec();
    disconnect(heard);
    return result;
}

void ArchiverRun::onOutput()
{
    const QByteArray chunk = process->readAllStandardOutput();
    if (chunk.isEmpty())
        return;
    if (output == Output::Collect) {
        current.output.append(chunk);
        return;
    }
    // After the sink has said no, the rest only waits for the kill to take.
    if (stopReason || sink(chunk))
        return;
    stopReason = Result::Kind::Stopped;
    process->kill();
}

void ArchiverRun::onErrorOutput()
{
    const QByteArray chunk = process->readAllStandardError();
    const int room = errorOutputLimit - current.errorOutput.size();
    if (room > 0)
        current.errorOutput.append(chunk.left(room));
}

void ArchiverRun::onProcessError(QProcess::ProcessError error)
{
    // Every other error ends in finished(), which reports it.
    if (error != QProcess::FailedToStart || !running)
        return;
    Result result;
    result.kind = Result::Kind::FailedToStart;
    result.errorString = process->errorString();
    // Windows reports this from within start(): the caller hears it once start() has returned, as elsewhere.
    const quint64 failedRun = runNumber;
    QMetaObject::invokeMethod(
        this,
        [this, result, failedRun] {
            if (running && runNumber == failedRun)
                report(result);
        },
        Qt::QueuedConnection);
}

void ArchiverRun::onProcessFinished(int exitCode, QProcess::ExitStatus status)
{
    if (!running)
        return;
    onOutput();
    onErrorOutput();
    current.kind = stopReason                      ? *stopReason
                   : status == QProcess::CrashExit ? Result::Kind::Crashed
                                                   : Result::Kind::Exited;
    current.exitCode = exitCode;
    report(current);
}

void ArchiverRun::end(Result::Kind why)
{
    stopReason = why;
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        // finished() comes from within the wait.
        process->waitForFinished(killWaitMs);
    }
    if (running) {
        current.kind = why;
        report(current);
    }
}

void ArchiverRun::report(Result result)
{
    running = false;
    emit finished(result);
}
