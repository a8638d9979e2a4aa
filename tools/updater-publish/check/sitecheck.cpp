/*
 * Checks a published update site, given as a folder or as an http address, by reading what players
 * would read and comparing it with what the descriptors state. run() does the whole check: it
 * lists the versions, reads the descriptors, checks the files each one names, then the address the
 * newest release sends its players to, and in a folder the files nothing accounts for.
 * readNewestAddresses() followed by checkServed() is a shorter path that only asks whether an
 * address serves a local site. Findings go through problem() and the check continues; a non-empty
 * error means it could not go on, so callers test it after each step.
 */
#include "sitecheck.h"

#include "archivelisting.h"
#include "archiverprogram.h"
#include "filemanifest.h"
#include "packageinspection.h"
#include "packagesettings.h"
#include "plainrequest.h"
#include "replyheaders.h"
#include "replysaver.h"
#include "sha256.h"
#include "useragent.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// One minute for the archiver, used until setArchiver() gives another limit.
const int archiverTimeoutMs = 60000;
// No descriptor states the size of an older version's package, fetched only for the key its
// players hold, nor that of an unsigned release without PackageSize. Mods ship packages of a few
// GiB at most: 16 GiB leaves room for any of them, yet stops a server that never ends its answer
// within minutes rather than once the disk is full.
const qint64 unsizedFileLimit = qint64(16) * 1024 * 1024 * 1024;

// The folder below the site's root that everything players fetch lies in.
QString updateFolder()
{
    // Derived from the index's path, so the folder's name is not written down a second time.
    return QFileInfo(UpdateSite::versionIndexPath()).path();
}

// The address of a site, without the slashes that may end it: QUrl keeps a lone "/".
QUrl withoutTrailingSlash(QUrl url)
{
    QString path = url.path();
    // A loop, because an address may end in several slashes: "/mods//" becomes "/mods", and a lone
    // "/" becomes empty, so a site at the root compares equal with and without it.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path);
    return url;
}

bool isSameAddress(const QString &address, const QUrl &other)
{
    // Comparing QUrl values instead of text ignores the letter case of the host, but http and
    // https remain different addresses.
    return withoutTrailingSlash(QUrl(address, QUrl::TolerantMode)) == withoutTrailingSlash(other);
}

// The site's file at path, served at address.
QUrl fileUrl(const QString &address, const QString &path)
{
    // Any slash at the end is taken off first, so that exactly one stands between address and
    // path.
    return QUrl(QUrl(address, QUrl::TolerantMode).toString(QUrl::StripTrailingSlash) + QLatin1Char('/') + path);
}

} // namespace

// Decides for the object's whole life which kind of site it checks: base stays empty for a folder,
// and the other methods test base.isEmpty() to tell the two apart. The network manager is made
// here only for http.
SiteCheck::SiteCheck(const QString &siteLocation)
    : site(siteLocation)
    , archiver(archiverExecutable(), archiverTimeoutMs)
{
    // A Windows path such as "C:/site" parses as a URL with the scheme "c", so it falls through to
    // the folder case.
    const QUrl url(siteLocation);
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
        base = url;
        network = std::make_unique<QNetworkAccessManager>();
    }
}

// Defined here, where QNetworkAccessManager is a complete type, which the unique_ptr needs in
// order to delete it.
SiteCheck::~SiteCheck() = default;

// Call it before run(): packages already inspected during a run are remembered and not opened
// again with the new program.
void SiteCheck::setArchiver(const QString &program, int timeoutMs)
{
    archiver = Archiver(program, timeoutMs);
}

void SiteCheck::setPace(int stallTimeoutMs, qint64 slowestBytesPerSecond)
{
    stallMs = stallTimeoutMs;
    // download() divides by this rate, so it must not be 0.
    minimumBytesPerSecond = std::max<qint64>(slowestBytesPerSecond, 1);
}

