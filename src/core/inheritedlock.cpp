#include "inheritedlock.h"

#include "childprocesses.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// How often a held folder is tried again while its holders end.
const int retryMs = 20;

} // namespace
#endif

InheritedLock::InheritedLock(const QString &folder)
    : folder(folder)
{
}

InheritedLock::~InheritedLock()
{
    release();
}

bool InheritedLock::take()
{
#ifdef Q_OS_UNIX
    if (descriptor >= 0)
        return true;
    // Close-on-exec: only the children meant to share it get it (ChildProcesses::Process), never a
    // browser or server started meanwhile, which would hold the folder for as long as it ran.
    const int opened = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0)
        return true;
    const QDeadlineTimer deadline(endingWaitMs);
    while (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK || errno == EINTR;
        if (!held || deadline.hasExpired()) {
            ::close(opened);
            return !held;
        }
        QThread::msleep(retryMs);
    }
    descriptor = opened;
    ChildProcesses::shareWithChildren(descriptor);
#endif
    return true;
}

void InheritedLock::release()
{
#ifdef Q_OS_UNIX
    if (descriptor < 0)
        return;
    ChildProcesses::stopSharing(descriptor);
    // Children that share it keep the folder held until they end.
    ::close(descriptor);
    descriptor = -1;
#endif
}
