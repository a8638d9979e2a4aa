/*
 * Mounts and unmounts through the system's own programs, judging success by their exit codes. The
 * constructor records the result in mounted, on which makeReadOnly() and the destructor depend; on
 * Windows it stays false.
 */
#include "smalldisk.h"

#include <QProcess>

namespace {

bool runs(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // waitForFinished() is false as well for a program that could not be started.
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

SmallDisk::SmallDisk(const QString &folder, int mebibytes)
    : folder(folder)
{
#ifdef Q_OS_WIN
    // A "mount" found on PATH there (MSYS2's, say) knows no tmpfs over a Windows folder.
    Q_UNUSED(mebibytes);
#else
    mounted = runs(QStringLiteral("mount"),
                   {"-t", "tmpfs", "-o", QStringLiteral("size=%1m").arg(mebibytes), "tmpfs", folder});
#endif
}

SmallDisk::~SmallDisk()
{
    // With -l the folder is detached even while files in it are still open, where a plain umount
    // would fail as busy.
    if (mounted)
        runs(QStringLiteral("umount"), {"-l", folder});
}

QString SmallDisk::whyNotMounted()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Windows has no tmpfs to mount over a folder");
#else
    return QStringLiteral("cannot mount a small tmpfs here (needs root)");
#endif
}

bool SmallDisk::makeReadOnly()
{
    return mounted && runs(QStringLiteral("mount"), {"-o", "remount,ro", folder});
}
