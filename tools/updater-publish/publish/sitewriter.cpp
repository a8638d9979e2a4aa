#include "sitewriter.h"

#include "nativefilesystem.h"
#include "publicationstop.h"
#include "releasenoteshistory.h"
#include "sha256.h"
#include "signingpolicy.h"
#include "sizetext.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

#include <functional>
#include <system_error>

namespace {

// Packages can be large; they pass through memory a slice at a time.
const qint64 copyChunk = 64 * 1024;

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Feeds the file to take a slice at a time; false, with the reason, when it cannot be read.
bool readInSlices(const QString &path, const std::function<bool(const char *data, qint64 size)> &take, QString *reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = file.errorString();
        return false;
    }
    QByteArray chunk(int(copyChunk), Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), copyChunk);
        if (got < 0) {
            *reason = file.errorString();
            return false;
        }
        if (got == 0)
            return true;
        if (!take(chunk.constData(), got))
            return false;
    }
}

} // namespace

SiteWriter::SiteWriter(const SiteFolder &siteFolder, SigningPolicy *signingPolicy)
    : site(siteFolder)
    , signing(signingPolicy)
{
}

bool SiteWriter::removeLeftovers()
{
    // Only names with the tool's own prefix go, in "update/" and the version folders.
    const QDir updateFolder(site.versionsFolder());
    QStringList folders{updateFolder.path()};
    for (const QString &name : updateFolder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!UpdateSite::isPublishingLeftover(name))
            folders.append(updateFolder.filePath(name));
    }
    for (const QString &folder : std::as_const(folders)) {
        const QDir dir(folder);
        for (const QFileInfo &entry :
             dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            if (!UpdateSite::isPublishingLeftover(entry.fileName()))
                continue;
            const bool isRemoved = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                       : QFile::remove(entry.filePath());
            if (!isRemoved)
                return fail(QStringLiteral("Cannot remove \"%1\", left by a publication that was killed.")
                                .arg(native(entry.filePath())));
            removed.append(entry.filePath());
        }
    }
    return true;
}

bool SiteWriter::write(const Release &release, const QVector<Offer> &offers)
{
    // Everything is written in full under temporary names first: a run stopped now leaves the
    // site as it was, and what a killed one leaves is removed by the next.
    UpdateSite::Descriptor descriptor;
    descriptor.newVersion = release.version;
    // One time for every descriptor of the publication: a player's updater names an answer
    // older than the one that led to the installed version as stale.
    descriptor.published = UpdateSite::Descriptor::publicationTimeText(QDateTime::currentDateTimeUtc());
    descriptor.notes = release.notes;
    if (!stagePackage(release, &descriptor))
        return false;
    // Beside the package, before any descriptor names it.
    if (!stageChangedText(site.path(UpdateSite::filesManifestPath(release.version)), release.filesManifest))
        return false;
    for (const Offer &offer : offers) {
        // Its players skip the releases after their version: their notes come with this one's.
        UpdateSite::Descriptor offered = descriptor;
        offered.earlierNotes = UpdateSite::Descriptor::encodeEarlierNotes(
            ReleaseNotesHistory::after(release.earlierNotes, offer.version));
        if (!stageDescriptor(offer.version, offer.modName, offered, &offer, signing->currentKey()))
            return false;
    }
    // Up-to-date players learn there is nothing newer; after a key change they hold the new key.
    const QString ownKey = signing->ownKey();
    // Only N's own players check their files against N's list: the others are offered N.
    descriptor.files = UpdateSite::filesManifestName;
    descriptor.filesSize = release.filesManifest.size();
    Sha256 filesHash;
    filesHash.addData(release.filesManifest.constData(), release.filesManifest.size());
    descriptor.filesSha256 = filesHash.hexResult();
    if (!signing->sign(ownKey, descriptor.filesSignedMessage(release.modName), &descriptor.filesSignature))
        return fail(signing->errorString());
    if (!stageDescriptor(release.version, release.modName, descriptor, nullptr, ownKey))
        return false;

    // The note goes first and leaves last: until then the site may describe files that are being
    // replaced, and running the same publication again finishes it.
    const QString pending = site.path(UpdateSite::pendingPublicationPath());
    if (!stageText(pending, "version=" + release.version.toUtf8() + "\n"))
        return false;
    const int note = staged.size() - 1;
    if (!renameStaged(note))
        return false;

    // Then each file goes into place by one rename: the package and patches first, since a
    // descriptor must never name bytes that are not there yet.
    const int firstText = release.packageInPlace ? 0 : 1;
    if (!release.packageInPlace && !placeStaged(0))
        return interrupted();
    for (const Offer &offer : offers) {
        if (offer.patched && !offer.patch.inPlace && !placePatch(release.version, offer))
            return interrupted();
    }
    for (int i = firstText; i < note; ++i) {
        if (!placeStaged(i))
            return interrupted();
    }
    if (!writeVersionIndex() || !removeUnnamedPatches())
        return interrupted();
    QFile noteFile(pending);
    if (!noteFile.remove())
        return fail(QStringLiteral("Cannot remove \"%1\": %2").arg(native(pending), noteFile.errorString()));
    return true;
}

