#ifndef SITELOCK_H
#define SITELOCK_H

#include "inheritedlock.h"

#include <QLockFile>
#include <QString>

// What a publication or an upload holds on its site for as long as it runs: two at once would
// each rewrite descriptors the other just wrote. The file lies at the site's top, outside what is
// served; a lock left by a killed holder is taken over, once the programs that holder started
// (7za, rclone), which share the hold on the site's folder, have ended too. Released when destroyed.
class SiteLock
{
public:
    explicit SiteLock(const QString &siteRoot);
    SiteLock(const SiteLock &) = delete;
    SiteLock &operator=(const SiteLock &) = delete;

    enum class Outcome {
        Taken,
        HeldElsewhere, // by a run under way
        LeftRunning,   // by the programs a run that has ended started
        Unwritable,
    };
    Outcome take();
    // The lock file's path.
    QString path() const { return lockPath; }
    // The message for LeftRunning: what to wait for.
    QString leftRunningMessage() const;

private:
    QString root;
    QString lockPath;
    QLockFile lock;
    InheritedLock children;
};

#endif // SITELOCK_H
