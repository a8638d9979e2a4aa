/*
 * Works out what a publication will write for each older version: a descriptor with a patch, one
 * with the full package, or nothing. collectOffers() fills planned, and the later steps refine
 * those same offers: checkBases() reads the old packages and chooses who gets a patch, checkKeys()
 * may keep a version away, checkTargets() looks at the paths still to be written, and
 * keepPlacedPatches() and buildPatches() supply the patch files. describeOffers() and
 * writtenOffers() then pass the outcome on. The steps rely on fields set by earlier ones, so their
 * order matters.
 */
#include "publicationplan.h"

#include "archivecontent.h"
#include "archiver.h"
#include "packageinspection.h"
#include "releasechecks.h"
#include "sha256.h"
#include "signingpolicy.h"
#include "sitestate.h"
#include "sizetext.h"
#include "updatefiles.h"
#include "updatesite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The folder that would hold path once created: the nearest one that exists.
QFileInfo nearestExisting(const QString &path)
{
    QFileInfo info(path);
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        // At the root the parent is the path itself, so without this stop a drive that does not
        // exist would loop forever. The result may then name something that does not exist, which
        // is why the caller still tests isDir().
        if (parent == info.absoluteFilePath())
            break;
        info = QFileInfo(parent);
    }
    return info;
}

} // namespace

// No limit becomes the largest int, so checkBases() compares against one plain number and needs no
// separate case. A limit of 0 leaves every version without a patch.
PublicationPlan::PublicationPlan(const Publication &asked, const SiteState &siteState,
                                 const ReleaseChecks &releaseChecks, Archiver *packageArchiver,
                                 PackageInspection *packageInspection, SigningPolicy *signingPolicy)
    : publication(asked)
    , site(asked.site)
    , state(siteState)
    , checks(releaseChecks)
    , archiver(packageArchiver)
    , inspection(packageInspection)
    , signing(signingPolicy)
    , patchLimit(asked.patchLimit.value_or(std::numeric_limits<int>::max()))
{
}

// Must run before the other steps, and once: it appends to planned without clearing it. Each
// version ends up there a single time, which buildPatches() relies on when it matches patches to
// offers by version.
bool PublicationPlan::collectOffers(int newVersion)
{
    QStringList versions;
    if (publication.olderVersions.isEmpty()) {
        // Folders such as "08" or "+3" are not versions: no mod asks for them.
        for (const QString &name : state.folders()) {
            int number = 0;
            if (UpdateSite::isPublishableVersion(name, &number) && number < newVersion)
                versions.append(name);
        }
    } else {
        // Versions named by the author are treated strictly: one that is not publishable or not
        // below N fails the whole call, where the scan of the site's folders above just skips it.
        // Repeats are dropped.
        for (const QString &text : publication.olderVersions) {
            int number = 0;
            if (!UpdateSite::isPublishableVersion(text, &number))
                return fail(ReleaseChecks::notPublishable(QStringLiteral("older"), text));
            if (number >= newVersion)
                return fail(QStringLiteral("The older version %1 is not below the new version %2.")
                                .arg(text, publication.version));
            if (!versions.contains(text))
                versions.append(text);
        }
    }

    // Descriptors that already offer N describe the package about to be replaced, so they are
    // rewritten too.
    for (const QString &folder : state.folders()) {
        // For example, N is 12 and the author names only 10, but the descriptor of 9 already
        // offers 12: 9 joins the plan, or it would go on stating the digest of the package being
        // replaced. N's own folder is left out because it is not an older version.
        if (state.hasDescriptor(folder) && state.descriptor(folder).newVersion == publication.version
            && folder != publication.version && !versions.contains(folder))
            versions.append(folder);
    }

    for (const QString &version : std::as_const(versions)) {
        Offer offer;
        offer.version = version;
        // A package given for the version wins over the site's own. If the chosen file does not
        // exist, basePackage stays empty, which checkBases() reads as "no patch possible"; a given
        // path is put to checkReadable() there as well, so a wrong one is not passed over.
        const QString base = publication.basePackages.value(version, site.packageFile(version));
        if (QFileInfo(base).isFile())
            offer.basePackage = base;
        planned.append(offer);
    }
    return true;
}

