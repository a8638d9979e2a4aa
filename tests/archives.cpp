/*
 * Writes a map of files to disk and runs 7za over a folder; either step reports failure as false.
 */
#include "archives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace Archives {

bool writeTree(const QString &root, const QMap<QString, QByteArray> &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = QDir(root).filePath(it.key());
        QFile file(path);
        if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly)
            || file.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

bool makeZip(const QString &sourceFolder, const QString &zipPath)
{
    QProcess archiver;
    archiver.setWorkingDirectory(sourceFolder);
    // 7za runs inside sourceFolder so that "." packs paths relative to it; the zip path must
    // therefore be absolute, or a relative one would land in there.
    archiver.start(QStringLiteral("7za"), {"a", "-tzip", "-bso0", "-bsp0", QFileInfo(zipPath).absoluteFilePath(), "."});
    return archiver.waitForFinished(30000) && archiver.exitStatus() == QProcess::NormalExit
           && archiver.exitCode() == 0;
}

} // namespace Archives
