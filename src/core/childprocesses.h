#ifndef CHILDPROCESSES_H
#define CHILDPROCESSES_H

#include <QProcess>

// The programs a process starts (the archiver, rclone) end when it ends, however it ends: a
// process killed from outside, by Task Manager, a build system or SIGKILL, otherwise leaves its
// archiver writing into folders the next run cleans up, or rclone overwriting what a later upload
// put on the hosting; under Wine one killed while starting the archiver leaves it stuck for good.
// On Windows the process's job ends them; on Linux each child started as a ChildProcesses::Process
// gets a signal from the system when its parent ends.
namespace ChildProcesses {

// Call once, first thing in main(). Best effort: where the system refuses (a job that allows no
// nesting), everything works as before. Does nothing outside Windows.
void endWithThisProcess();

// Declares the calling thread as lasting until every Process made on it has ended: Processes made
// on it afterwards are tied to it as to the main thread. The updater's flow thread is one: it ends
// only after the flow, which stops its archivers, is gone. Does nothing outside Linux, where no
// child's end follows a thread.
void tieToThisThread();

// A QProcess whose program Linux kills as soon as the thread that started it ends, so it is tied
// only when made, and started, on the main thread, whose end is the process's, or on a thread
// declared by tieToThisThread(): another worker thread may end while its program is still wanted,
// and starts none.
class Process : public QProcess
{
public:
    explicit Process(QObject *parent = nullptr);

#if defined(Q_OS_UNIX) && QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
protected:
    void setupChildProcess() override;
#endif

private:
    // Runs in the child between fork and exec, where only async-signal-safe calls may be made.
    void prepareChild() const;

    qint64 parentPid;
    bool tiedToParent;
};

// The descriptor stays open in every Process started while it is shared, so that a lock taken
// through it lasts until the last of them has ended (InheritedLock); one opened close-on-exec
// otherwise reaches no child. A few at once; one beyond them is held by this process alone.
void shareWithChildren(int descriptor);
void stopSharing(int descriptor);

} // namespace ChildProcesses

#endif // CHILDPROCESSES_H
