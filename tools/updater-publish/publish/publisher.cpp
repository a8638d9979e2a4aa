/*
 * Runs one publication from the request to the written site. publish() checks the version and the
 * site path, takes the site's lock and hands over to publishLocked(), which runs check(), builds
 * the patches still needed and calls write(). The steps share the objects made for the run: the
 * checks and the plan read the same site state, and the file list filled at the end of check() is
 * what write() hands on. A step that fails stores its text in the report through fail() and
 * returns false, which ends the chain, and publish() then discards what was staged.
 */
#include "publisher.h"

#include "archiverprogram.h"
#include "packagefilelist.h"
#include "publicationplan.h"
#include "releasechecks.h"
#include "releasenoteshistory.h"
#include "sitelock.h"
#include "sitestate.h"
#include "updatesite.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace {

// For messages only: the paths handed to Qt's file classes keep their forward slashes.
QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

// The plan keeps references to the state and the checks, so the three live and die together, and
// the struct must stay at one address. Members are initialised in the order they are declared,
// which is why plan comes after the two it is given.
struct Publisher::Parts
{
    Parts(const Publication &publication, Archiver *archiver, PackageInspection *inspection, SigningPolicy *signing)
        : state(SiteFolder(publication.site))
        , checks(publication, archiver, inspection)
        , plan(publication, state, checks, archiver, inspection, signing)
    {
    }

    SiteState state;
    ReleaseChecks checks;
    PublicationPlan plan;
    PackageFileList fileList;
};

// The temporary archiver is copied into the member during the delegation, so nothing refers to it
// afterwards.
Publisher::Publisher(const Publication &publication)
    : Publisher(publication, Archiver(archiverExecutable(), archiverTimeoutMs))
{
}

// The inspection is given the address of the archiver member and the writer that of the signing
// member, so each must be declared after the one it points to. These inner pointers are also why a
// Publisher cannot be copied.
Publisher::Publisher(const Publication &asked, const Archiver &packageArchiver)
    : publication(asked)
    , site(asked.site)
    , archiver(packageArchiver)
    , inspection(&archiver)
    , writer(site, &signing)
{
    inspection.setAllowRatio(publication.allowRatio);
    signing.setKeyFile(publication.keyFile);
    signing.setNewKeyFile(publication.newKeyFile);
    playerMarks.setGiven(publication.playerFiles);
    playerMarks.setTakenBack(publication.noPlayerFiles);
}

// Defined here because the header only declares Parts, and unique_ptr needs the complete type to
// delete it.
Publisher::~Publisher() = default;

bool Publisher::publish()
{
    // The report, the writer and the parts are replaced together, so a second call on the same
    // object starts from nothing.
    report = Report();
    writer = SiteWriter(site, &signing);
    parts = std::make_unique<Parts>(publication, &archiver, &inspection, &signing);
    // Before the lock, which makes the site's folder: a version or a site path mistyped leaves nothing behind.
    if (!parts->checks.checkVersionAndSite())
        return fail(parts->checks.errorString());
    // Asked before any folder is made: once the run has made the update folder, a first release
    // could no longer be told from a later one.
    const bool newSite = !QFileInfo(site.versionsFolder()).isDir();
    bool published = false;
    {
        // The inner block ends the lock's life before the folders made for this run are taken away
        // below. Each fail() on the right of an || runs only when its step failed, and its false
        // stops the rest of the chain.
        SiteLock lock(site.root());
        published = lockSite(&lock) && (writer.removeLeftovers() || fail(writer.errorString())) && publishLocked();
    }
    if (!published) {
        writer.discardStaged();
        // Once a file has been written its folders have to stay, and writtenFiles() still lists it
        // for the caller.
        if (writer.writtenFiles().isEmpty())
            writer.removeCreatedFolders();
        return false;
    }
    // A typo in SITE would otherwise make a new, empty site without a word.
    if (newSite)
        report.notes.prepend(QStringLiteral("New site: %1 held no update folder before; this is its first release.")
                                 .arg(native(QFileInfo(site.root()).absoluteFilePath())));
    return true;
}