// Returns true only when no problem was found. After false, error holds either the reason the
// check stopped or, if it reached its end, the number of problems, whose texts are in lines.
bool SiteCheck::run()
{
    // Results and caches of an earlier run are dropped, so the object can be run again after the
    // site has changed.
    lines.clear();
    problems = 0;
    error.clear();
    descriptors.clear();
    namedPatches.clear();
    packages.clear();
    readWhole.clear();
    if (base.isEmpty() && !QFileInfo(site).isDir()) {
        error = QStringLiteral("The site folder \"%1\" does not exist.").arg(QDir::toNativeSeparators(site));
        return false;
    }
    if (!downloads.isValid()) {
        error = QStringLiteral("Cannot make a temporary folder: %1").arg(downloads.errorString());
        return false;
    }

    QString note;
    // Looked at first, because a half-finished publication explains many of the problems that may
    // follow.
    const Fetched pending = fetch(UpdateSite::pendingPublicationPath(), smallFileLimit, &note);
    if (pending == Fetched::Failed)
        return false;
    // The note's presence is what counts, so one too large to fetch is reported as well.
    if (pending != Fetched::Missing)
        problem(QStringLiteral("%1: a publication was cut short; run it again to finish it.")
                    .arg(UpdateSite::pendingPublicationPath()));

    const QStringList found = versions();
    // The error is tested rather than the list, since a list without versions is a valid result.
    if (!error.isEmpty())
        return false;
    readDescriptors(found);
    if (!error.isEmpty())
        return false;
    // checkDescriptor() raises this to the highest version a descriptor offers; -1 remains if none
    // offers a valid one.
    int newest = -1;
    for (const QString &version : found) {
        // Versions whose descriptor was missing or too large have no entry here; readDescriptors()
        // has reported them already.
        const auto listed = descriptors.constFind(version);
        if (listed != descriptors.cend())
            checkDescriptor(version, listed->descriptor, &newest);
        if (!error.isEmpty())
            return false;
    }

    if (newest >= 0) {
        // If versions 1 and 2 both offer 3, version 3 needs a descriptor of its own, although no
        // older player reads it.
        const QString own = UpdateSite::descriptorPath(QString::number(newest));
        if (!found.contains(QString::number(newest)))
            problem(QStringLiteral("%1 is missing: players of version %2, the newest, cannot hear that nothing is "
                                   "newer.")
                        .arg(own)
                        .arg(newest));
    }
    checkNextAddress(found);
    if (!error.isEmpty())
        return false;
    // Over http there is no listing to find strays in.
    if (base.isEmpty())
        checkStrays();
    // Problems are turned into a failure only here, at the end, so one run reports them together.
    if (problems > 0) {
        error = QStringLiteral("Found %1 problem(s) on the site.").arg(problems);
        return false;
    }
    lines.append(
        QStringLiteral("Checked %1 descriptor(s): every one names files that exist as it states.").arg(found.size()));
    return true;
}

// Gives the versions in ascending order for both kinds of site; the searches for the newest
// release walk the list from its end. An empty list may also mean failure, so test error after the
// call.
QStringList SiteCheck::versions()
{
    if (base.isEmpty())
        return UpdateSite::describedVersions(site);
    // Over http there are no folder listings: the index the publisher keeps names the versions.
    QStringList found;
    const QString path = UpdateSite::versionIndexPath();
    QString index;
    switch (fetch(path, smallFileLimit, &index)) {
    case Fetched::Whole:
        break;
    case Fetched::Missing:
        error = QStringLiteral("The site has no %1 (updater-publish writes it); check the site's folder instead.")
                    .arg(path);
        return found;
    case Fetched::TooLarge:
        error = QStringLiteral("%1 is larger than %2 KiB, too large to be the version list updater-publish writes.")
                    .arg(path)
                    .arg(smallFileLimit / 1024);
        return found;
    // fetch() has already set error, so there is nothing to add.
    case Fetched::Unreachable:
    case Fetched::Failed:
        return found;
    }
    QFile file(index);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Cannot read \"%1\": %2").arg(QDir::toNativeSeparators(index), file.errorString());
        return found;
    }
    const QByteArray bytes = file.readAll();
    // Recorded so that checkMirrors() can compare the mirrors' version list with this one.
    readWhole.append(fileOf(path, bytes));
    // trimmed() takes off the carriage return of a list saved with Windows line ends; blank lines
    // and anything else that is not a version are skipped without a report.
    for (const QByteArray &line : bytes.split('\n')) {
        const QString version = QString::fromUtf8(line.trimmed());
        if (UpdateSite::isPublishableVersion(version))
            found.append(version);
    }
    // In version order, as describedVersions() gives a folder's.
    std::sort(found.begin(), found.end(), [](const QString &a, const QString &b) {
        // Compared as numbers: sorted as text, "10" would come before "9" and a wrong version
        // would pass for the newest.
        return UpdateSite::versionNumber(a) < UpdateSite::versionNumber(b);
    });
    return found;
}

// All descriptors come first: a package is fetched once, bounded by the largest size any of them states.
void SiteCheck::readDescriptors(const QStringList &found)
{
    for (const QString &version : found) {
        const QString path = UpdateSite::descriptorPath(version);
        QString local;
        switch (fetch(path, smallFileLimit, &local)) {
        case Fetched::Whole:
            break;
        case Fetched::Missing:
            problem(QStringLiteral("%1 is missing.").arg(path));
            // A missing or oversized descriptor is a finding about one version, so the others are
            // still read; a failed fetch ends the loop instead.
            continue;
        case Fetched::TooLarge:
            problem(QStringLiteral("%1: larger than %2 KiB, too large to be a descriptor; the updater refuses it.")
                        .arg(path)
                        .arg(smallFileLimit / 1024));
            continue;
        case Fetched::Unreachable:
        case Fetched::Failed:
            return;
        }
        QFile file(local);
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("Cannot read \"%1\": %2").arg(QDir::toNativeSeparators(local), file.errorString());
            return;
        }
        // The raw bytes are kept beside the parsed descriptor, because checkLeadsBack() compares a
        // served copy byte for byte through its hash.
        Listed listed{file.readAll(), UpdateSite::Descriptor::read(local)};
        readWhole.append(fileOf(path, listed.bytes));
        const UpdateSite::Descriptor &descriptor = listed.descriptor;
        // checkVersionFolder() later treats patches in this set as accounted for. The version is
        // tested first, so that a malformed one does not become part of a path.
        if (!descriptor.patch.isEmpty() && UpdateSite::isPublishableVersion(descriptor.newVersion))
            namedPatches.insert(UpdateSite::patchPath(descriptor.newVersion, descriptor.patch));
        descriptors.insert(version, listed);
    }
}

