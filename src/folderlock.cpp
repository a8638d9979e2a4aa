#include "folderlock.h"

#include "updatefiles.h"

#include <QDir>

FolderLock::FolderLock(const QString &modFolder)
    : lock(QDir(modFolder).filePath(UpdateFiles::folderLock))
{
}

FolderLock::State FolderLock::take()
{
    // No waiting: the other window may stay open for hours. QLockFile takes over a
    // lock whose process is gone; a live holder's lock cannot be removed from under it.
    if (lock.tryLock(0))
        return State::Held;
    return lock.error() == QLockFile::LockFailedError ? State::HeldElsewhere : State::Unavailable;
}
