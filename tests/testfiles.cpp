#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace TestFiles {

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
           && file.write(content) == content.size();
}

bool writeTree(const QString &root, const QMap<QString, QByteArray> &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!write(QDir(root).filePath(it.key()), it.value()))
            return false;
    }
    return true;
}

bool makeZip(const QString &sourceFolder, const QString &zipPath)
{
    QProcess archiver;
    archiver.setWorkingDirectory(sourceFolder);
    archiver.setStandardInputFile(QProcess::nullDevice());
    archiver.start(QStringLiteral("7za"), {"a", "-tzip", "-bso0", "-bsp0", QFileInfo(zipPath).absoluteFilePath(), "."});
    if (!archiver.waitForFinished(30000)) {
        archiver.kill();
        archiver.waitForFinished(5000);
        return false;
    }
    return archiver.exitStatus() == QProcess::NormalExit && archiver.exitCode() == 0;
}

} // namespace TestFiles
