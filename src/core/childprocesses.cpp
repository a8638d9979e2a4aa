#include "childprocesses.h"

#include <QCoreApplication>

#include <array>
#include <atomic>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

namespace {

// A site's lock or a mod folder's, one at a time in practice. Atomic: a child reads them between
// fork and exec, where no mutex may be taken.
std::array<std::atomic<int>, 4> sharedDescriptors{{{-1}, {-1}, {-1}, {-1}}};

#ifdef Q_OS_LINUX
// What a child whose parent ended before it was tied to it exits with, without running its program.
const int parentGoneExitCode = 127;

// Set on a thread that lasts until its processes have ended (tieToThisThread()). Linux only: MinGW's
// emulated thread-local storage made a Windows process that set it on a worker thread hang in its exit.
thread_local bool threadOutlivesProcesses = false;
#endif

// The death signal comes when the thread that started the child ends: only the main thread's end is the process's,
// and that of a thread declared to outlive its processes comes after theirs.
bool onLastingThread()
{
#ifdef Q_OS_LINUX
    return threadOutlivesProcesses || ::syscall(SYS_gettid) == ::getpid();
#else
    return true;
#endif
}

} // namespace

void ChildProcesses::endWithThisProcess()
{
#ifdef Q_OS_WIN
    // Children join their parent's job. The handle is never closed and is not inherited, so the
    // job closes, ending them, exactly when this process ends.
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)
        || !AssignProcessToJobObject(job, GetCurrentProcess()))
        CloseHandle(job);
#endif
}

void ChildProcesses::tieToThisThread()
{
#ifdef Q_OS_LINUX
    threadOutlivesProcesses = true;
#endif
}

ChildProcesses::Process::Process(QObject *parent)
    : QProcess(parent)
    , parentPid(QCoreApplication::applicationPid())
    , tiedToParent(onLastingThread())
{
#if defined(Q_OS_UNIX) && QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    setChildProcessModifier([this] { prepareChild(); });
#endif
}

#if defined(Q_OS_UNIX) && QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
void ChildProcesses::Process::setupChildProcess()
{
    prepareChild();
}
#endif

void ChildProcesses::Process::prepareChild() const
{
#ifdef Q_OS_UNIX
    for (const std::atomic<int> &slot : sharedDescriptors) {
        const int descriptor = slot.load();
        if (descriptor >= 0)
            ::fcntl(descriptor, F_SETFD, 0); // kept open across exec
    }
#endif
#ifdef Q_OS_LINUX
    if (tiedToParent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that ended before the call above sends no signal any more: the child ends itself.
        if (::getppid() != pid_t(parentPid))
            ::_exit(parentGoneExitCode);
    }
#endif
}

void ChildProcesses::shareWithChildren(int descriptor)
{
    for (std::atomic<int> &slot : sharedDescriptors) {
        int free = -1;
        if (slot.compare_exchange_strong(free, descriptor))
            return;
    }
}

void ChildProcesses::stopSharing(int descriptor)
{
    for (std::atomic<int> &slot : sharedDescriptors) {
        int shared = descriptor;
        slot.compare_exchange_strong(shared, -1);
    }
}
