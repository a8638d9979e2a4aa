#ifndef PUBLISHER_H
#define PUBLISHER_H

#include "archivecontent.h"
#include "archiver.h"
#include "archivelisting.h"
#include "modsettings.h"
#include "patchbuilder.h"
#include "updatesite.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <limits>
#include <utility>

class QFile;
class QLockFile;

// Publishes version N of the mod into a site folder served as the updater's URL:
// the package goes where UpdateSite puts version N's package, N's own descriptor
// says it is current, and every older version V that should be offered it gets a
// descriptor pointing to N. Any other descriptor already offering N is rewritten
// too, so that none describes a package that is no longer there.
//
// The package must be a release of this mod: its settings.ini, at its top, names
// the mod, its URL and version N, and carries the key the next release is checked
// with. Each descriptor is signed for what its players hold: the key and ModName
// of their version's package, as the site has it.
//
// Each older version whose full package is at hand (its own on the site, or one
// given) also gets a patch beside N's package: only the files new or changed
// since that version, and the list of files to remove. Its players download that
// instead, while updaters that do not know patches still take the full package.
//
// Everything is checked, and every patch built and checked, before the first
// byte is written, so a refused call leaves the site as it was. Every file is
// written in full under a temporary name first and then renamed into place,
// packages and patches before the descriptors naming them; a publication cut
// short leaves a note that makes the next one of another version refuse until
// this one is run again and finishes. The site is locked for the whole run, and
// what a killed run left of its temporary files is removed by the next one.
class Publisher
{
public:
    Publisher(const QString &siteFolder, const QString &newVersion, const QString &packageFile);

    // The versions to offer the update to, each below the new one. Without a list: every
    // version folder already on the site below the new one.
    void setOlderVersions(const QStringList &versions);
    // The 7-Zip console program that checks and packs, and how long each of its runs may take;
    // a run over much data gets the time that data takes on top.
    void setArchiver(const QString &program, int timeoutMs);
    // Mods are scripts, textures and sounds: a package that unpacks to more than this many
    // times its own size is far more likely a zip bomb than a mod, and is refused.
    static constexpr qint64 maxUnpackRatio = 100;
    // Accepts such a package anyway, for content that truly compresses that well.
    void setAllowRatio(bool allow);
    // Signs every descriptor written with the private key in keyFile: the one whose public
    // half the players of the older versions hold.
    void setSigningKey(const QString &keyFile);
    // A key change: the package carries this key's public half, which signs N's own
    // descriptor and every later release; the older versions are still signed with the old key.
    void setNewSigningKey(const QString &keyFile);
    // The full packages of older versions to build patches from, by version, instead of
    // the site's own; each version must be one that N is offered to.
    void setBasePackages(const QMap<QString, QString> &packagesByVersion);
    // Patches only for this many of the versions N is offered to, the highest ones.
    void setPatchLimit(int versions);
    // The mod moves: the package's URL differs from the newest release's on the site and
    // must be exactly this one. Without it, such a package is refused.
    void setNewUrl(const QString &url);
    // Puts another package in place of a version already on the site; without it, that is refused.
    void setReplace(bool replace);
    // Files matching any of these globs are the player's own (configs, say): the list of files
    // marks them, and a repair never reports or replaces them. See isPlayerFile().
    void setPlayerFiles(const QStringList &globs);
    // "*" and "?" stay within a folder, "**" does not; a glob without "/" matches the file's name in
    // any folder. Letter case is ignored, as Windows ignores it.
    static bool matchesPlayerGlob(const QString &glob, const QString &path);
    // The release's note for its players, from a UTF-8 text file: every descriptor written carries it,
    // signed. At most UpdateSite::maxNotesLines lines and UpdateSite::maxNotesBytes bytes.
    void setNotesFile(const QString &file);
    // For tests of an interrupted publication: after this many files are in place,
    // stop at once, as a killed run would, leaving the rest undone.
    void setStopAfterFiles(int files);

    // Checks, then writes. On false, errorString() says why, and writtenFiles()
    // lists what was written before a failure (nothing when the call was refused).
    bool publish();

    QString errorString() const { return run.error; }
    QStringList writtenFiles() const { return run.written; }
    // Patches that no descriptor names any more, removed after the descriptors, and what a killed run left.
    QStringList removedFiles() const { return run.removed; }
    // One line per older version: what its players get, and why not a patch.
    QStringList offerLines() const { return run.offerLines; }
    // What the author must know: a new site, a move, a replacement, a key change.
    QStringList notes() const { return run.notes; }
    // What the author should put right, though nothing was refused for it: a key file others may
    // read on Windows, a settings.ini that is not UTF-8.
    QStringList warnings() const { return run.warnings; }

