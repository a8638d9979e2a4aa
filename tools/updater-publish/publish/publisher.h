#ifndef PUBLISHER_H
#define PUBLISHER_H

#include "archivecontent.h"
#include "archiver.h"
#include "archivelisting.h"
#include "modsettings.h"
#include "packageinspection.h"
#include "patchbuilder.h"
#include "playermarks.h"
#include "signingpolicy.h"
#include "sitefolder.h"
#include "sitewriter.h"
#include "updatesite.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <limits>

class SiteLock;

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
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    // The versions to offer the update to, each below the new one. Without a list: every
    // version folder already on the site below the new one.
    void setOlderVersions(const QStringList &versions);
    // The 7-Zip console program that checks and packs, and how long each of its runs may take;
    // a run over much data gets the time that data takes on top.
    void setArchiver(const QString &program, int timeoutMs);
    // Accepts a package that unpacks to more than PackageInspection::maxUnpackRatio times its
    // size, for content that truly compresses that well.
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
    // marks them, and a repair never reports or replaces them. See PlayerMarks::matches(). The globs
    // in force on the newest release are kept besides. A glob that takes the mod's settings.ini, or
    // matches no file of the package, is refused.
    void setPlayerFiles(const QStringList &globs);
    // Globs in force on the newest release that no longer mark anything as the player's.
    void setNoPlayerFiles(const QStringList &globs);
    // The release's note for its players, from a UTF-8 text file: every descriptor written carries it,
    // signed. At most UpdateSite::maxNotesLines lines and UpdateSite::maxNotesBytes bytes.
    void setNotesFile(const QString &file);

    // Checks, then writes. On false, errorString() says why, and writtenFiles()
    // lists what was written before a failure (nothing when the call was refused).
    bool publish();

    QString errorString() const { return run.error; }
    QStringList writtenFiles() const { return writer.writtenFiles(); }
    // Patches that no descriptor names any more, removed after the descriptors, and what a killed run left.
    QStringList removedFiles() const { return writer.removedFiles(); }
    // One line per older version: what its players get, and why not a patch.
    QStringList offerLines() const { return run.offerLines; }
    // What the author must know: a new site, a move, a replacement, a key change.
    QStringList notes() const { return run.notes; }
    // What the author should put right, though nothing was refused for it: a key file others may
    // read on Windows, a settings.ini that is not UTF-8.
    QStringList warnings() const { return run.warnings; }

private:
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
        SiteWriter::Patch patch;
    };
    // What one publication works out; made fresh for each, so nothing of an earlier call, its
    // error included, carries over.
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
        QByteArray packageSha256; // its SHA-256, as the list states it
        QByteArray encodedNotes;  // the note as descriptors carry it; empty without one
        bool siteSigned = false;
        QStringList offerLines;
        QStringList notes;
        QStringList warnings;
        QString error; // why it failed
    };

    bool publishLocked();
    bool lockSite(SiteLock *lock);
    bool check();
    void readSite();
    bool checkNewVersion();
    bool checkSite();
    // The globs given and kept, against the package's files.
    bool checkPlayerFiles();
    bool checkNotes();
    bool checkPending();
    bool checkOrder();
    bool collectOffers();
    bool checkPackage();
    bool checkRelease();
    bool checkUrl();
    bool checkEarlierPackages();
    bool checkRepublication();
    bool alreadyPublished() const;
    bool checkKeys();
    bool checkBases();
    bool checkTargets();
    // Builds the list of the package's files: what the content read found, where the zip keeps it.
    bool buildFilesManifest();
    // The same package again: each patch the site holds, as the offer's descriptor states it, stays.
    void keepPlacedPatches();
    bool buildPatches(PatchBuilder *builder);
    bool checkPatch(const PatchBuilder::Patch &patch, const ArchiveContent &newContent);
    void describeOffers(qint64 packageSize);
    bool write();
    QString heldModName(const Offer &offer) const;
    // What the site's package of version brings in its settings.ini; Missing when unreadable.
    ModSettings packageSettings(const QString &version);
    bool fail(const QString &message);

    SiteFolder site;
    QString newVersionText;
    QString package;
    QStringList requestedVersions;
    Archiver archiver;
    PackageInspection inspection;
    SigningPolicy signing;
    QMap<QString, QString> givenBases;
    int patchLimit = std::numeric_limits<int>::max();
    QString newUrl;
    bool replace = false;
    PlayerMarks playerMarks;
    QString notesFile;

    Run run;
    SiteWriter writer; // made afresh for each publication
};

#endif // PUBLISHER_H
