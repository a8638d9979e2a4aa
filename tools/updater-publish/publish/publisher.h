#ifndef PUBLISHER_H
#define PUBLISHER_H

#include "archiver.h"
#include "packageinspection.h"
#include "playermarks.h"
#include "publication.h"
#include "signingpolicy.h"
#include "sitefolder.h"
#include "sitewriter.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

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
//
// It only sequences the parts that decide: what the site holds (SiteState), what the
// release must be (ReleaseChecks), the descriptors and patches (PublicationPlan), the
// list of the package's files (PackageFileList), and the writing (SiteWriter).
class Publisher
{
public:
    // The time each run of the archiver may take, beyond what the data it handles earns it.
    static constexpr int archiverTimeoutMs = 60000;

    // With the 7-Zip console program found beside the tool or on PATH.
    explicit Publisher(const Publication &publication);
    // With this archiver, which checks and packs, and its time limit.
    Publisher(const Publication &publication, const Archiver &archiver);
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;
    ~Publisher();

    // Checks, then writes. On false, errorString() says why, and writtenFiles()
    // lists what was written before a failure (nothing when the call was refused).
    bool publish();

    QString errorString() const { return report.error; }
    QStringList writtenFiles() const { return writer.writtenFiles(); }
    // Patches that no descriptor names any more, removed after the descriptors, and what a killed run left.
    QStringList removedFiles() const { return writer.removedFiles(); }
    // One line per older version: what its players get, and why not a patch.
    QStringList offerLines() const { return report.offerLines; }
    // What the author must know: a new site, a move, a replacement, a key change.
    QStringList notes() const { return report.notes; }
    // What the author should put right, though nothing was refused for it: a key file others may
    // read on Windows, a settings.ini that is not UTF-8.
    QStringList warnings() const { return report.warnings; }

private:
    // What one publication works out; made fresh for each, so nothing of an earlier call carries over.
    struct Parts;
    // What one publication tells, its error included.
    struct Report
    {
        QStringList offerLines;
        QStringList notes;
        QStringList warnings;
        QString error; // why it failed
    };

    bool lockSite(SiteLock *lock);
    bool publishLocked();
    bool check();
    bool write();
    // The note on a release whose mirrors differ from the newest's on the site; nothing when they do not.
    std::optional<QString> mirrorsChange() const;
    bool fail(const QString &message);

    const Publication publication;
    SiteFolder site;
    Archiver archiver;
    PackageInspection inspection;
    SigningPolicy signing;
    PlayerMarks playerMarks;

    std::unique_ptr<Parts> parts;
    Report report;
    SiteWriter writer; // made afresh for each publication
};

#endif // PUBLISHER_H
