#ifndef UPDATEFILES_H
#define UPDATEFILES_H

#include <QString>
#include <QStringList>

// The file names that the updater, its working folder and the update site
// share: the publishing tool must write what the updater fetches.
namespace UpdateFiles {

inline const QString settings = QStringLiteral("settings.ini");
inline const QString descriptor = QStringLiteral("version.ini");
inline const QString package = QStringLiteral("update.zip");

// A package download that stopped part-way, and what the server said about
// that file (its version, ETag or Last-Modified), so the next one can resume.
inline const QString partialPackage = QStringLiteral("update.zip.part");
inline const QString partialPackageInfo = QStringLiteral("update.zip.part.ini");

// Where an install unpacks the package, keeps the files it replaces, and notes
// what it is doing, so that an interrupted install can be finished or undone.
inline const QString staging = QStringLiteral("update.staging");
inline const QString backup = QStringLiteral("update.backup");
inline const QString journal = QStringLiteral("update.journal");
// An installed package's name while its data is deleted in the background.
inline const QString discardedPackage = QStringLiteral("update.zip.old");
// Held by the one updater window working in the folder, for the window's whole life.
inline const QString folderLock = QStringLiteral("update.lock");
// Inside a patch package: what the patch removes. Read by the install, never unpacked into the mod.
inline const QString patchManifest = QStringLiteral("update.patch.json");
// Inside a patch package: the folder of its binary deltas, named by its manifest. Read by the install,
// never unpacked into the mod.
inline const QString patchDeltas = QStringLiteral("update.deltas");
// The version the updater installed and when the descriptor that offered it was published.
inline const QString installedRelease = QStringLiteral("update.installed.ini");
// Holds the updater's temporary files while a body is saved: everything in it is the updater's own,
// so what a killed run left there goes at the next start, and nothing of a release or a player's does.
inline const QString workFolder = QStringLiteral("update.work");
// The installed version's list of files, as the site gave it, while a repair is offered.
inline const QString filesManifest = QStringLiteral("update.files.json");
// Each installed file's size, time and SHA-256 when last checked, so an unchanged one is not read again.
inline const QString checkCache = QStringLiteral("update.check.cache");
// The repaired files a repair download fetched and checked, until the install switches them in.
inline const QString repair = QStringLiteral("update.repair");
// Inside repair: those files at their paths in the mod, as the switch moves them in.
inline const QString repairedFiles = repair + QStringLiteral("/files");
// The offered version's own descriptor and list of files while they are fetched: the list says
// which of its files are the player's.
inline const QString offeredDescriptor = QStringLiteral("update.offered.ini");
inline const QString offeredFilesManifest = QStringLiteral("update.offered.json");
// The installed release's player files and the SHA-256 of the copy it brought of each: the next
// release no longer lists them, and its install must tell whether its copy is another.
inline const QString playerFilesRecord = QStringLiteral("update.player.json");

// Top-level names a package must not bring: the updater's own working files.
inline QStringList reservedNames()
{
    return {descriptor,  package,           partialPackage,       partialPackageInfo, staging,
            backup,      journal,           discardedPackage,     folderLock,         patchManifest,
            patchDeltas, workFolder,        installedRelease,     filesManifest,      checkCache,
            repair,      offeredDescriptor, offeredFilesManifest, playerFilesRecord};
}

} // namespace UpdateFiles

#endif // UPDATEFILES_H
