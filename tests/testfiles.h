#ifndef TESTFILES_H
#define TESTFILES_H

#include <QByteArray>
#include <QMap>
#include <QString>

// Files and update packages for tests.
namespace TestFiles {

// The file's content, or nothing when it cannot be read.
QByteArray read(const QString &path);

// Writes the file whole, making its folder as needed.
bool write(const QString &path, const QByteArray &content);

// Writes each path, relative to root, with its content.
bool writeTree(const QString &root, const QMap<QString, QByteArray> &files);

// Packs everything in sourceFolder into a zip at zipPath with 7za.
bool makeZip(const QString &sourceFolder, const QString &zipPath);

} // namespace TestFiles

#endif // TESTFILES_H