bool PublicationPlan::checkBases()
{
    // With a limit, the versions nearest N keep their patches: most players are on those.
    QVector<std::pair<int, QString>> candidates;
    // Every planned version counts toward the limit, even one without a package. With a limit of 2
    // and versions 7, 8 and 9, of which 9 has no package, 8 alone gets a patch and 7 is left out.
    for (const Offer &offer : std::as_const(planned))
        candidates.append({UpdateSite::versionNumber(offer.version), offer.version});
    // The pairs sort by number first, highest first, so 10 comes before 9, which sorting the texts
    // would reverse.
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
    if (candidates.size() > patchLimit)
        candidates.resize(patchLimit);
    QStringList patchable;
    for (const auto &candidate : std::as_const(candidates))
        patchable.append(candidate.second);

    QStringList offered;
    for (const Offer &offer : std::as_const(planned))
        offered.append(offer.version);
    // A base package that would go unused is an error rather than ignored. The tests run from the
    // version's spelling to whether it is offered N, then whether the limit leaves it a patch, and
    // open the file last.
    for (auto it = publication.basePackages.cbegin(); it != publication.basePackages.cend(); ++it) {
        const QString &version = it.key();
        int number = 0;
        if (!UpdateSite::isPublishableVersion(version, &number))
            return fail(ReleaseChecks::notPublishable(QStringLiteral("base package's"), version));
        if (!offered.contains(version))
            return fail(QStringLiteral("A base package is given for version %1, but version %2 is not offered to it.")
                            .arg(version, publication.version));
        if (!patchable.contains(version))
            return fail(QStringLiteral("A base package is given for version %1, but --patches-for %2 builds no patch "
                                       "for it.")
                            .arg(version)
                            .arg(patchLimit));
        if (!inspection->checkReadable(it.value()))
            return fail(inspection->errorString());
    }

    // A version's own package tells what its players hold (the key, the mod's name) and is what
    // its patch is built from. It is only read, never unpacked: it need only be readable, with
    // nothing in it that the updater would not have installed.
    for (Offer &offer : planned) {
        // whyNoPatch is filled wherever this method leaves an offer unpatched, because
        // describeOffers() prints it for a version that gets the full package.
        if (offer.basePackage.isEmpty()) {
            offer.whyNoPatch = QStringLiteral("no package of version %1 to compare with (on the site, or given with "
                                              "--base %1=FILE)")
                                   .arg(offer.version);
            continue;
        }
        // Versions beyond the patch limit are read too: checkKeys() needs the settings in
        // installed whether or not a patch is built. The listing is kept for buildPatches(), which
        // reads the old content through it.
        if (!inspection->list(offer.basePackage, &offer.baseListing)
            || !inspection->checkSafe(offer.basePackage, offer.baseListing, QStringList(), false)
            || !inspection->readSettings(offer.basePackage, offer.baseListing, &offer.installed))
            return fail(inspection->errorString());
        offer.patched = patchable.contains(offer.version);
        if (!offer.patched)
            offer.whyNoPatch = QStringLiteral("--patches-for %1 leaves it out").arg(patchLimit);
    }
    return true;
}

// Compares the site with the plan: the same package, nothing pending, N's own descriptor, note and
// list of files as they would be now, and every offer as its descriptor states it. It reads
// patched and keptAway, so checkBases() and checkKeys() must have settled them first.
bool PublicationPlan::alreadyPublished(const QByteArray &filesManifest) const
{
    if (!checks.samePackage() || state.pendingVersion())
        return false;
    const UpdateSite::Descriptor own = state.descriptor(publication.version);
    // A new note is a change: every descriptor is written again to carry it.
    if (own.newVersion != publication.version || own.sha256.isEmpty() || own.notes != checks.encodedNotes())
        return false;
    // A site from before the lists of files, or one whose list marks other player files, gets this one.
    QFile listed(site.path(UpdateSite::filesManifestPath(publication.version)));
    if (!listed.open(QIODevice::ReadOnly) || listed.readAll() != filesManifest || own.files.isEmpty())
        return false;
    // With no older versions this is true, leaving the tests on N itself to decide. A version kept
    // away passes because nothing would be written for it. The patch test works both ways: a patch
    // now wanted but absent, or present but no longer wanted, makes the answer false. In the last
    // test "!" binds before "==", so it compares "has a signature" with "signs now".
    return std::all_of(planned.cbegin(), planned.cend(), [&](const Offer &offer) {
        const UpdateSite::Descriptor existing = state.descriptor(offer.version);
        return !offer.keptAway.isEmpty()
               || (existing.newVersion == publication.version && existing.sha256 == own.sha256
                   && existing.notes == own.notes && existing.offersPatch() == offer.patched
                   && !existing.signature.isEmpty() == signing->signs());
    });
}

