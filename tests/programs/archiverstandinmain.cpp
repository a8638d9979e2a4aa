// A stand-in for the 7-Zip console archiver, so that tests can play what the real
// one does not: a hang, a crash, a NUL byte in its output, a prompt, odd exit codes.
// ArchiverStandIn (archiverstandin.h) copies it into a folder of its own under the
// archiver's name, beside a file "stand-in.actions" that says what it does, and
// puts that folder first on PATH or hands its path to the code under test.
//
// The actions file holds one action a line: "COMMAND VERB ARGUMENT...", where
// COMMAND is the archiver command the action is for (the first argument: "l" to
// list, "x" to extract) or "*" for every run, and each ARGUMENT is percent-encoded.
// The actions for this run's command are done in order; then it exits with 0.
//   list-settings       prints a listing of one entry, settings.ini
//   write PATH CONTENT  writes CONTENT to PATH below the folder given with -o
//   write-pid FILE      writes its process id to FILE, relative to its working folder
//   print TEXT          prints TEXT and a line end on standard output (TEXT may hold NUL)
//   print-error TEXT    the same on standard error
//   print-arguments     prints its arguments, separated by spaces, as one line
//   prompt              reads a line from standard input; with one, prints "answered
//                       LINE" and exits with 0, and at the end of the input goes on
//   sleep MS            waits MS milliseconds
//   exit CODE           exits with CODE
//   crash               ends at once, as a process killed from outside (SIGKILL,
//                       TerminateProcess), without flushing or cleaning up anything
//   hang                waits until it is killed
//   leave-running FILE MS
//                       forks a process that writes its process id to FILE and sleeps MS
//                       milliseconds, and goes on (not on Windows)
//   pass-through FROM TO
//                       runs the real archiver, the first one on PATH outside a
//                       stand-in's folder, with the same arguments and exits with
//                       its exit code; when it extracts to standard output (-so), every
//                       byte FROM of that output is passed on as TO

#include "archiverstandin.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <qt_windows.h>
#else
#include <csignal>
#include <ctime>
#include <unistd.h>
#endif

