#ifndef FOLDERPACKAGE_H
#define FOLDERPACKAGE_H

#include "archivelisting.h"

#include <QString>
#include <QVector>

// Packs a mod folder into the zip a publication takes: every file and folder in it, hidden ones
// too, at its path inside the folder, in the order of those paths, so that the same folder gives
// the same bytes (see ZipWriter), and a file deleted from it is gone from the package. Before a
// byte is written, what cannot be packed as the updater would unpack it is refused with the
// lines a package gets: links, special files, names Windows cannot make, the updater's own names;
// and so is a name that is not text in the system's encoding.
class FolderPackage
{
public:
    explicit FolderPackage(const QString &folder);

    // Writes the zip to zipFile, which must lie outside the folder. False, with errorString().
    bool pack(const QString &zipFile);

    int fileCount() const { return files; }
    qint64 unpackedSize() const { return bytes; }
    QString errorString() const { return error; }

private:
    bool walk(const QString &relativePath, QVector<ArchiveEntry> *entries);
    bool write(const QString &zipFile, const QVector<ArchiveEntry> &entries);
    bool fail(const QString &message);

    QString root;
    int files = 0;
    qint64 bytes = 0;
    QString error;
};

#endif // FOLDERPACKAGE_H