// The release's own key is checked first, for unsigned publications too. The rest concerns
// versions whose players must accept the signature, and it reads offer.installed, so checkBases()
// has to come before it.
bool PublicationPlan::checkKeys()
{
    if (!signing->checkReleaseKey(checks.release().publicKey, state.isSigned(), checks.newest(),
                                  checks.newestRelease().publicKey))
        return fail(signing->errorString());
    if (!signing->signs())
        return true;

    // Each older version's players check with the key they hold: that of their own release.
    for (Offer &offer : planned) {
        const UpdateSite::Descriptor existing = state.descriptor(offer.version);
        if (signing->acceptedBy(offer.installed, existing, heldModName(offer)))
            continue;
        // Players who are offered a release carrying this key reach N through it; others would be stranded.
        const bool reachesThisKey = existing.newVersion != publication.version
                                    && signing->isCurrentKey(
                                        state.packageSettings(existing.newVersion, inspection).publicKey);
        // Say players of 5 hold key A, their descriptor offers 8, and 8 carries key B, which signs
        // now: 5 is left offering 8, and its players get N from there. A descriptor that already
        // offers N gives no such detour, so it does not count. A version the author named is
        // refused instead of being quietly left out.
        if (publication.olderVersions.contains(offer.version) || !reachesThisKey)
            return fail(QStringLiteral("Players of version %1 hold another key than the one --key signs with (%2): "
                                       "they would refuse this release. Sign with the key their release carries, "
                                       "or leave version %1 out.")
                            .arg(offer.version, QString::fromLatin1(signing->publicKey())));
        offer.keptAway = QStringLiteral("its players hold another key than --key's; it keeps offering %1")
                             .arg(existing.newVersion.isEmpty() ? QStringLiteral("nothing") : existing.newVersion);
        // needsPatchesBuilt(), keepPlacedPatches() and buildPatches() look at patched and not at
        // keptAway, so it has to be cleared here or a patch would be made for a version that is
        // not offered N.
        offer.patched = false;
    }
    return true;
}

// Comes after checkKeys(), since versions kept away have no files written and their paths are not
// tested.
bool PublicationPlan::checkTargets()
{
    // Anything in the way is found now rather than halfway through writing.
    QStringList files{site.packageFile(publication.version), site.descriptorFile(publication.version),
                      site.path(UpdateSite::pendingPublicationPath()), site.path(UpdateSite::versionIndexPath())};
    for (const Offer &offer : std::as_const(planned)) {
        if (!offer.keptAway.isEmpty())
            continue;
        files.append(site.descriptorFile(offer.version));
        if (offer.patched)
            files.append(site.patchFile(publication.version, offer.version));
    }
    // A target that does not exist yet is fine as long as the nearest existing folder above it can
    // be written to. For a new version without a folder, that is the site folder or whatever
    // exists above it.
    for (const QString &file : std::as_const(files)) {
        const QFileInfo info(file);
        if (info.exists() && !info.isFile())
            return fail(QStringLiteral("\"%1\" is in the way: it should be a file.").arg(native(file)));
        const QFileInfo folder = nearestExisting(info.absolutePath());
        if (!folder.isDir())
            return fail(QStringLiteral("\"%1\" is in the way: it should be a folder.").arg(native(folder.filePath())));
        if (!folder.isWritable())
            return fail(QStringLiteral("Cannot write into the folder \"%1\".").arg(native(folder.filePath())));
    }
    return true;
}

