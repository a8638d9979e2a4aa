#include "archiver.h"

#include "archiverrun.h"

#include <QDir>

#include <algorithm>
#include <limits>

namespace {

// Never anyone's real password: an encrypted package fails at once instead of waiting
// at a password prompt (which would read end-of-input besides).
const QString dummyPasswordSwitch = QStringLiteral("-pnot-the-password");

// The slowest an archiver is expected to pack or unpack, on a busy old machine: a run over a
// large mod gets the time that takes on top of the limit, which is meant for a hung archiver.
const qint64 slowestBytesPerMs = 1024;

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

    ArchiverRun archiver;
    archiver.setProgram(executable);
    archiver.setWorkingFolder(workingFolder);
    if (sink)
        archiver.setOutputSink([&sink](const QByteArray &chunk) { return sink(chunk.constData(), chunk.size()); });
    const ArchiverRun::Result result = archiver.runToEnd(arguments, int(limitMs));
    switch (result.kind) {
    case ArchiverRun::Result::Kind::FailedToStart:
        error = QStringLiteral("Cannot run the archiver \"%1\": %2").arg(executable, result.errorString);
        return false;
    case ArchiverRun::Result::Kind::TimedOut:
        error = QStringLiteral("The archiver \"%1\" did not finish within %2 s.").arg(executable).arg(limitMs / 1000.0);
        return false;
    default:
        break;
    }
    // Stopped: the sink had what it needed to know, or refused the rest.
    run->clean = result.succeeded();
    run->exitCode = result.exitCode;
    run->output = result.output;
    run->said = QString::fromLocal8Bit(result.errorOutput).simplified().left(300);
    return true;
}
