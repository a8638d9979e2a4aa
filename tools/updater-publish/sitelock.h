#ifndef SITELOCK_H
#define SITELOCK_H

#include <QLockFile>
#include <QString>

// What a publication or an upload holds on its site for as long as it runs: two at once would
// each rewrite descriptors the other just wrote. The file lies at the site's top, outside what is
// served; a lock left by a killed holder is taken over. Released when destroyed.
class SiteLock
{
public:
    explicit SiteLock(const QString &siteRoot);
    SiteLock(const SiteLock &) = delete;
    SiteLock &operator=(const SiteLock &) = delete;

    enum class Outcome { Taken, HeldElsewhere, Unwritable };
    Outcome take();
    // The lock file's path.
    QString path() const { return lockPath; }

private:
    QString lockPath;
    QLockFile lock;
};

#endif // SITELOCK_H
