#ifndef FOLDERLOCK_H
#define FOLDERLOCK_H

#include <QLockFile>
#include <QString>

// Keeps a mod folder to one updater window at a time. The window takes the
// lock before it reads or repairs anything and holds it for its whole life:
// a second window must not take the first one's install under way for an
// interrupted one, nor remove what the first is still using. A lock left by
// a process that is gone (killed, crashed) is taken over.
class FolderLock
{
public:
    enum class State {
        Held,          // this window may work in the folder
        HeldElsewhere, // another running updater holds it
        Stuck,         // left by no running updater, yet it cannot be removed (read-only, another user's)
        Unavailable,   // the lock file cannot be made: the folder is not writable
    };

    explicit FolderLock(const QString &modFolder);

    State take();
    bool isHeld() const { return lock.isLocked(); }
    // The lock file's full path, as the system writes it.
    QString nativePath() const;

private:
    QString path;
    QLockFile lock;
};

#endif // FOLDERLOCK_H
