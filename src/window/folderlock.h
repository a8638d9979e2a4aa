#ifndef FOLDERLOCK_H
#define FOLDERLOCK_H

#include "inheritedlock.h"

#include <QLockFile>
#include <QString>

// Keeps a mod folder to one updater window at a time. The window takes the
// lock before it reads or repairs anything and holds it for its whole life:
// a second window must not take the first one's install under way for an
// interrupted one, nor remove what the first is still using. A lock left by
// a process that is gone (killed, crashed) is taken over, once the archiver it
// started, which shares the hold on the folder, has ended too.
class FolderLock
{
public:
    enum class State {
        Held,          // this window may work in the folder
        HeldElsewhere, // another running updater holds it, or the archiver a killed one started
        Stuck,         // left by no running updater, yet it cannot be removed (read-only, another user's)
        Unavailable,   // the lock file cannot be made: the folder is not writable
        NotModFolder,  // neither settings.ini nor an interrupted install: nothing of the updater goes there
    };

    explicit FolderLock(const QString &modFolder);

    State take();
    bool isHeld() const { return lock.isLocked(); }
    // The lock file's full path, as the system writes it.
    QString nativePath() const;

private:
    // A mod's folder holds its settings.ini, or the journal of an install that a crash cut short
    // while settings.ini was being replaced.
    static bool isModFolder(const QString &modFolder);
    State heldWithArchiver();

    QString folder;
    QString path;
    QLockFile lock;
    InheritedLock archiverHold;
};

#endif // FOLDERLOCK_H
