#ifndef INHERITEDLOCK_H
#define INHERITEDLOCK_H

#include <QString>

// An exclusive hold on a folder that every program this process starts as a ChildProcesses::Process
// shares, so the system keeps it until the last holder has ended, however this process ended. A
// lock file is taken over as soon as its process is gone, while the archiver or rclone that
// process started may still be writing: the next run holds this too before it goes on. On Linux
// and other Unix systems, where it is flock() on the folder; on Windows the process's job ends its
// children with it, and this holds nothing. Released when destroyed.
class InheritedLock
{
public:
    explicit InheritedLock(const QString &folder);
    ~InheritedLock();
    InheritedLock(const InheritedLock &) = delete;
    InheritedLock &operator=(const InheritedLock &) = delete;

    // How long a program sent the death signal with its parent is given to end: it may have writes to finish.
    static constexpr int endingWaitMs = 3000;

    // False while another process holds the folder, after waiting up to endingWaitMs for it to let
    // go. True also where the folder cannot be held (a file system without such locks): then the
    // lock file alone guards it, as before.
    bool take();
    void release();

private:
    QString folder;
    int descriptor = -1;
};

#endif // INHERITEDLOCK_H
