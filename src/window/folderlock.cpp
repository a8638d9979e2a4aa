#include "folderlock.h"

#include "updatefiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

namespace {

bool isProcessRunning(qint64 pid)
{
#ifdef Q_OS_WIN
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD exitCode = 0;
    const bool running = GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
#endif
}

} // namespace

FolderLock::FolderLock(const QString &modFolder)
    : folder(QDir(modFolder).absolutePath())
    , path(QDir(modFolder).absoluteFilePath(UpdateFiles::folderLock))
    , lock(path)
    , archiverHold(QDir(modFolder).absolutePath())
{
}

bool FolderLock::isModFolder(const QString &modFolder)
{
    const QDir dir(modFolder);
    return QFileInfo::exists(dir.filePath(UpdateFiles::settings))
           || QFileInfo::exists(dir.filePath(UpdateFiles::journal));
}

FolderLock::State FolderLock::take()
{
    // Started from the wrong folder, the window must not leave its lock file among the player's other files.
    if (!isModFolder(folder))
        return State::NotModFolder;
    // No waiting: the other window may stay open for hours. QLockFile takes over a
    // lock whose process is gone; a live holder's lock cannot be removed from under it.
    if (lock.tryLock(0))
        return heldWithArchiver();
    if (lock.error() != QLockFile::LockFailedError)
        return State::Unavailable;
    // Windows refuses to delete a read-only file, so QLockFile cannot take over a stale lock that is
    // read-only: made writable again, it is judged as any other lock is.
    const QFileInfo file(path);
    if (file.isFile() && !file.isWritable() && QFile::setPermissions(path, file.permissions() | QFileDevice::WriteOwner)
        && lock.tryLock(0))
        return heldWithArchiver();
    // QLockFile tried and failed to remove a lock no running process holds: only the player can.
    // One from another computer (a shared folder) is taken as held, as it cannot be judged from here.
    qint64 pid = 0;
    QString hostName;
    QString application;
    if (!lock.getLockInfo(&pid, &hostName, &application))
        return State::Stuck;
    const bool here = hostName.isEmpty() || hostName == QSysInfo::machineHostName();
    return here && !isProcessRunning(pid) ? State::Stuck : State::HeldElsewhere;
}

FolderLock::State FolderLock::heldWithArchiver()
{
    // A lock file is taken over as soon as its window is gone, while the archiver it started may still unpack.
    if (archiverHold.take())
        return State::Held;
    lock.unlock();
    return State::HeldElsewhere;
}

QString FolderLock::nativePath() const
{
    return QDir::toNativeSeparators(path);
}
