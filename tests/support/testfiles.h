#ifndef TESTFILES_H
#define TESTFILES_H

#include "archivelisting.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Files and update packages for tests.
namespace TestFiles {

// The file's content, or nothing when it cannot be read.
QByteArray read(const QString &path);

// Incompressible bytes, as textures are; the same seed gives the same bytes.
QByteArray randomBytes(int size, quint32 seed);

// Copies every file below from to the same place below to, hidden ones too.
bool copyFolder(const QString &from, const QString &to);

// Writes the file whole, making its folder as needed.
bool write(const QString &path, const QByteArray &content);

// Writes each path, relative to root, with its content.
bool writeTree(const QString &root, const QMap<QString, QByteArray> &files);

// The same files inside one folder, as packing a mod's folder rather than its content leaves them.
QMap<QString, QByteArray> inFolder(const QString &folder, const QMap<QString, QByteArray> &files);

// Packs everything in sourceFolder into a zip at zipPath with 7za, with extra switches if given
// (a -t switch among them makes another kind of archive).
bool makeZip(const QString &sourceFolder, const QString &zipPath, const QStringList &switches = {});

// What 7za prints on standard output for arguments; nothing when it fails or takes over a minute.
QByteArray archiverOutput(const QStringList &arguments);

// The files an archive unpacks to with 7za, by path with "/" between folders, hidden ones too;
// nothing when 7za cannot unpack it.
QMap<QString, QByteArray> unpackedFiles(const QString &archive);

// Writes a zip (entries stored as they are, made on Unix), or a tar when the path ends in ".tar",
// with entries 7za will not pack. Each entry is a name, after one of these kinds where it is not a
// plain file: "folder:", "link:" and "hardlink:" (to readme.txt; no hard links in zips), "fifo:",
// "device:", "encrypted:" (zip: only the flag, the data stays plain), "cp866:" (zip: the name in
// the DOS code page, ASCII and Cyrillic letters only, without the UTF-8 flag, as Windows Explorer
// writes it). Files hold their own name as content. False for a kind the format does not have.
bool craftArchive(const QString &archivePath, const QStringList &entries);
// A zip of such entries, as bytes, or nothing when it cannot be made.
QByteArray craftedZip(const QStringList &entries);
// A zip of these files, stored, written directly rather than packed from a folder: for names
// a file system may not hold, such as those Windows refuses (con, a:b, Data beside data), or more
// of them than are quick to write to disk (a Zip64 end record past 65,535).
QByteArray storedZipOf(const QMap<QString, QByteArray> &files);

// Makes linkPath a symbolic link to target, a file or a folder.
bool makeSymbolicLink(const QString &target, const QString &linkPath);

// Why this system will not make symbolic links for this user, or nothing when it makes them:
// Windows makes them only for administrators, or for anyone in Developer Mode; Wine makes none.
QString symbolicLinksRefused();

// A zip listing of these entries, one byte each, as 7za prints it; "\\" separates folders as 7za
// does on Windows. For judging names without packing them.
ArchiveListing listingOf(const QStringList &paths);

// A zip holding these files, or nothing when it cannot be made.
QByteArray zipOf(const QMap<QString, QByteArray> &files, const QStringList &switches = {});

// A zip of these files, stored, with one byte of damagedFile's data changed: 7za lists it whole, but
// unpacking it fails the CRC check. Nothing when it cannot be made, or when that file's content is
// not found exactly once in the zip: give it one long and unlike any name or other file.
QByteArray zipWithCrcError(const QMap<QString, QByteArray> &files, const QString &damagedFile);

// Every folder and file below root, files with a digest of their content:
// equal snapshots mean nothing was written, renamed or left behind.
QStringList snapshot(const QString &root);
// The snapshot of a folder holding just these files; empty when they cannot be written.
QStringList snapshotOf(const QMap<QString, QByteArray> &files);
// A snapshot without the top-level files of these names.
QStringList withoutFiles(QStringList snapshot, const QStringList &names);
// Whether the snapshot of root, without the top-level files named in ignored, equals expected once
// tidying in the background has ended: once expected's top-level entries are there and the
// updater's working files that it lacks are gone, or timeoutMs has passed. Prints the entries that
// differ. Waits by looking names up, neither listing a folder nor reading a file: under Wine a
// folder being listed cannot be removed meanwhile, and the tidying would leave it behind.
bool settlesTo(const QString &root, const QStringList &expected, int timeoutMs,
               const QStringList &ignored = QStringList());

} // namespace TestFiles

#endif // TESTFILES_H
