/*
 * Joins two separate readings of one package, the zip's own directory and the content read
 * beforehand, into a single JSON list. build() indexes the directory by unpacked path, digests the
 * package as a whole, then walks the content and looks each path up in that index, stopping at the
 * first disagreement. The JSON and the digest are members that the getters hand out, and they
 * count only once build() has returned true.
 */
#include "packagefilelist.h"

#include "archivecontent.h"
#include "archivelisting.h"
#include "filemanifest.h"
#include "playermarks.h"
#include "sha256.h"
#include "zipdirectory.h"

#include <QDir>
#include <QFile>
#include <QMap>

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

bool PackageFileList::build(const QString &package, const QString &version, const ArchiveContent &content,
                            const PlayerMarks &playerMarks)
{
    ZipDirectory directory;
    if (!directory.read(package))
        return fail(QStringLiteral("Cannot read the zip directory of the package \"%1\": %2.")
                        .arg(native(package), directory.errorString()));
    // A path stored twice holds what the later entry brings, as unpacking leaves it.
    QMap<QString, const ZipDirectory::Entry *> entries;
    // QMap::insert() replaces the value of an equal key, so walking the entries in directory order
    // leaves the last one in the index.
    for (const ZipDirectory::Entry &entry : directory.entries())
        entries.insert(ArchiveListing::unpackedPath(entry.name), &entry);
    FileManifest manifest;
    manifest.version = version;
    manifest.playerGlobs = playerMarks.globs();
    QFile file(package);
    Sha256 hash;
    if (!file.open(QIODevice::ReadOnly) || !hash.addFile(&file))
        return fail(QStringLiteral("Cannot read the package \"%1\": %2").arg(native(package), file.errorString()));
    manifest.packageSha256 = hash.hexResult();
    manifest.packageSize = file.size();
    sha256 = manifest.packageSha256;
    // The content drives the walk: a file missing from the directory fails the build, while an
    // entry found in the directory alone is passed over without an error.
    for (auto packed = content.files().cbegin(); packed != content.files().cend(); ++packed) {
        const ZipDirectory::Entry *entry = entries.value(packed.key());
        // The range a player fetches must hold this very data.
        if (!entry || entry->crc != packed->crc || entry->size != packed->size)
            return fail(QStringLiteral("The package \"%1\" is damaged: its zip directory does not describe \"%2\" "
                                       "as 7za reads it.")
                            .arg(native(package), packed.key()));
        FileManifest::File listed;
        listed.path = packed.key();
        listed.size = packed->size;
        listed.sha256 = packed->sha256;
        listed.playerFile = playerMarks.isPlayerFile(listed.path);
        listed.offset = entry->localOffset;
        listed.dataOffset = entry->dataOffset;
        listed.compressedSize = entry->compressedSize;
        listed.method = entry->method;
        manifest.files.append(listed);
    }
    manifestJson = manifest.toJson();
    // Updaters refuse a list beyond these bounds, and could then never check nor repair the mod.
    QString beyond;
    // The bounds are tested on the finished JSON, the very bytes json() returns, and beyond comes
    // back with the wording for the message.
    if (!FileManifest::withinBounds(manifestJson, &beyond))
        return fail(QStringLiteral("The package \"%1\" holds more files than players' updaters take in a list of "
                                   "files: the list would be %2.")
                        .arg(native(package), beyond));
    return true;
}

bool PackageFileList::fail(const QString &message)
{
    error = message;
    return false;
}