    // The package size as a person reads it, 1024-based: "512 B", "980 KB",
    // "12.4 MB", "1.5 GB", "2.0 TB". Bytes and KB are whole numbers, larger
    // units have one decimal; a value that would round to 1024 moves up a unit.
    static QString sizeText(qint64 bytes);

private:
    struct BuiltPatch
    {
        QString file; // in the work folder until it is moved into place
        QByteArray sha256;
        qint64 size = 0;
    };
    // A version the new one is offered to, and what its players hold.
    struct Offer
    {
        QString version;
        QString basePackage; // its full package, when at hand; empty otherwise
        ArchiveListing baseListing;
        ModSettings installed; // the settings.ini that package brings (Missing without one)
        bool patched = false;  // a patch is built for it
        QString whyNoPatch;
        QString keptAway; // why it is not offered N after all; empty when it is
        BuiltPatch patch;
    };
    // What one publication works out and does; made fresh for each, so nothing of an earlier
    // call, its error included, carries over.
    struct Run
    {
        int newVersion = 0;
        QStringList folders; // the site's version folders before anything is written, in version order
        QMap<QString, UpdateSite::Descriptor> descriptors; // the descriptors among them, by folder
        QVector<Offer> offers; // older versions, then other folders whose descriptor offers N
        ArchiveListing packageListing;
        ArchiveContent packageContent;
        ModSettings release;      // the settings.ini the new package brings
        QString newestVersion;    // the newest version with a package on the site, before this run
        ModSettings newest;       // what that package's settings.ini says
        bool samePackage = false; // N is on the site already with these very bytes
        QByteArray filesManifest; // the list of the package's files, as it goes on the site
        QByteArray encodedNotes;  // the note as descriptors carry it; empty without one
        QByteArray signingPublicKey;
        bool siteSigned = false;
        QStringList createdFolders;
        QVector<std::pair<QString, QString>> staged; // temporary file, target: written in full, not yet in place
        QStringList written;
        QStringList removed;
        QStringList offerLines;
        QStringList notes;
        QStringList warnings;
        bool stopped = false; // by setStopAfterFiles()
        QString error;        // why it failed
    };

    bool publishLocked();
    bool lockSite(QLockFile *lock);
    bool removeLeftovers();
    bool check();
    void readSite();
    bool checkNewVersion();
    bool checkSite();
    bool checkNotes();
    bool checkPending();
    bool checkOrder();
    bool collectOffers();
    bool checkPackage();
    bool checkRelease();
    bool checkUrl();
    bool checkSecrets();
    bool checkEarlierPackages();
    bool checkRepublication();
    bool alreadyPublished() const;
    bool checkKeyFiles();
    bool checkKeys();
    QString wrongKeyAdvice(const QByteArray &releaseKey) const;
    bool checkBases();
    bool checkTargets();
    // Builds the list of the package's files: what the content read found, where the zip keeps it.
    bool buildFilesManifest();
    bool checkReadable(const QString &file);
    // testData: also have 7za decompress everything, unless a later full read checks the data anyway.
    bool checkArchive(const QString &file, const QStringList &reservedNames, ArchiveListing *listing,
                      bool testData = true);
    bool listArchive(const QString &file, ArchiveListing *listing);
    // unpacked: false for a package only read, whose odd names a new release may be what repairs.
    bool checkSafe(const QString &file, const ArchiveListing &listing, const QStringList &reservedNames,
                   bool unpacked = true);
    bool checkEntries(const QString &file, const ArchiveListing &listing, const QStringList &reservedNames);
    bool checkWindowsNames(const QString &file, const ArchiveListing &listing);
    // The settings.ini at the top of a package; a package without one reads as Status::Missing.
    bool readSettings(const QString &file, const ArchiveListing &listing, ModSettings *settings);
    bool buildPatches(PatchBuilder *builder);
    bool checkPatch(const PatchBuilder::Patch &patch, const ArchiveContent &newContent);
    void describeOffers(qint64 packageSize);
    bool sign(const QString &keyFile, const QByteArray &message, QByteArray *signature);
    bool write();
    bool stagePackage(UpdateSite::Descriptor *descriptor);
    bool placePatch(const Offer &offer);
    // Signed with keyFile for players of the mod named modName; offer gives the patch, if any.
    bool stageDescriptor(const QString &version, const QString &modName, UpdateSite::Descriptor descriptor,
                         const Offer *offer, const QString &keyFile);
    // A file beside target under a leftover's name, to be renamed into place by placeStaged().
    bool openStaged(const QString &target, QFile *file);
    bool stageText(const QString &target, const QByteArray &content);
    bool renameStaged(int index);
    bool placeStaged(int index); // renamed, and counted as written

    void discardStaged();
    // A failure once the site is being written: says how to finish.
    bool interrupted();
    QString heldModName(const Offer &offer) const;
    // What the site's package of version brings in its settings.ini; Missing when unreadable.
    ModSettings packageSettings(const QString &version);
    bool writeVersionIndex();
    bool removeUnnamedPatches();
    bool placed(const QString &file);
    bool makeFolders(const QString &filePath);
    void removeCreatedFolders();
    QString sitePath(const QString &path) const;
    QString descriptorFile(const QString &version) const;
    QString packageFile(const QString &version) const;
    QString patchFile(const QString &version) const;
    QString versionsFolder() const;
    QStringList versionFolders() const;
    bool fail(const QString &message);

    QString site;
    QString newVersionText;
    QString package;
    QStringList requestedVersions;
    Archiver archiver;
    bool allowRatio = false;
    QString signingKey;
    QString newSigningKey;
    QMap<QString, QString> givenBases;
    int patchLimit = std::numeric_limits<int>::max();
    int stopAfterFiles = -1;
    QString newUrl;
    bool replace = false;
    QStringList playerGlobs;
    QString notesFile;

    Run run;
};

#endif // PUBLISHER_H
