#ifndef PUBLICATIONPLAN_H
#define PUBLICATIONPLAN_H

#include "archivelisting.h"
#include "modsettings.h"
#include "patchbuilder.h"
#include "publication.h"
#include "sitefolder.h"
#include "sitewriter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

class Archiver;
class PackageInspection;
class ReleaseChecks;
class SigningPolicy;
class SiteState;

// Which descriptors a publication writes and which patches it builds: every older version N is
// offered to, by the versions asked for or those on the site, and every other descriptor that
// offers N already; a patch for each whose full package is at hand, the highest ones first under
// a limit; none for a version whose players hold another key, which is kept away instead, or left
// out when it was asked for. Each step returns false with errorString() saying why.
class PublicationPlan
{
public:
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

    PublicationPlan(const Publication &publication, const SiteState &state, const ReleaseChecks &checks,
                    Archiver *archiver, PackageInspection *inspection, SigningPolicy *signing);

    // The older versions, then other folders whose descriptor offers N.
    bool collectOffers(int newVersion);
    // The base packages given and found, and which versions get a patch.
    bool checkBases();
    // The release's key, and whether each version's players accept what it signs.
    bool checkKeys();
    // Nothing in the way of a file to write: found now rather than halfway through writing.
    bool checkTargets();
    // The same package with the same list of files, notes and offers, signed alike: nothing to write.
    bool alreadyPublished(const QByteArray &filesManifest) const;

    // The same package again: each patch the site holds, as the offer's descriptor states it, stays.
    void keepPlacedPatches(const QByteArray &packageSha256);
    bool needsPatchesBuilt() const;
    // Builds and checks every patch not kept, each with the new package's data.
    bool buildPatches(PatchBuilder *builder);

    // One line per older version: what its players get, and why not a patch.
    QStringList describeOffers(qint64 packageSize) const;
    const QVector<Offer> &offers() const { return planned; }
    // The offers the site writer writes: those not kept away.
    QVector<SiteWriter::Offer> writtenOffers() const;

    QString errorString() const { return error; }

private:
    bool checkPatch(const PatchBuilder::Patch &patch, const ArchiveContent &newContent);
    QString heldModName(const Offer &offer) const;
    bool fail(const QString &message);

    const Publication &publication;
    SiteFolder site;
    const SiteState &state;
    const ReleaseChecks &checks;
    Archiver *archiver;
    PackageInspection *inspection;
    SigningPolicy *signing;
    const int patchLimit;

    QVector<Offer> planned;
    QString error;
};

#endif // PUBLICATIONPLAN_H