// Compares one descriptor with the files it names, then its signatures with the key in the package
// of the version it is written for. Two packages are therefore involved: the one offered and the
// players' own. A return with error set stops the run; the other returns only end the check of
// this descriptor.
void SiteCheck::checkDescriptor(const QString &version, const UpdateSite::Descriptor &descriptor, int *newest)
{
    const QString path = UpdateSite::descriptorPath(version);
    int offered = 0;
    if (!UpdateSite::isPublishableVersion(descriptor.newVersion, &offered)) {
        problem(QStringLiteral("%1: newVersion \"%2\" is not a version.").arg(path, descriptor.newVersion));
        return;
    }
    // An equal version is allowed: the newest version's own descriptor offers that same version,
    // which tells its players that nothing is newer.
    if (offered < UpdateSite::versionNumber(version)) {
        problem(QStringLiteral("%1 offers version %2, which is older.").arg(path, descriptor.newVersion));
        return;
    }
    *newest = std::max(*newest, offered);

    // This refers into the packages cache, which a later packageOf() call may add to; its last use
    // comes before the players' own package is looked up.
    const Package &target = packageOf(descriptor.newVersion);
    if (!error.isEmpty())
        return;
    const QString packagePath = UpdateSite::packagePath(descriptor.newVersion);
    if (!target.present) {
        problem(QStringLiteral("%1 offers %2, which is missing.").arg(path, packagePath));
        return;
    }
    if (!target.problem.isEmpty())
        problem(QStringLiteral("%1: %2").arg(packagePath, target.problem));
    // A negative packageSize means the descriptor states none. When the file was cut off at the
    // limit, its size and hash were not taken, so neither can be compared.
    if (!target.cutOff && descriptor.packageSize >= 0 && descriptor.packageSize != target.size)
        problem(QStringLiteral("%1 says %2 has %3 bytes; it has %4.")
                    .arg(path, packagePath)
                    .arg(descriptor.packageSize)
                    .arg(target.size));
    if (!target.cutOff && !descriptor.sha256.isEmpty() && descriptor.sha256 != target.sha256)
        problem(QStringLiteral("%1: the SHA256 of %2 does not match the file.").arg(path, packagePath));

    Package patch;
    // mentionsPatch() is the weaker test of the two: keys that are there but do not make up a
    // whole offer are a problem, while a descriptor with no patch keys is fine. The order of the
    // branches matters, since size and hash are known only for a file that is present and not cut
    // off.
    if (descriptor.mentionsPatch()) {
        const QString patchPath = UpdateSite::patchPath(descriptor.newVersion, descriptor.patch);
        if (!descriptor.offersPatch())
            problem(QStringLiteral("%1: the patch keys are incomplete or malformed.").arg(path));
        else if (!fileFacts(patchPath, descriptor.patchSize, &patch))
            return;
        else if (!patch.present)
            problem(QStringLiteral("%1 offers the patch %2, which is missing.").arg(path, patchPath));
        else if (patch.cutOff)
            problem(QStringLiteral("%1: %2").arg(patchPath, patch.problem));
        else if (patch.size != descriptor.patchSize || patch.sha256 != descriptor.patchSha256)
            problem(QStringLiteral("%1: the size or SHA256 it states for %2 does not match the file.")
                        .arg(path, patchPath));
    }

    if (descriptor.mentionsFiles())
        checkFilesManifest(path, descriptor, target);
    if (!error.isEmpty())
        return;

    // The key and name the players of this version hold: those their own release brought.
    const Package &own = packageOf(version);
    if (!error.isEmpty())
        return;
    // When the descriptor offers its own version, this is the package reported above, and the
    // condition keeps it from being listed twice.
    if (own.present && !own.problem.isEmpty() && version != descriptor.newVersion)
        problem(QStringLiteral("%1: %2").arg(UpdateSite::packagePath(version), own.problem));
    // A package that is there but unreadable is reported already.
    if (!own.present || !own.settings.isRead()) {
        // A note, not a problem: it goes straight into lines and leaves the count alone, so a site
        // that no longer keeps old packages can still pass.
        if (!own.present && !descriptor.signature.isEmpty())
            lines.append(QStringLiteral("%1: signed, but the site has no package of version %2 to tell the key its "
                                        "players hold; the signature is not checked.")
                             .arg(path, version));
        return;
    }
    // A release without a key leaves its players nothing to verify with, so there is nothing to
    // check here.
    const QByteArray &key = own.settings.publicKey;
    if (key.isEmpty())
        return;
    const QString name = own.settings.modName;
    // Players refuse a descriptor with any of these.
    for (const QString &unverified : descriptor.unverifiedSignatures(key, name, version)) {
        // The signature is bound to the mod's name as well as the key, so this message shows both;
        // either may be the cause.
        if (unverified == QLatin1String("Signature"))
            problem(QStringLiteral("%1: Signature is missing or not made with the key its players hold (%2) for the "
                                   "mod \"%3\".")
                        .arg(path, QString::fromLatin1(key), name));
        else
            problem(
                QStringLiteral("%1: %2 is missing or not made with the key its players hold.").arg(path, unverified));
    }
}

