/*
 * Checks that a folder holds the expected files and no others, each with its listed size and
 * SHA-256. verify() strikes every file that matches off a table of wanted paths: a file not in the
 * table is a stray, and a path left in it at the end is missing. The first mismatch ends the check
 * and is reported by its path.
 */
#include "repairedfiles.h"

#include "sha256.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

RepairedFiles::Check RepairedFiles::verify(const QString &folder, const QVector<FileManifest::File> &expected)
{
    Check check;
    QHash<QString, FileManifest::File> wanted;
    for (const FileManifest::File &file : expected)
        wanted.insert(file.path, file);
    const QDir root(folder);
    // Links and other entries are never what a download writes: they count as strays.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Real folders pass, even empty ones; a link to a folder goes on to the checks below and
        // fails there.
        if (info.isDir() && !info.isSymbolicLink())
            continue;
        const QString path = root.relativeFilePath(it.filePath());
        const auto listed = wanted.constFind(path);
        QFile content(it.filePath());
        Sha256 hash;
        if (listed == wanted.cend() || info.isSymbolicLink() || !info.isFile() || info.size() != listed->size
            || !content.open(QIODevice::ReadOnly) || !hash.addFile(&content)) {
            check.path = path;
            return check;
        }
        FileManifest::File read = *listed;
        read.sha256 = hash.hexResult();
        if (read.sha256 != listed->sha256) {
            check.path = path;
            return check;
        }
        check.read.append(read);
        wanted.erase(listed);
    }
    // Walking the list instead of the hash reports the first missing file in the list's order.
    for (const FileManifest::File &file : expected) {
        if (wanted.contains(file.path)) {
            check.path = file.path;
            check.read.clear();
            return check;
        }
    }
    check.ok = true;
    return check;
}