bool SiteWriter::interrupted()
{
    if (!stopped)
        error += QStringLiteral(" The publication is incomplete: run the same command again to finish it.");
    return false;
}

bool SiteWriter::stagePackage(const Release &release, UpdateSite::Descriptor *descriptor)
{
    // The same bytes again stay as they are, so that an upload need not send them again; they are
    // still read, since the descriptor states what the site holds.
    const bool inPlace = release.packageInPlace;
    const QString source = inPlace ? site.packageFile(release.version) : release.package;
    QFile copy;
    if (!inPlace && !openStaged(site.packageFile(release.version), &copy))
        return false;
    Sha256 hash;
    qint64 total = 0;
    QString reason;
    const bool copied = readInSlices(
        source,
        [&](const char *data, qint64 size) {
            hash.addData(data, size);
            total += size;
            return inPlace || copy.write(data, size) == size;
        },
        &reason);
    if (!copied) {
        if (!reason.isEmpty())
            return fail(QStringLiteral("Cannot read the package \"%1\": %2").arg(native(source), reason));
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(copy.fileName()), copy.errorString()));
    }
    if (!inPlace && !copy.flush())
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(copy.fileName()), copy.errorString()));

    // The hash and size describe the bytes about to be on the site, the ones the updater will check.
    descriptor->sha256 = hash.hexResult();
    descriptor->packageSize = total;
    descriptor->size = SizeText::of(total);
    return true;
}

bool SiteWriter::openStaged(const QString &target, QFile *file)
{
    if (!makeFolders(target))
        return false;
    QTemporaryFile temporary(
        QFileInfo(target).absoluteDir().filePath(UpdateSite::publishingLeftoverPrefix + QStringLiteral("XXXXXX")));
    temporary.setAutoRemove(false);
    if (!temporary.open())
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(target), temporary.errorString()));
    const QString name = temporary.fileName();
    temporary.close();
    staged.append({name, target});
    // Temporary files are the owner's alone; a web server must read what it serves.
    file->setFileName(name);
    if (!file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                              | QFileDevice::ReadOther)
        || !file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(name), file->errorString()));
    return true;
}

bool SiteWriter::stageText(const QString &target, const QByteArray &content)
{
    QFile file;
    if (!openStaged(target, &file))
        return false;
    if (file.write(content) != content.size() || !file.flush())
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(file.fileName()), file.errorString()));
    return true;
}

bool SiteWriter::stageChangedText(const QString &target, const QByteArray &content)
{
    QFile placed(target);
    if (placed.open(QIODevice::ReadOnly) && placed.size() == content.size() && placed.readAll() == content)
        return true;
    return stageText(target, content);
}

bool SiteWriter::renameStaged(int index)
{
    auto &[temporary, target] = staged[index];
    if (const std::error_code failure = NativeFileSystem::renameOver(temporary, target))
        return fail(QStringLiteral("Cannot move \"%1\" into place: %2")
                        .arg(native(target), NativeFileSystem::errorText(failure)));
    temporary.clear();
    return true;
}

bool SiteWriter::placeStaged(int index)
{
    return renameStaged(index) && placed(staged.at(index).second);
}

void SiteWriter::discardStaged()
{
    for (const auto &[temporary, target] : std::as_const(staged)) {
        if (!temporary.isEmpty())
            QFile::remove(temporary);
    }
    staged.clear();
}

