/*
 * Keeps a release from overwriting the player's files and records which copies of them it brought.
 * forInstall() picks the files from the release's list or, without one, from the record. Before
 * the switch, stage() takes their copies out of the staging folder or renames them, and returns
 * the digests that record() is to write after it. The next install reads these back through
 * recorded() as the installed digests, provided it asks for the same version string.
 */
#include "playerfiles.h"

#include "patchmanifest.h"
#include "sha256.h"
#include "updatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

// SHA-256 of a file's content; empty when it cannot be read.
QByteArray digestOf(const QString &path)
{
    QFile file(path);
    Sha256 hash;
    if (!file.open(QIODevice::ReadOnly) || !hash.addFile(&file))
        return QByteArray();
    return hash.hexResult();
}

} // namespace

PlayerFiles PlayerFiles::forInstall(const QString &modFolder, const QString &installedVersion,
                                    const FileManifest *releaseList)
{
    const QHash<QString, QByteArray> installed = recorded(modFolder, installedVersion);
    PlayerFiles player;
    if (releaseList) {
        // The release decides: a file it no longer marks is its own again.
        // Installed again, as a repair through the full package does, the release's copy is the installed one.
        const bool reinstall = releaseList->version == installedVersion;
        // With reinstall set, both digests are equal, so a staged copy that matches the list puts
        // no NAME.new beside a config the player changed. A file the record lacks gets an empty
        // installed digest.
        for (const FileManifest::File &file : releaseList->files) {
            if (file.playerFile)
                player.files.append({file.path, file.sha256, reinstall ? file.sha256 : installed.value(file.path)});
        }
        return player;
    }
    // The release's digest is unknown here: stage() reads it from the staged file, or falls back
    // to the installed one.
    for (auto it = installed.cbegin(); it != installed.cend(); ++it)
        player.files.append({it.key(), QByteArray(), it.value()});
    return player;
}

bool PlayerFiles::remember(const QString &modFolder, const FileManifest &installedList)
{
    QHash<QString, QByteArray> copies;
    for (const FileManifest::File &file : installedList.files) {
        if (file.playerFile)
            copies.insert(file.path, file.sha256);
    }
    // A list that marks no player's files leaves copies empty, which makes record() delete the
    // older record.
    return record(modFolder, installedList.version, copies);
}

PlayerFiles::Staged PlayerFiles::stage(const QString &modFolder) const
{
    Staged staged;
    const QDir mod(modFolder);
    const QDir staging(mod.filePath(UpdateFiles::staging));
    for (const File &file : files) {
        const QString stagedPath = staging.filePath(file.path);
        const QFileInfo stagedInfo(stagedPath);
        const bool brought = stagedInfo.isFile() && !stagedInfo.isSymLink();
        // A patch brings only what changed: the release's copy is then the one the installed release had.
        QByteArray releaseCopy = brought ? digestOf(stagedPath) : QByteArray();
        if (releaseCopy.isEmpty())
            releaseCopy = !file.releaseCopy.isEmpty() ? file.releaseCopy : file.installed;
        // Recorded even when the package brings no copy. Otherwise a patch that leaves a config
        // alone would drop it from the record, and a later install without a list would no longer
        // know it as the player's.
        if (!releaseCopy.isEmpty())
            staged.copies.insert(file.path, releaseCopy);
        const QFileInfo own(mod.filePath(file.path));
        // exists() is false for a link whose target is gone, so isSymLink() is asked too: such a
        // link counts as the player's and stays.
        if (!brought || (!own.exists() && !own.isSymLink()))
            continue; // nothing of the release to keep out, or nothing of the player's to keep
        // Say the installed release brought A and the player's file is now B: a release with C
        // goes beside it, one with A again is dropped. Had the player's file been C already, it
        // would be dropped too.
        const bool another = own.isFile() && releaseCopy != file.installed && releaseCopy != digestOf(own.filePath());
        const QString beside = staging.filePath(besideName(file.path));
        // rename() does not overwrite, so a staged file already under the NAME.new name goes
        // first. If either step fails, the staged copy is removed instead, and the player's file
        // merely gets nothing beside it.
        if (another && (!QFileInfo::exists(beside) || QFile::remove(beside)) && QFile::rename(stagedPath, beside))
            staged.beside.append(file.path);
        else
            QFile::remove(stagedPath);
    }
    return staged;
}

bool PlayerFiles::record(const QString &modFolder, const QString &version, const QHash<QString, QByteArray> &copies)
{
    const QString path = QDir(modFolder).filePath(UpdateFiles::playerFilesRecord);
    if (copies.isEmpty())
        return !QFileInfo::exists(path) || QFile::remove(path);
    QJsonArray list;
    for (auto it = copies.cbegin(); it != copies.cend(); ++it)
        list.append(QJsonObject{{QStringLiteral("path"), it.key()},
                                {QStringLiteral("sha256"), QString::fromLatin1(it.value())}});
    const QByteArray json =
        QJsonDocument(QJsonObject{{QStringLiteral("version"), version}, {QStringLiteral("files"), list}}).toJson();
    // The old record stays whole until commit() replaces it, so a failed write loses nothing.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(json) == json.size() && file.commit();
}

QHash<QString, QByteArray> PlayerFiles::recorded(const QString &modFolder, const QString &version)
{
    QHash<QString, QByteArray> copies;
    QFile file(QDir(modFolder).filePath(UpdateFiles::playerFilesRecord));
    if (!file.open(QIODevice::ReadOnly))
        return copies;
    // One byte past the limit is enough to show that the record is too large, without reading all
    // of it.
    const QByteArray json = file.read(FileManifest::maxBytes + 1);
    QString tooLarge;
    if (!FileManifest::withinBounds(json, &tooLarge))
        return copies;
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    if (root.value(QStringLiteral("version")).toString() != version)
        return copies;
    for (const QJsonValue &value : root.value(QStringLiteral("files")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(QStringLiteral("path")).toString();
        const QByteArray sha256 = entry.value(QStringLiteral("sha256")).toString().toLatin1();
        // Written under these paths: only files of the mod, and never settings.ini, which is the release's.
        if (PatchManifest::isModPath(path) && Sha256::isHexDigest(sha256)
            && path.compare(UpdateFiles::settings, Qt::CaseInsensitive) != 0)
            copies.insert(path, sha256);
    }
    return copies;
}
