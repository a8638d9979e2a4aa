#include "patchbuilder.h"

#include "archiver.h"
#include "filedelta.h"
#include "nativefilesystem.h"
#include "updatefiles.h"
#include "updatesite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QDateTime>

#include <filesystem>
#include <system_error>

namespace {

// What the patch's own entries (its manifest, its empty folders) are dated: any fixed time, so
// that the same packages always give the same patch, byte for byte, hash and signature alike.
const QDateTime entryTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);

// Hidden, so that a listing of the site's folder does not show it to a person as part of the site.
const QString workFolderTemplate = QStringLiteral(".updater-publish-XXXXXX");

// A delta only applies to the file as the older release had it: one a player or the mod changed
// costs the player the whole full package. Below this size the few bytes a delta saves are not worth that.
const qint64 minimumDeltaSize = 64 * 1024;

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

PatchBuilder::PatchBuilder(Archiver *tool, const QString &parentFolder)
    : archiver(tool)
    , parent(parentFolder)
    , workFolder(QDir(parentFolder).filePath(workFolderTemplate))
{
}

bool PatchBuilder::build(const QString &newVersion, const QString &newPackage, const ArchiveContent &newContent,
                         const QVector<Base> &bases)
{
    built.clear();
    error.clear();
    if (!workFolder.isValid())
        return fail(
            QStringLiteral("Cannot create a work folder in \"%1\": %2").arg(native(parent), workFolder.errorString()));
    for (const Base &base : bases)
        built.append(plan(newVersion, newContent, base));
    if (!unpack(newPackage, newContent))
        return false;
    for (int i = 0; i < built.size(); ++i) {
        if (!makeDeltas(&built[i], bases.at(i), newContent) || !pack(built.at(i), newContent))
            return false;
    }
    return true;
}

PatchBuilder::Patch PatchBuilder::plan(const QString &newVersion, const ArchiveContent &newContent,
                                       const Base &base) const
{
    Patch patch;
    patch.fromVersion = base.version;
    patch.file = workFolder.filePath(UpdateSite::patchFileName(base.version));
    patch.manifest.fromVersion = base.version;
    patch.manifest.toVersion = newVersion;

    const QMap<QString, ArchiveContent::File> &oldFiles = base.content.files();
    QSet<QString> keptPaths;
    for (auto it = newContent.files().cbegin(); it != newContent.files().cend(); ++it) {
        const auto old = oldFiles.constFind(it.key());
        if (old == oldFiles.cend() || old->sha256 != it->sha256)
            patch.paths.append(it.key());
        keptPaths.insert(it.key().toCaseFolded());
    }
    for (auto it = oldFiles.cbegin(); it != oldFiles.cend(); ++it) {
        // On Windows a path that only changed case names the new file: removing it would lose that.
        // A name the manifest cannot carry stays, as a player's own file would.
        if (!keptPaths.contains(it.key().toCaseFolded()) && PatchManifest::isModPath(it.key()))
            patch.manifest.removed.append({it.key(), it->sha256});
    }
    for (const QString &folder : newContent.emptyFolders()) {
        if (!base.content.folders().contains(folder))
            patch.emptyFolders.append(folder);
    }
    return patch;
}

bool PatchBuilder::unpack(const QString &newPackage, const ArchiveContent &newContent)
{
    QSet<QString> needed;
    for (const Patch &patch : std::as_const(built))
        needed.unite(QSet<QString>(patch.paths.cbegin(), patch.paths.cend()));
    return extract(newPackage, newContent, needed, filesFolder());
}

bool PatchBuilder::extract(const QString &package, const ArchiveContent &content, const QSet<QString> &paths,
                           const QString &folder)
{
    const QDir files(folder);
    if (!QDir().mkpath(files.path()))
        return fail(QStringLiteral("Cannot create the folder \"%1\".").arg(native(files.path())));
    if (paths.isEmpty())
        return true;
    QStringList entries;
    qint64 bytes = 0;
    for (const QString &path : paths) {
        const ArchiveContent::File file = content.files().value(path);
        entries.append(file.entry);
        bytes += file.size;
    }
    const QString listFile = workFolder.filePath(QStringLiteral("unpack.txt"));
    if (!writeList(listFile, entries))
        return false;

    // -spd: names are names, not wildcards. -aoa: a name stored twice ends as its later entry
    // left it, as in the mod folder.
    Archiver::Run run;
    if (!archiver->read({QStringLiteral("x"), QStringLiteral("-spd"), QStringLiteral("-scsUTF-8"),
                         QStringLiteral("-aoa"), QStringLiteral("-bso0"), QStringLiteral("-bsp0"),
                         QStringLiteral("-o") + files.path(), QStringLiteral("-i@") + listFile, QStringLiteral("--"),
                         package},
                        bytes, &run))
        return fail(archiver->errorString());
    if (!run.clean)
        return fail(QStringLiteral("Cannot unpack the files the patches need from \"%1\": %2 failed%3")
                        .arg(native(package), archiver->program(), run.ending()));

    // Where this system's archiver keeps a backslash as part of a name, the file moves into the
    // folder it names, so that every patch stores "/" paths.
    for (const QString &path : paths) {
        const QString target = files.filePath(path);
        if (QFileInfo(target).isFile())
            continue;
        QFile unpacked(files.filePath(content.files().value(path).entry));
        if (!QDir().mkpath(QFileInfo(target).path()) || !unpacked.rename(target))
            return fail(QStringLiteral("The archiver did not unpack \"%1\" from \"%2\" as expected: %3")
                            .arg(path, native(package), unpacked.errorString()));
    }
    return true;
}