bool SiteWriter::placePatch(const QString &newVersion, const Offer &offer)
{
    const QString target = site.patchFile(newVersion, offer.version);
    if (!makeFolders(target))
        return false;
    // Renaming replaces an earlier patch in one step, as for the package.
    if (const std::error_code failure = NativeFileSystem::renameOver(offer.patch.file, target))
        return fail(QStringLiteral("Cannot move the patch into place as \"%1\": %2")
                        .arg(native(target), NativeFileSystem::errorText(failure)));
    return placed(target);
}

bool SiteWriter::stageDescriptor(const QString &version, const QString &modName, UpdateSite::Descriptor descriptor,
                                 const Offer *offer, const QString &keyFile)
{
    if (offer && offer->patched) {
        // What this version's player downloads is the patch: Size tells its size.
        descriptor.patch = UpdateSite::patchFileName(version);
        descriptor.patchSize = offer->patch.size;
        descriptor.patchSha256 = offer->patch.sha256;
        descriptor.size = SizeText::of(offer->patch.size);
        if (!signing->sign(keyFile, descriptor.patchSignedMessage(modName, version), &descriptor.patchSignature))
            return fail(signing->errorString());
    }
    if (!signing->sign(keyFile, descriptor.signedMessage(modName), &descriptor.signature)
        || !signing->sign(keyFile, descriptor.publishedSignedMessage(modName), &descriptor.publishedSignature)
        || (!descriptor.notes.isEmpty()
            && !signing->sign(keyFile, descriptor.notesSignedMessage(modName), &descriptor.notesSignature))
        || (!descriptor.earlierNotes.isEmpty()
            && !signing->sign(keyFile, descriptor.earlierNotesSignedMessage(modName, version),
                              &descriptor.earlierNotesSignature)))
        return fail(signing->errorString());
    // The name the signatures are made for: a player whose ModName differs is told so, rather than of a forgery.
    if (!descriptor.signature.isEmpty())
        descriptor.modName = modName;
    // The whole file is replaced: keys left from an earlier publication must not survive.
    return stageText(site.descriptorFile(version), descriptor.toIni());
}

bool SiteWriter::writeVersionIndex()
{
    QByteArray index;
    for (const QString &version : UpdateSite::describedVersions(site.root()))
        index += version.toUtf8() + '\n';
    const QString target = site.path(UpdateSite::versionIndexPath());
    const int before = staged.size();
    if (!stageChangedText(target, index))
        return false;
    return staged.size() == before || placeStaged(staged.size() - 1);
}

bool SiteWriter::removeUnnamedPatches()
{
    // Patches that no descriptor on the site names any more: no player fetches them.
    QSet<QString> named;
    for (const QString &version : UpdateSite::describedVersions(site.root())) {
        const UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(site.descriptorFile(version));
        if (descriptor.mentionsPatch())
            named.insert(QDir::cleanPath(site.path(UpdateSite::patchPath(descriptor.newVersion, descriptor.patch))));
    }
    for (const QString &folderName : site.versionFolders()) {
        const QDir folder(QDir(site.versionsFolder()).filePath(folderName));
        for (const QString &name : folder.entryList({UpdateSite::patchFileName(QStringLiteral("*"))}, QDir::Files)) {
            const QString path = QDir::cleanPath(folder.filePath(name));
            if (named.contains(path))
                continue;
            QFile stale(path);
            if (!stale.remove())
                return fail(
                    QStringLiteral("Cannot remove the old patch \"%1\": %2").arg(native(path), stale.errorString()));
            removed.append(path);
        }
    }
    return true;
}

bool SiteWriter::placed(const QString &file)
{
    written.append(file);
    const int allowed = PublicationStop::filesAllowed();
    if (allowed < 0 || written.size() < allowed)
        return true;
    stopped = true;
    return fail(QStringLiteral("Stopped after %1 files, as asked.").arg(allowed));
}

bool SiteWriter::makeFolders(const QString &filePath)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    if (QFileInfo(folder).isDir())
        return true;
    if (!makeFolders(folder))
        return false;
    if (!QDir().mkdir(folder))
        return fail(QStringLiteral("Cannot create the folder \"%1\".").arg(native(folder)));
    createdFolders.append(folder);
    return true;
}

void SiteWriter::removeCreatedFolders()
{
    // Only empty ones go: a folder that received a file keeps it.
    for (int i = createdFolders.size() - 1; i >= 0; --i)
        QDir().rmdir(createdFolders.at(i));
    createdFolders.clear();
}

bool SiteWriter::fail(const QString &message)
{
    error = message;
    return false;
}
