/*
 * Mounts a tmpfs of a fixed size over a folder and detaches it on destruction; remounting and
 * unmounting are tried only if that mount succeeded.
 */
#include "smalldisk.h"

#include <QProcess>

namespace {

bool runs(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

} // namespace

SmallDisk::SmallDisk(const QString &folder, int mebibytes)
    : folder(folder)
{
    mounted = runs(QStringLiteral("mount"),
                   {"-t", "tmpfs", "-o", QStringLiteral("size=%1m").arg(mebibytes), "tmpfs", folder});
}

SmallDisk::~SmallDisk()
{
    // The -l option detaches the folder even while files in it are still open.
    if (mounted)
        runs(QStringLiteral("umount"), {"-l", folder});
}

bool SmallDisk::makeReadOnly()
{
    return mounted && runs(QStringLiteral("mount"), {"-o", "remount,ro", folder});
}
