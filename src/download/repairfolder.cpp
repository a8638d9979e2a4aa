/*
 * Ties fetched repair files to one version and list through a small text stamp, compared line by
 * line. A missing, unreadable or differing stamp counts as no match, and the folder is then
 * deleted whole. prepare() runs keepOnly() first, so files under an old stamp are discarded before
 * a new one is written.
 */
#include "repairfolder.h"

#include "updatefiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSaveFile>
#include <QSet>

namespace {

// The stamp's lines: the header, the version, the list's SHA-256.
const QByteArray stampHeader = "mod-updater repair 1";

QString stampFile(const QString &modFolder)
{
    return QDir(modFolder).filePath(UpdateFiles::repair + QStringLiteral("/stamp"));
}

// Whether the folder is stamped for version and, unless it is empty, the list with filesSha256.
bool stampedFor(const QString &modFolder, const QString &version, const QByteArray &filesSha256)
{
    QFile file(stampFile(modFolder));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A stamp from prepare() ends in a newline and so splits into four parts, the last one empty.
    const QList<QByteArray> lines = file.read(1024).split('\n');
    return lines.size() >= 3 && lines.at(0) == stampHeader && lines.at(1) == version.toUtf8()
           && (filesSha256.isEmpty() || lines.at(2) == filesSha256);
}

} // namespace

void RepairFolder::discardUnlessFor(const QString &modFolder, const QString &version)
{
    if (!stampedFor(modFolder, version, QByteArray()))
        discard(modFolder);
}

void RepairFolder::keepOnly(const QString &modFolder, const QString &version, const QByteArray &filesSha256,
                            const QVector<FileManifest::File> &files)
{
    if (!stampedFor(modFolder, version, filesSha256)) {
        discard(modFolder);
        return;
    }
    QSet<QString> wanted;
    for (const FileManifest::File &file : files)
        wanted.insert(file.path);
    // Whatever else is there would be switched in with them: another check's damage, or a write cut short.
    const QDir folder(QDir(modFolder).filePath(UpdateFiles::repairedFiles));
    // Without the Hidden and System filters such files would be passed over and stay.
    QDirIterator it(folder.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Paths are compared exactly, case included, relative to the folder.
        if (!wanted.contains(folder.relativeFilePath(it.filePath())))
            QFile::remove(it.filePath());
    }
}

bool RepairFolder::prepare(const QString &modFolder, const QString &version, const QByteArray &filesSha256,
                           const QVector<FileManifest::File> &files, QString *error)
{
    keepOnly(modFolder, version, filesSha256, files);
    // A stamp that still matches means keepOnly() kept the folder, so files already fetched stay.
    if (stampedFor(modFolder, version, filesSha256))
        return true;
    // QSaveFile creates no folders, and discard() may just have removed this one.
    QDir().mkpath(QDir(modFolder).filePath(UpdateFiles::repair));
    // The stamp appears only at commit(), so a write cut short leaves no partial one.
    QSaveFile stamp(stampFile(modFolder));
    if (stamp.open(QIODevice::WriteOnly)
        && stamp.write(stampHeader + '\n' + version.toUtf8() + '\n' + filesSha256 + '\n') >= 0 && stamp.commit())
        return true;
    *error = stamp.errorString();
    return false;
}

void RepairFolder::discard(const QString &modFolder)
{
    QDir(QDir(modFolder).filePath(UpdateFiles::repair)).removeRecursively();
}
