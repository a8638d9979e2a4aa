/*
 * Turns a mod folder into a zip in three stages. walk() collects an entry for each item below the
 * folder, pack() sorts those entries and has PackageInspection judge them as if they were a
 * package's listing, and write() then copies the files into the zip in that order. The zip is
 * opened only once the whole list has passed, so a refused folder leaves no half-made package. A
 * stage that fails leaves its message through fail(), and pack() returns at once.
 */
#include "folderpackage.h"

#include "nativefilesystem.h"
#include "packageinspection.h"
#include "updatefiles.h"
#include "zipwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The entry's name in the zip: a folder's ends in "/", so that it sorts just before what it holds.
QString zipName(const ArchiveEntry &entry)
{
    // "a.txt" sorts before "a/" because "." comes before "/", so "a/" is directly followed by
    // "a/b". Without the slash, "a.txt" would fall between the folder "a" and its file "a/b".
    return entry.folder ? entry.path + QLatin1Char('/') : entry.path;
}

} // namespace

// Made absolute and clean once, as every path below is built by adding "/" and a relative path:
// "/mods/x/" becomes "/mods/x".
FolderPackage::FolderPackage(const QString &folder)
    : root(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
{
}

bool FolderPackage::pack(const QString &zipFile)
{
    files = 0;
    bytes = 0;
    error.clear();
    // The zip would otherwise pack itself as it grows.
    const QString inside = QDir(root).relativeFilePath(QFileInfo(zipFile).absoluteFilePath());
    // Seen from "/mods/x", the zip "/mods/p.zip" is "../p.zip" and passes, while "/mods/x/p.zip"
    // is "p.zip" and is refused. On Windows, a zip on another drive has no relative path and stays
    // absolute, which also means outside.
    if (!inside.startsWith(QLatin1String("..")) && !QDir::isAbsolutePath(inside))
        return fail(QStringLiteral("The package of \"%1\" would be made inside it, at \"%2\": point the temporary "
                                   "folder (TMPDIR, or TEMP on Windows) elsewhere.")
                        .arg(native(root), native(zipFile)));
    QVector<ArchiveEntry> entries;
    if (!walk(QString(), &entries))
        return false;
    // A directory is listed in no guaranteed order, so the sort is what makes the order depend on
    // the names alone.
    std::sort(entries.begin(), entries.end(),
              [](const ArchiveEntry &a, const ArchiveEntry &b) { return zipName(a) < zipName(b); });

    // Judged as the package's listing will be once it is packed, and named after the folder.
    const ArchiveListing listing = ArchiveListing::fromEntries(QStringLiteral("zip"), entries);
    // No archiver is needed: both checks work on the listing alone, before there is any zip to run
    // one on.
    PackageInspection inspection(nullptr);
    if (!inspection.checkSafe(root, listing, UpdateFiles::reservedNames())
        || !inspection.checkWindowsNames(root, listing))
        return fail(inspection.errorString());
    return write(zipFile, entries);
}

// Goes depth first and appends to the same list at every level; relativePath is empty for the
// folder itself. On false the list is incomplete and must not be packed.
bool FolderPackage::walk(const QString &relativePath, QVector<ArchiveEntry> *entries)
{
    const QString folder = relativePath.isEmpty() ? root : root + QLatin1Char('/') + relativePath;
    std::error_code code;
    // The error-code overloads do not throw. A folder that cannot be opened, or an error part way,
    // ends the loop with code set, which is told from a normal end only after the loop.
    for (std::filesystem::directory_iterator it(NativeFileSystem::path(folder), code);
         !code && it != std::filesystem::directory_iterator(); it.increment(code)) {
        const std::filesystem::path path = it->path();
        const QString name = NativeFileSystem::qtPath(path.filename());
        ArchiveEntry entry;
        entry.path = relativePath.isEmpty() ? name : relativePath + QLatin1Char('/') + name;
        entry.utf8Name = true;
        // Bytes that are no text in the system's encoding would be packed as another name.
        if (NativeFileSystem::path(name) != path.filename())
            return fail(QStringLiteral("The folder \"%1\" holds a name that is not text in the system's encoding, in "
                                       "\"%2\": rename it.")
                            .arg(native(root), native(entry.path)));
        switch (NativeFileSystem::entryStatus(path).type()) {
        case std::filesystem::file_type::directory:
            entry.folder = true;
            // Recorded before its contents are walked, so an empty folder keeps an entry too.
            entries->append(entry);
            if (!walk(entry.path, entries))
                return false;
            break;
        case std::filesystem::file_type::regular: {
            std::error_code sizeCode;
            entry.size = qint64(std::filesystem::file_size(path, sizeCode));
            // On failure file_size() returns its error value, which would become a size of -1, so
            // the entry is appended only after this test.
            if (sizeCode)
                return fail(QStringLiteral("Cannot read \"%1\": %2")
                                .arg(native(folder + QLatin1Char('/') + name), NativeFileSystem::errorText(sizeCode)));
            entries->append(entry);
            break;
        }
        // A link is recorded but never walked into, so one that points to a parent folder cannot
        // make the walk endless.
        case std::filesystem::file_type::symlink:
            entry.link = true;
            entries->append(entry);
            break;
        // The item's type could not be read, or it vanished after the folder was listed. Stopping
        // keeps it from being left out of the package unnoticed.
        case std::filesystem::file_type::none:
        case std::filesystem::file_type::not_found:
            return fail(QStringLiteral("Cannot read \"%1\".").arg(native(folder + QLatin1Char('/') + name)));
        default:
            entry.special = true;
            entries->append(entry);
            break;
        }
    }
    if (code)
        return fail(
            QStringLiteral("Cannot list the folder \"%1\": %2").arg(native(folder), NativeFileSystem::errorText(code)));
    return true;
}

bool FolderPackage::write(const QString &zipFile, const QVector<ArchiveEntry> &entries)
{
    ZipWriter zip;
    if (!zip.open(zipFile))
        return fail(zip.errorString());
    for (const ArchiveEntry &entry : entries) {
        if (entry.folder) {
            if (!zip.addFolder(entry.path))
                return fail(zip.errorString());
            continue;
        }
        QFile file(root + QLatin1Char('/') + entry.path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("Cannot read \"%1\": %2").arg(native(file.fileName()), file.errorString()));
        if (!zip.addFile(entry.path, &file, entry.size))
            return fail(zip.errorString());
        // Folders are not counted, and a file counts only once it is in the zip, with the size
        // that walk() measured.
        ++files;
        bytes += entry.size;
    }
    return zip.finish() || fail(zip.errorString());
}

// Returns false so that a caller can store the message and leave in one statement.
bool FolderPackage::fail(const QString &message)
{
    error = message;
    return false;
}