bool Publisher::lockSite(SiteLock *lock)
{
    // A first publication makes the site's folder.
    if (!writer.makeFolders(lock->path()))
        return fail(writer.errorString());
    // There is no default, so the compiler can warn when an outcome is added without a case.
    // Unwritable leaves the switch for the message below it.
    switch (lock->take()) {
    case SiteLock::Outcome::Taken:
        return true;
    case SiteLock::Outcome::HeldElsewhere:
        return fail(QStringLiteral("Another publication or upload of \"%1\" is under way (it holds \"%2\"): wait "
                                   "for it to end, then run this one again.")
                        .arg(native(site.root()), native(lock->path())));
    case SiteLock::Outcome::LeftRunning:
        return fail(lock->leftRunningMessage());
    case SiteLock::Outcome::Unwritable:
        break;
    }
    return fail(QStringLiteral("Cannot lock the site: cannot write \"%1\".").arg(native(lock->path())));
}

bool Publisher::publishLocked()
{
    // Comes first because it fills the plan and the file list that everything below reads.
    if (!check())
        return false;
    // Added before the early return below, so the author sees these notes even when nothing
    // changes on the site.
    report.notes.append(playerMarks.notes());
    PublicationPlan &plan = parts->plan;
    if (plan.alreadyPublished(parts->fileList.json())) {
        report.notes.append(QStringLiteral("Version %1 is on the site already with this package: nothing changed.")
                                .arg(publication.version));
        return true;
    }
    // Built inside the site's update folder, on its file system, so each patch goes into place by
    // renaming; the work folder goes with the builder, whatever happens, and a killed run's is
    // removed by the next.
    plan.keepPlacedPatches(parts->fileList.packageSha256());
    // Declared outside the if so that the builder, and the work folder holding its patches, still
    // exist when write() puts them in place.
    std::optional<PatchBuilder> builder;
    if (plan.needsPatchesBuilt()) {
        // The final "." stands where a file name would, as in the lock's path, so that the update
        // folder itself is made and not just the one above it.
        if (!writer.makeFolders(QDir(site.versionsFolder()).filePath(QStringLiteral("."))))
            return fail(writer.errorString());
        builder.emplace(&archiver, site.versionsFolder());
        if (!plan.buildPatches(&*builder))
            return fail(plan.errorString());
    }
    // Described after building, when it is settled which versions get a patch, and before write(),
    // so the lines are there even if writing fails.
    report.offerLines = plan.describeOffers(QFileInfo(publication.package).size());
    if (!write())
        return false;
    // Announced only once it is on the site: a refused or unfinished key change leaves the old key
    // in use. PublicationPlan::checkKeys() accepts a new key only for a change.
    if (!signing.newKey().isEmpty())
        report.notes.append(
            QStringLiteral("Key change: once they install version %1, players take only releases signed "
                           "with \"%2\". Sign every later release with --key %2.")
                .arg(publication.version, native(signing.newKey())));
    if (!publication.newUrl.isEmpty())
        report.notes.append(QStringLiteral("Move: players who install version %1 will ask %2 for every later release. "
                                           "Put this site there (updater-publish upload) before they install it, and "
                                           "check it with: updater-publish check %2")
                                .arg(publication.version, publication.newUrl));
    // The optional is declared in the condition, so the note is added only when there is one.
    if (const std::optional<QString> change = mirrorsChange())
        report.notes.append(*change);
    if (parts->checks.replaces())
        report.notes.append(
            QStringLiteral("Replaced version %1's package: players who installed it before keep the old "
                           "copy, since they are not offered version %1 again. Only a higher version "
                           "reaches them.")
                .arg(publication.version));
    return true;
}