bool PatchBuilder::makeDeltas(Patch *patch, const Base &base, const ArchiveContent &newContent)
{
    const QMap<QString, ArchiveContent::File> &oldFiles = base.content.files();
    QSet<QString> changed;
    for (const QString &path : std::as_const(patch->paths)) {
        if (oldFiles.contains(path) && newContent.files().value(path).size >= minimumDeltaSize)
            changed.insert(path);
    }
    // Each patch's deltas replace the previous one's, as its manifest does.
    QDir deltas(QDir(filesFolder()).filePath(UpdateFiles::patchDeltas));
    if (!deltas.removeRecursively() || !QDir().mkpath(deltas.path()))
        return fail(QStringLiteral("Cannot create the folder \"%1\".").arg(native(deltas.path())));
    if (changed.isEmpty())
        return true;
    const QString baseFolder = workFolder.filePath(QStringLiteral("base"));
    if (!QDir(baseFolder).removeRecursively() || !extract(base.package, base.content, changed, baseFolder))
        return false;

    const QDir files(filesFolder());
    QStringList whole;
    for (const QString &path : std::as_const(patch->paths)) {
        if (!changed.contains(path)) {
            whole.append(path);
            continue;
        }
        const QString name = UpdateFiles::patchDeltas + QLatin1Char('/')
                             + QString::number(patch->manifest.deltas.size() + 1);
        const QString deltaFile = files.filePath(name);
        FileDelta delta;
        if (!delta.create(QDir(baseFolder).filePath(path), files.filePath(path), deltaFile))
            return fail(QStringLiteral("Cannot make the delta of \"%1\" for version %2: %3")
                            .arg(path, base.version, delta.errorString()));
        const ArchiveContent::File &target = newContent.files().value(path);
        if (delta.resultSha256() != target.sha256)
            return fail(QStringLiteral("The archiver did not unpack \"%1\" as the new package holds it.").arg(path));
        // Against the file's own size: the delta is already compressed, and so is most of what a mod ships.
        if (QFileInfo(deltaFile).size() >= target.size) {
            QFile::remove(deltaFile);
            whole.append(path);
            continue;
        }
        QFile dated(deltaFile);
        if (!dated.open(QIODevice::ReadWrite) || !dated.setFileTime(entryTime, QFileDevice::FileModificationTime))
            return fail(QStringLiteral("Cannot date \"%1\": %2").arg(native(deltaFile), dated.errorString()));
        patch->manifest.deltas.append({path, name, oldFiles.value(path).sha256, target.sha256, target.size});
    }
    patch->paths = whole;
    QDir(baseFolder).removeRecursively();
    return true;
}

bool PatchBuilder::pack(const Patch &patch, const ArchiveContent &newContent)
{
    const QDir files(filesFolder());
    // Beside the unpacked files, where none of them can be: the package may not bring that name.
    QFile manifest(files.filePath(UpdateFiles::patchManifest));
    const QByteArray json = patch.manifest.toJson();
    // Flushed first: a write after setting the date would date it anew.
    if (!manifest.open(QIODevice::WriteOnly | QIODevice::Truncate) || manifest.write(json) != json.size()
        || !manifest.flush() || !manifest.setFileTime(entryTime, QFileDevice::FileModificationTime))
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(manifest.fileName()), manifest.errorString()));
    manifest.close();
    std::error_code failure;
    const auto folderTime = std::filesystem::last_write_time(NativeFileSystem::path(manifest.fileName()), failure);
    for (const QString &folder : patch.emptyFolders) {
        if (!files.mkpath(folder))
            return fail(QStringLiteral("Cannot create the folder \"%1\".").arg(native(files.filePath(folder))));
        // Best effort: a folder's date is only what the patch stores for it.
        if (!failure)
            std::filesystem::last_write_time(NativeFileSystem::path(files.filePath(folder)), folderTime, failure);
    }

    qint64 bytes = json.size();
    for (const QString &path : patch.paths)
        bytes += newContent.files().value(path).size;
    QStringList deltaNames;
    for (const PatchManifest::Delta &delta : patch.manifest.deltas) {
        deltaNames.append(delta.name);
        bytes += QFileInfo(files.filePath(delta.name)).size();
    }
    // Files, the manifest and empty folders only: a folder named here would bring all that is in it.
    const QString listFile = workFolder.filePath(QStringLiteral("pack.txt"));
    if (!writeList(listFile, patch.paths + deltaNames + QStringList{UpdateFiles::patchManifest} + patch.emptyFolders))
        return false;

    Archiver::Run run;
    if (!archiver->write({QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mcu=on"),
                          QStringLiteral("-spd"), QStringLiteral("-scsUTF-8"), QStringLiteral("-bso0"),
                          QStringLiteral("-bsp0"), QStringLiteral("-i@") + listFile, QStringLiteral("--"), patch.file},
                         files.path(), bytes, &run))
        return fail(archiver->errorString());
    if (!run.clean)
        return fail(QStringLiteral("Cannot pack the patch for version %1 into \"%2\": %3 failed%4")
                        .arg(patch.fromVersion, native(patch.file), archiver->program(), run.ending()));
    return true;
}

bool PatchBuilder::writeList(const QString &listFile, const QStringList &names)
{
    // Quoted, so that spaces at either end stay part of a name.
    QByteArray text;
    for (const QString &name : names)
        text += '"' + name.toUtf8() + "\"\n";
    QFile file(listFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(listFile), file.errorString()));
    return true;
}

QString PatchBuilder::filesFolder() const
{
    return workFolder.filePath(QStringLiteral("files"));
}

bool PatchBuilder::fail(const QString &message)
{
    error = message;
    return false;
}
