#include "sitelock.h"

#include "updatesite.h"

#include <QDir>

SiteLock::SiteLock(const QString &siteRoot)
    : root(siteRoot)
    , lockPath(QDir(siteRoot).filePath(UpdateSite::publicationLockPath()))
    , lock(lockPath)
    , children(siteRoot)
{
    // Held however long the run takes: a run is never taken for a stale holder.
    lock.setStaleLockTime(0);
}

SiteLock::Outcome SiteLock::take()
{
    if (!lock.tryLock(0))
        return lock.error() == QLockFile::LockFailedError ? Outcome::HeldElsewhere : Outcome::Unwritable;
    // Only a lock file whose process is gone is taken over: what that process started may live on.
    if (children.take())
        return Outcome::Taken;
    lock.unlock();
    return Outcome::LeftRunning;
}

QString SiteLock::leftRunningMessage() const
{
    return QStringLiteral("A program that an earlier publication or upload of \"%1\" started (7za or rclone) is "
                          "still running, though that run has ended, and may still write: wait for it to end, then "
                          "run this one again.")
        .arg(QDir::toNativeSeparators(root));
}