// Checks the list of files in three steps: the keys in the descriptor, the list's own size and
// hash, and last its contents against the package. Each step relies on the one before, so the
// first failure ends the check.
void SiteCheck::checkFilesManifest(const QString &path, const UpdateSite::Descriptor &descriptor, const Package &target)
{
    const QString listPath = UpdateSite::filesManifestPath(descriptor.newVersion);
    Package list;
    // The keys are accepted only in the descriptor of the version they describe: version 3's
    // descriptor offering version 5 may not carry them, version 5's own may.
    if (!descriptor.offersFiles() || path != UpdateSite::descriptorPath(descriptor.newVersion)) {
        problem(QStringLiteral("%1: the keys of the list of files are incomplete, malformed or not in the version's "
                               "own descriptor.")
                    .arg(path));
        return;
    }
    // False means error is set, and checkDescriptor() tests it after this call.
    if (!fileFacts(listPath, descriptor.filesSize, &list))
        return;
    if (!list.present) {
        problem(QStringLiteral("%1 names the list of files %2, which is missing.").arg(path, listPath));
        return;
    }
    // cutOff is tested first, because size and hash were not taken for a file over the limit.
    if (list.cutOff || list.size != descriptor.filesSize || list.sha256 != descriptor.filesSha256) {
        problem(QStringLiteral("%1: the size or SHA256 it states for %2 does not match the file.").arg(path, listPath));
        return;
    }
    QFile file(list.file);
    FileManifest manifest;
    if (!file.open(QIODevice::ReadOnly) || !manifest.read(file.readAll())) {
        problem(QStringLiteral("%1: not a list of files: %2").arg(listPath, manifest.errorString()));
        return;
    }
    // The list carries the version, size and hash of the package it was made from. The last two
    // are compared only if the package was read to its end.
    if (manifest.version != descriptor.newVersion
        || (!target.cutOff && (manifest.packageSha256 != target.sha256 || manifest.packageSize != target.size)))
        problem(QStringLiteral("%1 describes another package than %2.")
                    .arg(listPath, UpdateSite::packagePath(descriptor.newVersion)));
}

// Players who install the newest release ask the URL its settings.ini gives from then on: unless
// that address serves this site, no later release published here reaches them.
void SiteCheck::checkNextAddress(const QStringList &found)
{
    QString version;
    // Takes the highest version that has both a readable descriptor and a package. With 1, 2 and 3
    // listed and package 3 missing, version 2 is used, as players cannot install 3.
    for (auto listed = found.crbegin(); listed != found.crend() && version.isEmpty(); ++listed) {
        if (descriptors.contains(*listed) && packageOf(*listed).present)
            version = *listed;
        if (!error.isEmpty())
            return;
    }
    if (version.isEmpty())
        return;
    // value() returns a copy, and binding the reference to its member keeps that copy alive to the
    // end of the method, whatever is added to the cache meanwhile.
    const ModSettings &settings = packages.value(version).settings;
    if (!settings.isRead())
        return; // already reported as not a release
    checkLeadsBack(version, settings);
    if (error.isEmpty())
        checkMirrors(version, settings);
}

// Asks whether the URL in the newest release leads to this site. An unusable URL is a problem, a
// folder only yields a note, and over http one file, the release's own descriptor, is compared.
void SiteCheck::checkLeadsBack(const QString &version, const ModSettings &settings)
{
    const QString packagePath = UpdateSite::packagePath(version);
    if (const std::optional<ModSettings::Problem> unusable = ModSettings::urlProblem(settings.url)) {
        problem(QStringLiteral("%1: its settings.ini gives URL=%2, which players cannot use: %3. No later release can "
                               "reach them.")
                    .arg(packagePath, settings.url, PackageSettings::whyUnusable(*unusable)));
        return;
    }
    // A folder has no address to compare with: the author is told where to look.
    if (base.isEmpty()) {
        lines.append(QStringLiteral("Version %1, the newest, sends its players to %2 for every later release. A folder "
                                    "cannot show what that address serves: check it over http too: updater-publish "
                                    "check %2")
                         .arg(version, settings.url));
        return;
    }
    // The address checked serves this site by definition.
    if (isSameAddress(settings.url, base))
        return;

    const QUrl descriptorUrl = UpdateSite::descriptorUrl(settings.url, version);
    // The expected copy is built from the bytes read earlier, so this site is not asked again.
    const QString why = whyNotServed(descriptorUrl,
                                     fileOf(UpdateSite::descriptorPath(version), descriptors.value(version).bytes));
    // Also empty when a local file error stopped the comparison; the caller tests error
    // afterwards.
    if (why.isEmpty())
        return;
    problem(QStringLiteral("%1: its settings.ini gives URL=%2, but %3 %4. Players who install version %5 ask that "
                           "address, so no later release published here reaches them.")
                .arg(packagePath, settings.url, descriptorUrl.toString(), why, version));
}