// The chain stops at the first refusal, and its order also carries data: checkPackage() reads the
// content and settings that the URL, mirror, player file and signing checks use, and checkUrl()
// finds the newest release whose marks are kept. The file list is built last, from the content and
// the resolved marks.
bool Publisher::check()
{
    SiteState &state = parts->state;
    ReleaseChecks &release = parts->checks;
    PublicationPlan &plan = parts->plan;
    PackageFileList &fileList = parts->fileList;
    // The step runs while the arguments are evaluated, so errorString() is asked only afterwards
    // and only on failure.
    const auto checked = [this](bool passed, const auto &part) { return passed || fail(part.errorString()); };
    // Read under the lock, so the checks judge the same site that write() then changes.
    state.read();
    // The newest release's marks, kept unless taken back: an author names the player's files once.
    const auto checkPlayerFiles = [&] {
        // Empty for a first release, and the list's path is then left empty too. The kept marks
        // are read before resolve() matches marks against the package's files.
        const QString newest = release.newest();
        const QString newestList = newest.isEmpty() ? QString() : site.path(UpdateSite::filesManifestPath(newest));
        return checked(playerMarks.readKept(newestList, newest), playerMarks)
               && checked(playerMarks.resolve(release.packageContent().files().keys(), publication.package),
                          playerMarks);
    };
    // Each in the order that names, of several faults, the one the author should mend first.
    return checked(release.checkNotes(), release) && checked(release.checkPending(state), release)
           && checked(release.checkOrder(state), release) && checked(plan.collectOffers(release.newVersion()), plan)
           && checked(signing.checkKeyFiles(&report.warnings), signing) && checked(plan.checkBases(), plan)
           && checked(release.checkPackage(&report.warnings), release) && checked(release.checkUrl(state), release)
           && checked(release.checkMirrors(), release) && checkPlayerFiles()
           && checked(signing.checkPackage(publication.package, release.packageContent()), signing)
           && checked(release.checkEarlierPackages(), release) && checked(plan.checkKeys(), plan)
           && checked(release.checkRepublication(), release) && checked(plan.checkTargets(), plan)
           && checked(fileList.build(publication.package, publication.version, release.packageContent(), playerMarks),
                      fileList);
}

bool Publisher::write()
{
    const ReleaseChecks &release = parts->checks;
    // Gathered before the writer rewrites the descriptors that carry them.
    const QVector<UpdateSite::EncodedNote> earlierNotes = ReleaseNotesHistory::before(site, publication.version);
    // The values in braces go by position, so their order must follow what the writer expects.
    return writer.write({publication.version, publication.package, release.release().modName, release.encodedNotes(),
                         parts->fileList.json(), release.samePackage(), earlierNotes},
                        parts->plan.writtenOffers())
           || fail(writer.errorString());
}

// Lists are compared with their order: going from mirrors A, B to B, A is a change and gives a
// note. With no readable earlier release the old list counts as empty, so a first release that has
// mirrors gives one too.
std::optional<QString> Publisher::mirrorsChange() const
{
    const ReleaseChecks &release = parts->checks;
    const QStringList &mirrors = publication.mirrors;
    const ModSettings &newest = release.newestRelease();
    const QStringList before = newest.isRead() ? newest.mirrors : QStringList();
    if (mirrors == before)
        return std::nullopt;
    // The old list cannot be empty here, since two empty lists are equal and have returned
    // already.
    if (mirrors.isEmpty())
        return QStringLiteral("Mirrors: players who install version %1 ask only %2; version %3 also tried %4.")
            .arg(publication.version, release.release().url, release.newest(), before.join(QStringLiteral(", ")));
    // One arg() call takes the three values together, so a percent sign inside an address is not
    // mistaken for a place marker.
    return QStringLiteral("Mirrors: players who install version %1 try %2 in turn whenever %3 does not answer. Put "
                          "this site there too (updater-publish upload SITE DEST DEST..., one DEST for %3 and one for "
                          "each mirror, in this order), and check them with: updater-publish check %3")
        .arg(publication.version, mirrors.join(QStringLiteral(", ")), release.release().url);
}

// Returns false so that a caller can refuse in one statement or at the end of an || expression.
bool Publisher::fail(const QString &message)
{
    report.error = message;
    return false;
}
