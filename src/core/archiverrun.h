#ifndef ARCHIVERRUN_H
#define ARCHIVERRUN_H

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ChildProcesses {
class Process;
}

// One run of the 7-Zip console archiver at a time, as the updater and the publishing tool both start
// it: a ChildProcesses::Process (ended with this process, holding the locks it shares), never waiting
// for input, reporting how it ended exactly once by finished(), never from within start(). Destroying
// it stops a run under way without a report.
class ArchiverRun : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        enum class Kind {
            Exited,        // ran to its end: exitCode says how it went
            Crashed,       // ended by a signal or an exception of its own
            FailedToStart, // errorString says why
            Stopped,       // by stop(), or by the output sink
            TimedOut,      // past runToEnd()'s limit
        };

        Kind kind = Kind::Stopped;
        int exitCode = -1;
        QString errorString;    // the system's reason when it could not start
        QByteArray output;      // standard output, when neither discarded nor taken by a sink
        QByteArray errorOutput; // the start of standard error, up to errorOutputLimit

        bool succeeded() const { return kind == Kind::Exited && exitCode == 0; }
    };

    // Takes standard output as it arrives; returning false stops the archiver.
    using Sink = std::function<bool(const QByteArray &chunk)>;

    // The archiver's errors are for a person to read; past this they are read and dropped.
    static constexpr int errorOutputLimit = 64 * 1024;

    explicit ArchiverRun(QObject *parent = nullptr);
    ~ArchiverRun() override;

    // archiverExecutable() unless set.
    void setProgram(const QString &program);
    QString program() const;
    // The folder relative names in the arguments are taken from; empty: this process's.
    void setWorkingFolder(const QString &folder);
    // Standard output and error both go unread: only how the run ended matters.
    void discardOutput();
    // Standard output goes to sink instead of Result::output; an empty sink collects it again.
    void setOutputSink(const Sink &sink);

    void start(const QStringList &arguments);
    bool isRunning() const { return running; }
    // Kills a run under way and waits for it; finished() reports Stopped before this returns.
    void stop();

    // Runs to the end, or until timeoutMs pass, in a local event loop; for command-line code, which
    // has no event loop of its own running. Starting is tried twice: creating a process now and then
    // fails for a moment (under Wine; on Windows a scanner holding a fresh executable).
    Result runToEnd(const QStringList &arguments, int timeoutMs);

signals:
    void finished(const ArchiverRun::Result &result);

private:
    enum class Output { Collect, Discard, Sink };

    Result runOnce(const QStringList &arguments, int timeoutMs);
    void onOutput();
    void onErrorOutput();
    void onProcessError(QProcess::ProcessError error);
    void onProcessFinished(int exitCode, QProcess::ExitStatus status);
    // Kills the run under way and reports why, once it has ended or the wait for it is over.
    void end(Result::Kind why);
    void report(Result result);

    ChildProcesses::Process *process;
    QString executable; // empty: archiverExecutable()
    Output output = Output::Collect;
    Sink sink;
    bool running = false;
    quint64 runNumber = 0;                  // tells a late report of an earlier run from the current one
    std::optional<Result::Kind> stopReason; // set while a run is being ended from here
    Result current;
};

Q_DECLARE_METATYPE(ArchiverRun::Result)

#endif // ARCHIVERRUN_H