// Players who cannot reach URL try each mirror in turn: one that serves another site, or part of
// this one, fails them just then.
void SiteCheck::checkMirrors(const QString &version, const ModSettings &settings)
{
    const QString packagePath = UpdateSite::packagePath(version);
    // Unusable mirrors are reported and left out, while the rest are still checked.
    QStringList usable;
    for (const QString &mirror : settings.mirrors) {
        if (const std::optional<ModSettings::Problem> unusable = ModSettings::urlProblem(mirror))
            problem(QStringLiteral("%1: its settings.ini gives the mirror %2, which players cannot use: %3.")
                        .arg(packagePath, mirror, PackageSettings::whyUnusable(*unusable)));
        else
            usable.append(mirror);
    }
    if (usable.isEmpty())
        return;
    if (base.isEmpty()) {
        lines.append(
            QStringLiteral("Version %1's players try its mirrors in turn when %2 does not answer: %3. A folder "
                           "cannot show what they serve: check them over http too: updater-publish check %2")
                .arg(version, settings.url, usable.join(QStringLiteral(", "))));
        return;
    }
    for (const QString &mirror : std::as_const(usable)) {
        if (isSameAddress(mirror, base))
            continue;
        // readWhole holds what this run has read to its end: the version list, descriptors,
        // packages, patches and lists of files. The comparison is therefore complete only because
        // this step follows the descriptor checks.
        const QStringList wrong = unserved(mirror, readWhole);
        // Must come before the test for an empty list: unserved() returns an empty list on a local
        // failure too, which would otherwise read as a good mirror.
        if (!error.isEmpty())
            return;
        if (wrong.isEmpty())
            lines.append(QStringLiteral("Mirror %1 serves this site as it is: the same %2 file(s).")
                             .arg(mirror)
                             .arg(readWhole.size()));
        else
            problem(QStringLiteral("Mirror %1, which version %2's players try when %3 does not answer, does not serve "
                                   "this site as it is: %4.")
                        .arg(mirror, version, settings.url, wrong.join(QStringLiteral("; "))));
    }
}

// For contents already in memory. Files that may be large are measured and hashed on disk by
// fileFacts().
SiteCheck::SiteFile SiteCheck::fileOf(const QString &path, const QByteArray &bytes)
{
    Sha256 hash;
    hash.addData(bytes.constData(), bytes.size());
    return {path, bytes.size(), hash.hexResult()};
}

// Returns one line per file that address does not serve as expected. An empty list means success
// only while error is empty.
QStringList SiteCheck::unserved(const QString &address, const QVector<SiteFile> &files)
{
    QStringList wrong;
    for (const SiteFile &file : files) {
        const QUrl url = fileUrl(address, file.path);
        bool unreachable = false;
        const QString why = whyNotServed(url, file, &unreachable);
        if (!error.isEmpty())
            return QStringList();
        if (!why.isEmpty())
            wrong.append(QStringLiteral("%1 %2").arg(url.toString(), why));
        // One unreachable file is taken to speak for the server. Going on could mean waiting out
        // the time limit again for each file left.
        if (unreachable)
            break;
    }
    return wrong;
}

// Returns why the file at url is not the expected one, or an empty string if it is. A local read
// or write failure also returns an empty string, but sets error.
QString SiteCheck::whyNotServed(const QUrl &url, const SiteFile &expected, bool *unreachable)
{
    // The prefix keeps this copy apart from the one fetch() makes of the same path: "a/b" becomes
    // "served-a_b" here and "a_b" there. Without it, a mirror's file would replace the site's own
    // copy.
    const QString local = downloads.filePath(QStringLiteral("served-")
                                             + QString(expected.path).replace(QLatin1Char('/'), QLatin1Char('_')));
    QString reason;
    // Bounded by the size this site's copy has: anything more is another file.
    const Fetched fetched = download(url, expected.size, local, &reason);
    // The caller may pass no pointer when it compares a single file and has no loop to stop.
    if (unreachable)
        *unreachable = fetched == Fetched::Unreachable;
    switch (fetched) {
    case Fetched::Whole: {
        QFile file(local);
        Sha256 hash;
        if (!file.open(QIODevice::ReadOnly) || !hash.addFile(&file)) {
            error = QStringLiteral("Cannot read \"%1\": %2").arg(QDir::toNativeSeparators(local), file.errorString());
            return QString();
        }
        // The limit stops a longer file during the transfer; a shorter or altered one is caught
        // here.
        const bool same = file.size() == expected.size && hash.hexResult() == expected.sha256;
        // A package's copy is not kept: another address's replaces it anyway.
        file.remove();
        if (same)
            return QString();
        return QStringLiteral("differs from this site's %1").arg(expected.path);
    }
    case Fetched::Missing:
        return QStringLiteral("is not there (404)");
    case Fetched::TooLarge:
        return QStringLiteral("is larger than this site's %1 (%2 bytes)").arg(expected.path).arg(expected.size);
    case Fetched::Unreachable:
        return QStringLiteral("cannot be fetched: %1").arg(reason);
    case Fetched::Failed:
        // download() has set error; the empty string below must not be taken for a match.
        break;
    }
    return QString();
}

