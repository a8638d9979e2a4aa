#ifndef PROCESSWATCH_H
#define PROCESSWATCH_H

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <sys/types.h>
#endif

// Watches a process the test did not start, such as the archiver a program under test runs:
// whether it is still there. Qt looks up no such process, hence the systems' own calls.
class ProcessWatch
{
public:
    explicit ProcessWatch(qint64 pid);
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch &) = delete;
    ProcessWatch &operator=(const ProcessWatch &) = delete;

    // The process was there when the watch began.
    bool isWatching() const;
    // Gone, or on Linux ended and only not waited for yet (a zombie): an orphan stays one where the
    // system's first process waits for none, as in some containers.
    bool hasEnded() const;

private:
#ifdef Q_OS_WIN
    HANDLE process;
#else
    pid_t pid;
#endif
};

#endif // PROCESSWATCH_H
