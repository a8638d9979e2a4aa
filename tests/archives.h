#ifndef ARCHIVES_H
#define ARCHIVES_H

#include <QByteArray>
#include <QMap>
#include <QString>

// Building update packages for tests with the real archiver.
namespace Archives {

// Writes each relative path with its content below root, making folders as needed.
bool writeTree(const QString &root, const QMap<QString, QByteArray> &files);

// Packs everything in sourceFolder into a zip at zipPath with 7za.
bool makeZip(const QString &sourceFolder, const QString &zipPath);

} // namespace Archives

#endif // ARCHIVES_H