// Finds the newest release in a site folder and remembers its URL and mirrors, which checkServed()
// then takes by index. It needs no run() before it.
bool SiteCheck::readNewestAddresses()
{
    error.clear();
    newest.clear();
    addresses.clear();
    // Only a folder will do here: an object made for an http site is refused as well.
    if (!base.isEmpty() || !QFileInfo(site).isDir()) {
        error = QStringLiteral("The site folder \"%1\" does not exist.").arg(QDir::toNativeSeparators(site));
        return false;
    }
    const QStringList found = UpdateSite::describedVersions(site);
    const QDir root(site);
    // Walks from the highest version down to the first whose package is there, so a described
    // version without a package is passed over.
    for (auto listed = found.crbegin(); listed != found.crend() && newest.isEmpty(); ++listed) {
        if (QFileInfo(root.filePath(UpdateSite::packagePath(*listed))).isFile())
            newest = *listed;
    }
    if (newest.isEmpty()) {
        error = QStringLiteral("The site \"%1\" holds no release to tell the address its players ask.")
                    .arg(QDir::toNativeSeparators(site));
        return false;
    }
    PackageInspection inspection(&archiver);
    const ModSettings settings = inspection.settingsOf(root.filePath(UpdateSite::packagePath(newest)));
    // The URL comes first, so index 0 is the URL and the mirrors follow from 1 in the order
    // players try them.
    addresses = QStringList{settings.url} + settings.mirrors;
    return true;
}

// Compares one address with the local site. Unlike run(), it reads only the version list and the
// descriptors, not the packages, so it stays quick enough to ask about each address in turn.
bool SiteCheck::checkServed(int index)
{
    lines.clear();
    error.clear();
    // Refuses any index when readNewestAddresses() has not found a release, as the list is empty
    // then. The message counts from 1, so index 0 is shown as address 1.
    if (index < 0 || index >= addresses.size()) {
        error = QStringLiteral("No address %1 of the newest release is known.").arg(index + 1);
        return false;
    }
    if (!downloads.isValid()) {
        error = QStringLiteral("Cannot make a temporary folder: %1").arg(downloads.errorString());
        return false;
    }
    const QString &url = addresses.at(index);
    if (ModSettings::urlProblem(url)) {
        error = QStringLiteral("%1 gives no address players can use (%2): run updater-publish check \"%3\".")
                    .arg(UpdateSite::packagePath(newest),
                         index == 0 ? QStringLiteral("URL=") + url : QStringLiteral("the mirror ") + url,
                         QDir::toNativeSeparators(site));
        return false;
    }
    // The constructor makes no manager for a folder, yet download() needs one. It is kept for
    // later calls.
    if (!network)
        network = std::make_unique<QNetworkAccessManager>();

    // Every descriptor, which players read, and the version list, by which a check over http finds them.
    const QDir root(site);
    QStringList paths{UpdateSite::versionIndexPath()};
    for (const QString &described : UpdateSite::describedVersions(site))
        paths.append(UpdateSite::descriptorPath(described));
    QVector<SiteFile> files;
    for (const QString &path : std::as_const(paths)) {
        QFile local(root.filePath(path));
        if (!local.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("Cannot read \"%1\": %2")
                        .arg(QDir::toNativeSeparators(local.fileName()), local.errorString());
            return false;
        }
        // Bounds the memory used: at most one byte beyond smallFileLimit is read from a file.
        files.append(fileOf(path, local.read(smallFileLimit + 1)));
    }
    const QStringList wrong = unserved(url, files);
    // Tested before the list, which is empty after a local failure too.
    if (!error.isEmpty())
        return false;
    const QString where = index == 0 ? QStringLiteral("where version %1 sends its players").arg(newest)
                                     : QStringLiteral("where version %1 sends its players when %2 does not answer")
                                           .arg(newest, addresses.constFirst());
    if (!wrong.isEmpty()) {
        error = QStringLiteral("%1, %2, does not serve this site as it is: %3. Until it does, those players hear of "
                               "no later release: upload the site to where %1 is served, or check that "
                               "address's server.")
                    .arg(url, where, wrong.join(QStringLiteral("; ")));
        return false;
    }
    lines.append(QStringLiteral("%1, %2, serves this site as it is.").arg(url, where));
    return true;
}

// Reports what lies in the update folder without a reason to be there. Folders named like a
// version are searched one level deeper by checkVersionFolder(); any other folder is reported as a
// whole.
void SiteCheck::checkStrays()
{
    const QDir folder(QDir(site).filePath(updateFolder()));
    // Hidden and system entries are asked for as well, since a web server may hand them out like
    // other files.
    const QFileInfoList entries = folder.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString path = updateFolder() + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() && UpdateSite::isPublishableVersion(entry.fileName()))
            checkVersionFolder(entry.fileName());
        // The note of a publication cut short is reported as such.
        else if (!entry.isFile()
                 || (path != UpdateSite::versionIndexPath() && path != UpdateSite::pendingPublicationPath()))
            stray(path, entry.isDir(), QString());
    }
}

void SiteCheck::checkVersionFolder(const QString &version)
{
    const QString folderPath = updateFolder() + QLatin1Char('/') + version;
    const QFileInfoList entries = QDir(QDir(site).filePath(folderPath))
                                      .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                         | QDir::NoDotAndDotDot,
                                                     QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString path = folderPath + QLatin1Char('/') + entry.fileName();
        // The entry must be a file: a folder that bears a package's name is still a stray. Patches
        // count only if a descriptor names them, which is why readDescriptors() has to run first.
        const bool accounted = entry.isFile()
                               && (path == UpdateSite::descriptorPath(version)
                                   || path == UpdateSite::packagePath(version) || namedPatches.contains(path)
                                   || path == UpdateSite::filesManifestPath(version));
        if (!accounted)
            stray(path, entry.isDir(), version);
    }
}

