#ifndef RELEASECHECKS_H
#define RELEASECHECKS_H

#include "archivecontent.h"
#include "archivelisting.h"
#include "modsettings.h"
#include "publication.h"
#include "sitefolder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class Archiver;
class PackageInspection;
class SiteState;

// What a release must be before anything of it is published: a version number players can be
// offered, a site folder, a note they can read, and a package that is this mod's next release,
// at an address its players can use. Each check runs once; what it learns (the version's number,
// the package's listing and content, its settings.ini, the newest release on the site) serves
// the checks and the plan after it. Each returns false with errorString() saying why.
class ReleaseChecks
{
public:
    ReleaseChecks(const Publication &publication, Archiver *archiver, PackageInspection *inspection);

    // Before the site is locked, which makes its folder: the new version and the site's path.
    bool checkVersionAndSite();
    bool checkNotes();
    // No other version's publication was cut short.
    bool checkPending(const SiteState &state);
    // Nothing newer is on the site.
    bool checkOrder(const SiteState &state);
    // The package can be read whole, its data matches its listing, and it is the release.
    // Warnings: what the author should put right, though nothing is refused for it.
    bool checkPackage(QStringList *warnings);
    // Its URL is one players can use, and the one the newest release gives, unless the mod moves.
    bool checkUrl(const SiteState &state);
    // Its Mirrors= are addresses players can use, and exactly those the publication names, in its order.
    bool checkMirrors();
    // It holds no earlier package of this mod.
    bool checkEarlierPackages();
    // A version already on the site takes the same package again, or another with --replace.
    bool checkRepublication();

    int newVersion() const { return newVersionNumber; }
    // The note as descriptors carry it; empty without one.
    QByteArray encodedNotes() const { return notes; }
    const ArchiveListing &packageListing() const { return listing; }
    const ArchiveContent &packageContent() const { return content; }
    // The settings.ini the new package brings.
    const ModSettings &release() const { return releaseSettings; }
    // The newest version with a package on the site, and what its settings.ini says.
    QString newest() const { return newestVersion; }
    const ModSettings &newestRelease() const { return newestSettings; }
    // N is on the site already with these very bytes.
    bool samePackage() const { return same; }
    // Another package takes the place of version N's.
    bool replaces() const { return publication.replace && !same; }

    // The refusal of a version number that is no version players can be offered; which: "new", "older"...
    static QString notPublishable(const QString &which, const QString &version);

    QString errorString() const { return error; }

private:
    bool checkNewVersion();
    bool checkSite();
    bool checkRelease(QStringList *warnings);
    bool fail(const QString &message);

    const Publication &publication;
    SiteFolder site;
    Archiver *archiver;
    PackageInspection *inspection;

    int newVersionNumber = 0;
    QByteArray notes;
    ArchiveListing listing;
    ArchiveContent content;
    ModSettings releaseSettings;
    QString newestVersion;
    ModSettings newestSettings;
    bool same = false;
    QString error;
};

#endif // RELEASECHECKS_H