// Saves building again the patches that the site already holds for this same package. An offer
// that fails any of the conditions is left as it is, for buildPatches() to handle, so a mismatch
// here is not an error.
void PublicationPlan::keepPlacedPatches(const QByteArray &packageSha256)
{
    if (!checks.samePackage())
        return;
    for (Offer &offer : planned) {
        const UpdateSite::Descriptor existing = state.descriptor(offer.version);
        // A base given may differ from the one the site's patch was built from.
        if (!offer.patched || publication.basePackages.contains(offer.version)
            || existing.newVersion != publication.version || existing.sha256 != packageSha256 || !existing.offersPatch()
            || existing.patch != UpdateSite::patchFileName(offer.version))
            continue;
        const QString placed = site.patchFile(publication.version, offer.version);
        QFile file(placed);
        // The size is compared before the digest, so a file of the wrong length is dismissed
        // without being read through. The closing true in the value stored below marks the patch
        // as in place, which makes buildPatches() skip it.
        Sha256 hash;
        // One that is not what its descriptor states is built again.
        if (file.open(QIODevice::ReadOnly) && file.size() == existing.patchSize && hash.addFile(&file)
            && hash.hexResult() == existing.patchSha256)
            offer.patch = SiteWriter::Patch{placed, existing.patchSha256, existing.patchSize, true};
    }
}

// Reads the old packages that still need a patch, has the builder make the patches, then checks
// each one and records its digest and size. The paths stored in the offers lie in the builder's
// work folder, which goes away with the builder, so it must outlive their use.
bool PublicationPlan::buildPatches(PatchBuilder *builder)
{
    // Each package's data is read once, whatever the number of patches.
    const QString newPackage = QFileInfo(publication.package).absoluteFilePath();
    const ArchiveContent &newContent = checks.packageContent();
    QVector<PatchBuilder::Base> contents;
    for (const Offer &offer : std::as_const(planned)) {
        if (!offer.patched || offer.patch.inPlace)
            continue;
        // The listing was made by checkBases(); an offer has one whenever patched is true.
        PatchBuilder::Base old{offer.version, QFileInfo(offer.basePackage).absoluteFilePath(), ArchiveContent()};
        if (!old.content.read(archiver, old.package, offer.baseListing))
            return fail(old.content.errorString());
        contents.append(old);
    }
    if (!builder->build(publication.version, newPackage, newContent, contents))
        return fail(builder->errorString());

    for (const PatchBuilder::Patch &patch : builder->patches()) {
        if (!checkPatch(patch, newContent))
            return false;
        QFile file(patch.file);
        Sha256 hash;
        if (!file.open(QIODevice::ReadOnly) || !hash.addFile(&file))
            return fail(QStringLiteral("Cannot read \"%1\": %2").arg(native(patch.file), file.errorString()));
        // Patches are matched to offers by version and not by position, since the builder got only
        // the offers that were not skipped above.
        for (Offer &offer : planned) {
            if (offer.version == patch.fromVersion)
                offer.patch = SiteWriter::Patch{patch.file, hash.hexResult(), file.size()};
        }
    }
    return true;
}