// Whatever lies below "update/" is served to anyone: a file nothing names is at best clutter,
// at worst an old package or patch someone may still fetch by hand.
void SiteCheck::stray(const QString &path, bool isFolder, const QString &version)
{
    // The tests below go from the most specific to the most general, and the first that fits
    // chooses the advice given. An empty version means the entry lies directly in the update
    // folder, where patches do not belong.
    const QString name = QFileInfo(path).fileName();
    if (UpdateSite::isPublishingLeftover(name))
        problem(
            QStringLiteral("%1: left by a publication that was killed; the next publication removes it.").arg(path));
    // What the publisher takes for its patches when it removes those no descriptor names.
    else if (!isFolder && !version.isEmpty() && QDir::match(UpdateSite::patchFileName(QStringLiteral("*")), name))
        problem(QStringLiteral("%1: no descriptor names this patch; the next publication of version %2 removes it, or "
                               "delete it.")
                    .arg(path, version));
    else
        problem(QStringLiteral("%1: no descriptor or version list accounts for this %2; it is served to anyone, but no "
                               "player uses it.")
                    .arg(path, isFolder ? QStringLiteral("folder") : QStringLiteral("file")));
}

// Fetches and inspects a version's package once per run and keeps the result, a missing package
// included, so several descriptors may offer one package without further downloads. Test error
// before using what it returns: an entry is stored even if the fetch failed.
const SiteCheck::Package &SiteCheck::packageOf(const QString &version)
{
    const auto known = packages.constFind(version);
    if (known != packages.cend())
        return *known;
    Package facts;
    // The archive is opened only if it is there and whole; a cut-off one already carries its
    // problem from fileFacts().
    if (fileFacts(UpdateSite::packagePath(version), statedPackageSize(version), &facts) && facts.present
        && !facts.cutOff) {
        PackageInspection inspection(&archiver);
        ArchiveListing listing;
        if (!inspection.list(facts.file, &listing)) {
            // Tells two causes apart: an archiver that could not do its work stops the check,
            // since other packages would fare no better, while an unreadable archive is a finding
            // about this package.
            if (inspection.archiverFailed())
                error = inspection.errorString();
            else
                facts.problem = QStringLiteral("not an archive that %1 can read.").arg(archiver.program());
        } else if (!inspection.readSettings(facts.file, listing, &facts.settings)) {
            facts.problem = inspection.errorString();
        } else if (!facts.settings.isRead()) {
            facts.problem = QStringLiteral("no readable settings.ini with [%General] at its top.");
        } else if (facts.settings.version != version) {
            // A package filed under the wrong version would leave its players with another version
            // number than the one they were offered.
            facts.problem =
                QStringLiteral("its settings.ini says Version=%1, not %2.").arg(facts.settings.version, version);
        }
    }
    return *packages.insert(version, facts);
}

// The largest size any descriptor states for version's package, or -1 when none states one.
// A package smaller than one of them is still fetched whole, and that descriptor named.
qint64 SiteCheck::statedPackageSize(const QString &version) const
{
    // If one descriptor states 100 bytes and another 120, the limit is 120: a file of 120 bytes is
    // read whole, and the first descriptor is then reported as wrong.
    qint64 stated = -1;
    for (const Listed &listed : descriptors) {
        if (listed.descriptor.newVersion == version)
            stated = std::max(stated, listed.descriptor.packageSize);
    }
    return stated;
}

// Fills in what is known of a file and returns false only when the check cannot go on, with error
// set. A missing file is a normal answer: true, with present left false. An oversized one is
// present and cutOff, without size or hash.
bool SiteCheck::fileFacts(const QString &path, qint64 statedSize, Package *facts)
{
    facts->present = false;
    switch (fetch(path, statedSize >= 0 ? statedSize : unsizedFileLimit, &facts->file)) {
    case Fetched::Whole:
        break;
    case Fetched::Missing:
        return true;
    case Fetched::TooLarge:
        facts->present = true;
        facts->cutOff = true;
        // Shifting by 30 bits turns bytes into GiB, so the message names 16.
        facts->problem =
            statedSize >= 0
                ? QStringLiteral("larger than the %1 bytes its descriptor states.").arg(statedSize)
                : QStringLiteral("larger than %1 GiB, more than any mod ships.").arg(unsizedFileLimit >> 30);
        return true;
    case Fetched::Unreachable:
    case Fetched::Failed:
        return false;
    }
    QFile file(facts->file);
    Sha256 hash;
    if (!file.open(QIODevice::ReadOnly) || !hash.addFile(&file)) {
        error = QStringLiteral("Cannot read \"%1\": %2").arg(QDir::toNativeSeparators(facts->file), file.errorString());
        return false;
    }
    facts->present = true;
    facts->size = file.size();
    facts->sha256 = hash.hexResult();
    // Only files read to their end get here, so the mirrors are not compared against partial
    // copies.
    readWhole.append({path, facts->size, facts->sha256});
    return true;
}