namespace {

const QString actionsFileName = QLatin1String(ArchiverStandIn::actionsFileName);

// Exit codes of the stand-in's own failures, apart from anything an action asks for.
const int badActions = 125;
const int noRealArchiver = 127;

void put(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

[[noreturn]] void fail(const QByteArray &reason, int code)
{
    put(stderr, "archiver stand-in: " + reason + '\n');
    std::exit(code);
}

[[noreturn]] void crash()
{
#ifdef Q_OS_WIN
    // A status with the high bit set, as an unhandled exception leaves: QProcess reads it as a crash.
    TerminateProcess(GetCurrentProcess(), 0xC0000409u);
#else
    ::kill(::getpid(), SIGKILL);
#endif
    std::abort(); // not reached
}

[[noreturn]] void hang()
{
    for (;;)
        QThread::sleep(3600);
}

// A process of its own that nothing ending the stand-in reaches (a death signal is not passed on
// by fork), sleeping: a program the archiver or rclone would start, holding what it inherited.
void leaveRunning(const QByteArray &pidFile, unsigned long ms)
{
#ifdef Q_OS_WIN
    Q_UNUSED(pidFile);
    Q_UNUSED(ms);
    fail("\"leave-running\" is not played on Windows", badActions);
#else
    const pid_t child = ::fork();
    if (child < 0)
        fail("cannot fork", badActions);
    if (child == 0) {
        // Only what is safe after fork, before the process ends.
        const timespec pause{time_t(ms / 1000), long(ms % 1000) * 1000000L};
        ::nanosleep(&pause, nullptr);
        ::_exit(0);
    }
    QFile file(QString::fromUtf8(pidFile));
    const QByteArray pid = QByteArray::number(qint64(child)) + '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(pid) != pid.size() || !file.flush())
        fail("cannot write " + pidFile, badActions);
#endif
}

// A line from standard input, with its line end; what there was before the end of input otherwise.
QByteArray readLine()
{
    QByteArray line;
    for (int c = std::fgetc(stdin); c != EOF; c = std::fgetc(stdin)) {
        line += char(c);
        if (c == '\n')
            break;
    }
    return line;
}

// Runs the real archiver with these arguments and exits as it does.
[[noreturn]] void passThrough(const QStringList &arguments, char from, char to)
{
    // Never a stand-in, this one or another, which would run itself over and over.
    QStringList folders;
    const QString path = qEnvironmentVariable("PATH");
    for (const QString &folder : path.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        if (!QFileInfo::exists(QDir(folder).filePath(actionsFileName)))
            folders.append(folder);
    }
    const QString ownName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    // An empty list would have findExecutable() search all of PATH.
    const QString real = folders.isEmpty() ? QString() : QStandardPaths::findExecutable(ownName, folders);
    if (real.isEmpty())
        fail("no real " + ownName.toLocal8Bit() + " on PATH outside stand-ins' folders", noRealArchiver);

    const bool alter = arguments.contains(QStringLiteral("-so"));
    QProcess archiver;
    archiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    archiver.setInputChannelMode(QProcess::ForwardedInputChannel);
    archiver.start(real, arguments);
    if (!archiver.waitForStarted(-1))
        fail("cannot run " + real.toLocal8Bit() + ": " + archiver.errorString().toLocal8Bit(), noRealArchiver);
    const auto passOn = [&] {
        QByteArray output = archiver.readAllStandardOutput();
        if (alter)
            output.replace(from, to);
        put(stdout, output);
    };
    while (archiver.state() != QProcess::NotRunning) {
        archiver.waitForReadyRead(-1);
        passOn();
    }
    passOn();
    if (archiver.exitStatus() != QProcess::NormalExit)
        fail("the real archiver crashed", 1);
    std::exit(archiver.exitCode());
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    // Bytes as given: no line end becomes "\r\n" on the way out.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const QString command = arguments.value(0);
    QString staging;
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1String("-o")))
            staging = argument.mid(2);
    }

    QFile actionsFile(QDir(app.applicationDirPath()).filePath(actionsFileName));
    if (!actionsFile.open(QIODevice::ReadOnly))
        fail("cannot read " + QFile::encodeName(actionsFile.fileName()) + ": "
                 + actionsFile.errorString().toLocal8Bit(),
             badActions);

    for (const QByteArray &line : actionsFile.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QByteArrayList parts = line.split(' ');
        for (QByteArray &part : parts)
            part = QByteArray::fromPercentEncoding(part);
        if (parts.size() < 2 || (parts.at(0) != "*" && parts.at(0) != command.toUtf8()))
            continue;
        const QByteArray verb = parts.at(1);
        const QByteArrayList values = parts.mid(2);
        const auto needs = [&](int count) {
            if (values.size() != count)
                fail("\"" + verb + "\" takes " + QByteArray::number(count) + " arguments: " + line, badActions);
        };

        if (verb == "list-settings") {
            needs(0);
            put(stdout, "----------\nPath = settings.ini\n");
        } else if (verb == "write") {
            needs(2);
            if (staging.isEmpty())
                fail("\"write\" without an -o folder", badActions);
            QFile file(QDir(staging).filePath(QString::fromUtf8(values.at(0))));
            if (!QDir().mkpath(QFileInfo(file.fileName()).path()) || !file.open(QIODevice::WriteOnly)
                || file.write(values.at(1)) != values.at(1).size() || !file.flush())
                fail("cannot write " + QFile::encodeName(file.fileName()), badActions);
        } else if (verb == "write-pid") {
            needs(1);
            QFile file(QString::fromUtf8(values.at(0)));
            const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
            if (!file.open(QIODevice::WriteOnly) || file.write(pid) != pid.size() || !file.flush())
                fail("cannot write " + QFile::encodeName(file.fileName()), badActions);
        } else if (verb == "print") {
            needs(1);
            put(stdout, values.at(0) + '\n');
        } else if (verb == "print-error") {
            needs(1);
            put(stderr, values.at(0) + '\n');
        } else if (verb == "print-arguments") {
            needs(0);
            put(stdout, arguments.join(QLatin1Char(' ')).toUtf8() + '\n');
        } else if (verb == "prompt") {
            needs(0);
            const QByteArray answer = readLine();
            if (answer.endsWith('\n')) {
                put(stdout, "answered " + answer);
                return 0;
            }
        } else if (verb == "sleep") {
            needs(1);
            QThread::msleep(values.at(0).toULong());
        } else if (verb == "exit") {
            needs(1);
            return values.at(0).toInt();
        } else if (verb == "crash") {
            needs(0);
            crash();
        } else if (verb == "hang") {
            needs(0);
            hang();
        } else if (verb == "leave-running") {
            needs(2);
            leaveRunning(values.at(0), values.at(1).toULong());
        } else if (verb == "pass-through") {
            needs(2);
            if (values.at(0).size() != 1 || values.at(1).size() != 1)
                fail("\"pass-through\" takes two single bytes: " + line, badActions);
            passThrough(arguments, values.at(0).at(0), values.at(1).at(0));
        } else {
            fail("unknown action: " + line, badActions);
        }
    }
    return 0;
}