// Compares the finished zip with what it was planned to hold, in both directions: the loop refuses
// an entry that was not expected or has other data, and the tests after it catch what is absent.
bool PublicationPlan::checkPatch(const PatchBuilder::Patch &patch, const ArchiveContent &newContent)
{
    const QString &file = patch.file;
    // A patch is unpacked like a full package and must pass the same checks; only its manifest
    // and deltas may bring those names.
    QStringList reservedNames = UpdateFiles::reservedNames();
    reservedNames.removeAll(UpdateFiles::patchManifest);
    reservedNames.removeAll(UpdateFiles::patchDeltas);
    ArchiveListing listing;
    if (!inspection->checkArchive(file, reservedNames, &listing))
        return fail(inspection->errorString());

    // And it holds exactly the files it was built for, each with the new package's data.
    QSet<QString> expected(patch.paths.cbegin(), patch.paths.cend());
    // Deltas are expected under their own names, next to the files that are brought whole.
    for (const PatchManifest::Delta &delta : patch.manifest.deltas)
        expected.insert(delta.name);
    QSet<QString> found;
    bool hasManifest = false;
    for (const ArchiveEntry &entry : listing.entries()) {
        if (entry.folder)
            continue;
        if (entry.path == UpdateFiles::patchManifest) {
            hasManifest = true;
            continue;
        }
        const QString path = ArchiveListing::unpackedPath(entry.path);
        // A delta is accepted by name alone: its data is not a file of the new package, so there
        // is no checksum there to compare it with.
        if (path.startsWith(UpdateFiles::patchDeltas + QLatin1Char('/')) && expected.contains(path)) {
            found.insert(path);
            continue;
        }
        bool ok = false;
        // The listing gives the checksum as hexadecimal text, so "0000001A" is 26. Text that does
        // not parse yields 0, which is also the checksum of an empty file, hence the test of ok;
        // it stands last because toUInt() sets it earlier in the same condition.
        if (!expected.contains(path) || entry.crc.toUInt(&ok, 16) != newContent.files().value(path).crc || !ok)
            return fail(QStringLiteral("The patch \"%1\" came out holding \"%2\", which is not the new package's.")
                            .arg(native(file), entry.path));
        found.insert(path);
    }
    if (!hasManifest)
        return fail(
            QStringLiteral("The patch \"%1\" came out without its %2.").arg(native(file), UpdateFiles::patchManifest));
    // The loop put nothing into found that is not in expected, so a difference can only mean
    // missing names, and first() has an element to return.
    if (found != expected) {
        const QStringList missing = (expected - found).values();
        return fail(QStringLiteral("The patch \"%1\" came out without \"%2\".").arg(native(file), missing.first()));
    }
    return true;
}

// keptAway is tested first because such an offer also has patched false and may have no whyNoPatch
// to print. The patch sizes are known once keepPlacedPatches() and buildPatches() have run.
QStringList PublicationPlan::describeOffers(qint64 packageSize) const
{
    QStringList lines;
    for (const Offer &offer : std::as_const(planned)) {
        if (!offer.keptAway.isEmpty())
            lines.append(QStringLiteral("Version %1: not offered %2: %3.")
                             .arg(offer.version, publication.version, offer.keptAway));
        else if (offer.patched)
            lines.append(
                QStringLiteral("Version %1: patch %2, %3.")
                    .arg(offer.version, UpdateSite::patchFileName(offer.version), SizeText::of(offer.patch.size)));
        else
            lines.append(QStringLiteral("Version %1: full package, %2: %3.")
                             .arg(offer.version, SizeText::of(packageSize), offer.whyNoPatch));
    }
    return lines;
}

// The release's own name stands in when the old package was not there to read or gives no name.
// checkKeys() and writtenOffers() both take the name from here, so the one checked is the one
// written.
QString PublicationPlan::heldModName(const Offer &offer) const
{
    // The name its players' settings.ini gives, so that a mod renamed by this release still reaches them.
    return offer.installed.isRead() && !offer.installed.modName.isEmpty() ? offer.installed.modName
                                                                          : checks.release().modName;
}

// False when no offer gets a patch or when every patch is already in place, so ask after
// keepPlacedPatches().
bool PublicationPlan::needsPatchesBuilt() const
{
    return std::any_of(planned.cbegin(), planned.cend(),
                       [](const Offer &offer) { return offer.patched && !offer.patch.inPlace; });
}

// Versions kept away are left out, so the writer is given nothing for them and checkKeys()'s
// promise that they keep their present offer can hold.
QVector<SiteWriter::Offer> PublicationPlan::writtenOffers() const
{
    QVector<SiteWriter::Offer> written;
    for (const Offer &offer : planned) {
        if (offer.keptAway.isEmpty())
            written.append({offer.version, heldModName(offer), offer.patched, offer.patch});
    }
    return written;
}

// Returns false in every case, so that a check can record its reason and leave in one statement.
bool PublicationPlan::fail(const QString &message)
{
    error = message;
    return false;
}