// A site's file, at most limit bytes of it. Anything but Whole, Missing and TooLarge leaves errorString() set.
SiteCheck::Fetched SiteCheck::fetch(const QString &path, qint64 limit, QString *localFile)
{
    // In a folder nothing is copied: localFile is then the site's own file, so callers may read it
    // but must not change or remove it.
    if (base.isEmpty()) {
        *localFile = QDir(site).filePath(path);
        const QFileInfo info(*localFile);
        if (!info.isFile())
            return Fetched::Missing;
        // A file of exactly limit bytes still counts as whole.
        return info.size() > limit ? Fetched::TooLarge : Fetched::Whole;
    }

    // One file per path on the site: the same path fetched again replaces its copy.
    *localFile = downloads.filePath(QString(path).replace(QLatin1Char('/'), QLatin1Char('_')));
    QString reason;
    const Fetched fetched = download(QUrl(base.toString(QUrl::StripTrailingSlash) + QLatin1Char('/') + path), limit,
                                     *localFile, &reason);
    // For the site being checked, an unanswered request ends the check, so it becomes Failed with
    // error set. whyNotServed() calls download() directly, because for a mirror the same outcome
    // is only a finding.
    if (fetched == Fetched::Unreachable) {
        error = QStringLiteral("Cannot fetch %1: %2").arg(path, reason);
        return Fetched::Failed;
    }
    return fetched;
}

// Streams url into localFile, and stops the transfer as soon as the body passes limit bytes; as the updater
// saves what it fetches, so the check is bounded as the players' downloads are.
SiteCheck::Fetched SiteCheck::download(const QUrl &url, qint64 limit, const QString &localFile, QString *reason)
{
    QNetworkRequest request = PlainRequest::make(url, stallMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, UserAgent::value("updater-publish"));
    // Redirects are followed, except from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Declared before the saver that works on it, so the saver is destroyed first, while the reply
    // still exists.
    const std::unique_ptr<QNetworkReply> reply(network->get(request));
    ReplySaver saver(reply.get(), localFile, limit);
    // The transfer time-out restarts on every byte: a server that trickles would hold the check for
    // hours. The fetch as a whole gets what its bound takes at the slowest rate still waited for.
    const qint64 deadlineMs = std::min<qint64>(stallMs + limit * 1000 / minimumBytesPerSecond,
                                               std::numeric_limits<int>::max());
    // With a stall limit of 30000 ms, a bound of 1000000 bytes and 1000 bytes a second, the fetch
    // gets 30000 + 1000000 = 1030000 ms. The sum is worked out in 64 bits and capped, because the
    // deadline is passed as an int.
    saver.setDeadline(int(deadlineMs));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not signal again, and waiting for it would never end.
    if (reply->isRunning())
        loop.exec();
    const SaveResult saved = saver.finish();

    // Gives 0 when no HTTP answer arrived; both tests of the status then fail and the saver's
    // result decides.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Comes ahead of the saver's result, because a 404 is an answer in its own right, whatever
    // became of the page sent with it.
    if (status == 404)
        return Fetched::Missing;
    // The saver refuses a long error page as it refuses a long file: the status says more.
    if (status >= 400 && saved.failure == SaveResult::Failure::TooLarge) {
        *reason = ServerAnswer::failureReason(reply.get(), ServerAnswer::Quoting::Bounded);
        return Fetched::Unreachable;
    }
    switch (saved.failure) {
    case SaveResult::Failure::None:
        return Fetched::Whole;
    case SaveResult::Failure::TooLarge:
        return Fetched::TooLarge;
    // The deadline ran out although bytes may still have been coming; Stalled, further down, is a
    // separate outcome.
    case SaveResult::Failure::TooSlow:
        *reason = QStringLiteral("it came slower than %1 bytes a second and was not whole after %2 s")
                      .arg(minimumBytesPerSecond)
                      .arg(deadlineMs / 1000);
        return Fetched::Unreachable;
    case SaveResult::Failure::Headers:
        *reason = QStringLiteral("its headers are over %1 lines or %2 KiB")
                      .arg(ReplyHeaders::maxCount)
                      .arg(ReplyHeaders::maxBytes / 1024);
        return Fetched::Unreachable;
    case SaveResult::Failure::Encoded:
        *reason = QStringLiteral("it came compressed (%1) although the bytes as stored were asked for")
                      .arg(saved.reason.isEmpty() ? QStringLiteral("?") : saved.reason);
        return Fetched::Unreachable;
    case SaveResult::Failure::Network:
    case SaveResult::Failure::Stalled:
        // The library's own words, which name the address and what the server answered.
        *reason = reply->errorString();
        return Fetched::Unreachable;
    case SaveResult::Failure::Write:
    case SaveResult::Failure::DiskFull:
        // Writing failed on this computer, which says nothing about the server, so it leaves the
        // switch to set error instead of a reason.
        break;
    }
    error = QStringLiteral("Cannot write \"%1\": %2").arg(QDir::toNativeSeparators(localFile), saved.reason);
    return Fetched::Failed;
}

// Records a finding and lets the check continue. Text appended to lines without this call is only
// a note and does not make run() fail.
void SiteCheck::problem(const QString &text)
{
    lines.append(text);
    ++problems;
}
