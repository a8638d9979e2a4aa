#include "processwatch.h"

#ifndef Q_OS_WIN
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
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

#endif
