#include "processwatch.h"

#ifndef Q_OS_WIN
#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <csignal>
#endif

#ifdef Q_OS_WIN

ProcessWatch::ProcessWatch(qint64 pid)
    // A handle of its own: Wine lets an ended process's id be opened a little longer.
    : process(OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid)))
{
}

ProcessWatch::~ProcessWatch()
{
    if (process)
        CloseHandle(process);
}

bool ProcessWatch::isWatching() const
{
    return process != nullptr;
}

bool ProcessWatch::hasEnded() const
{
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

#else

ProcessWatch::ProcessWatch(qint64 pid)
    : pid(pid_t(pid))
{
}

ProcessWatch::~ProcessWatch() = default;

bool ProcessWatch::isWatching() const
{
    return ::kill(pid, 0) == 0;
}

bool ProcessWatch::hasEnded() const
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
#ifdef Q_OS_LINUX
    // "PID (NAME) STATE ...", where NAME may hold anything, ")" too.
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        const QByteArray line = status.readAll();
        const int nameEnd = line.lastIndexOf(')');
        return nameEnd >= 0 && line.mid(nameEnd + 2, 1) == "Z";
    }
#endif
    return false;
}

#endif
