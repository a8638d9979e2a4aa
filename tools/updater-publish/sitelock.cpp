#include "sitelock.h"

#include "updatesite.h"

#include <QDir>

SiteLock::SiteLock(const QString &siteRoot)
    : lockPath(QDir(siteRoot).filePath(UpdateSite::publicationLockPath()))
    , lock(lockPath)
{
    // Held however long the run takes: a run is never taken for a stale holder.
    lock.setStaleLockTime(0);
}

SiteLock::Outcome SiteLock::take()
{
    if (lock.tryLock(0))
        return Outcome::Taken;
    return lock.error() == QLockFile::LockFailedError ? Outcome::HeldElsewhere : Outcome::Unwritable;
}
