/*
 * Walks an update site, in a folder or over http(s), and gathers what is wrong with it. A run
 * looks for the mark of an unfinished publication, lists the versions, then compares each
 * descriptor with the package, patch and signatures it refers to. One fetch step hands back a
 * local path for either kind of site, and package facts stay in a map, so a package that several
 * descriptors offer is read once. Findings are counted and let the check go on; an error text set
 * along the way means something could not be read, and makes the run fail.
 */
#include "sitecheck.h"

#include "archivelisting.h"
#include "archiverprogram.h"
#include "packagesettings.h"
#include "releasesignature.h"
#include "sha256.h"
#include "updatesite.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace {

// The limit given to the archiver until setArchiver() replaces it.
const int archiverTimeoutMs = 60000;
// A server that sends nothing this long is given up.
const int transferTimeoutMs = 60000;

} // namespace

// The scheme alone decides the kind of site: "C:/site" parses with the scheme "c" and so stays a
// folder. An empty base means a folder everywhere below, and network exists only when base is set.
SiteCheck::SiteCheck(const QString &siteLocation)
    : site(siteLocation)
    , archiver(archiverExecutable(), archiverTimeoutMs)
{
    const QUrl url(siteLocation);
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
        base = url;
        network = std::make_unique<QNetworkAccessManager>();
    }
}

// Defined here because the unique_ptr needs the complete QNetworkAccessManager to delete it, and
// the header only declares that class.
SiteCheck::~SiteCheck() = default;

// Call it before run(): packages already in the map are not read again with the new program.
void SiteCheck::setArchiver(const QString &program, int timeoutMs)
{
    archiver = Archiver(program, timeoutMs);
}

bool SiteCheck::run()
{
    lines.clear();
    problems = 0;
    error.clear();
    // Only a folder can be tested up front; an http(s) site that cannot be reached shows at the
    // first fetch.
    if (base.isEmpty() && !QFileInfo(site).isDir()) {
        error = QStringLiteral("The site folder \"%1\" does not exist.").arg(QDir::toNativeSeparators(site));
        return false;
    }
    if (!downloads.isValid()) {
        error = QStringLiteral("Cannot make a temporary folder: %1").arg(downloads.errorString());
        return false;
    }

    QString note;
    bool missing = false;
    // Finding this file is the bad case. Its absence is the normal one and passes silently, while
    // a fetch that fails for another reason ends the run, as it leaves the question open.
    if (fetch(UpdateSite::pendingPublicationPath(), &note, &missing))
        problem(QStringLiteral("%1: a publication was cut short; run it again to finish it.")
                    .arg(UpdateSite::pendingPublicationPath()));
    else if (!missing)
        return false;

    const QStringList found = versions();
    if (!error.isEmpty())
        return false;
    // Stays -1 until a descriptor offers a valid version that is not older than its own.
    int newest = -1;
    for (const QString &version : found)
        checkDescriptor(version, &newest);
    // The loop does not stop at a failed read, so the error is looked at here, before the newest
    // version is judged from incomplete data.
    if (!error.isEmpty())
        return false;

    // If descriptors 1 and 2 both offer 3, newest is 3, and a list of only 1 and 2 lacks the
    // descriptor that version 3 itself asks for.
    if (newest >= 0) {
        const QString own = UpdateSite::descriptorPath(QString::number(newest));
        if (!found.contains(QString::number(newest)))
            problem(QStringLiteral("%1 is missing: players of version %2, the newest, cannot hear that nothing is "
                                   "newer.")
                        .arg(own)
                        .arg(newest));
    }
    // The count becomes the error text only now; until here a non-empty error meant that reading
    // failed.
    if (problems > 0) {
        error = QStringLiteral("Found %1 problem(s) on the site.").arg(problems);
        return false;
    }
    lines.append(
        QStringLiteral("Checked %1 descriptor(s): every one names files that exist as it states.").arg(found.size()));
    return true;
}

// On failure the list is empty and error is set, so the caller has to look at error before using
// the list.
QStringList SiteCheck::versions()
{
    if (base.isEmpty())
        return UpdateSite::describedVersions(site);
    // Over http there are no folder listings: the index the publisher keeps names the versions.
    QStringList found;
    QString index;
    bool missing = false;
    if (!fetch(UpdateSite::versionIndexPath(), &index, &missing)) {
        if (missing)
            error = QStringLiteral("The site has no %1 (updater-publish writes it); check the site's folder instead.")
                        .arg(UpdateSite::versionIndexPath());
        return found;
    }
    QFile file(index);
    if (file.open(QIODevice::ReadOnly)) {
        // Trimming takes off the carriage return of an index with Windows line ends; lines that
        // are not a publishable version are skipped without a finding.
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QString version = QString::fromUtf8(line.trimmed());
            if (UpdateSite::isPublishableVersion(version))
                found.append(version);
        }
    }
    // In version order, as describedVersions() gives a folder's.
    std::sort(found.begin(), found.end(), [](const QString &a, const QString &b) {
        return UpdateSite::versionNumber(a) < UpdateSite::versionNumber(b);
    });
    return found;
}

// Adds findings for one version and raises newest to what its descriptor offers. It returns early
// where the later comparisons would have nothing to compare with.
void SiteCheck::checkDescriptor(const QString &version, int *newest)
{
    const QString path = UpdateSite::descriptorPath(version);
    QString local;
    bool missing = false;
    if (!fetch(path, &local, &missing)) {
        if (missing)
            problem(QStringLiteral("%1 is missing.").arg(path));
        return;
    }
    const UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(local);
    int offered = 0;
    if (!UpdateSite::isPublishableVersion(descriptor.newVersion, &offered)) {
        problem(QStringLiteral("%1: newVersion \"%2\" is not a version.").arg(path, descriptor.newVersion));
        return;
    }
    // Equal is allowed: the descriptor of version 5 may offer 5, which tells its players that
    // nothing is newer, but offering 4 is a finding.
    if (offered < UpdateSite::versionNumber(version)) {
        problem(QStringLiteral("%1 offers version %2, which is older.").arg(path, descriptor.newVersion));
        return;
    }
    *newest = std::max(*newest, offered);

    const Package &target = packageOf(descriptor.newVersion);
    if (!error.isEmpty())
        return;
    const QString packagePath = UpdateSite::packagePath(descriptor.newVersion);
    if (!target.present) {
        problem(QStringLiteral("%1 offers %2, which is missing.").arg(path, packagePath));
        return;
    }
    // No return here: a package that is not a proper release still has a size and digest to
    // compare.
    if (!target.problem.isEmpty())
        problem(QStringLiteral("%1: %2").arg(packagePath, target.problem));
    // A negative size or an empty digest in the descriptor skips its comparison.
    if (descriptor.packageSize >= 0 && descriptor.packageSize != target.size)
        problem(QStringLiteral("%1 says %2 has %3 bytes; it has %4.")
                    .arg(path, packagePath)
                    .arg(descriptor.packageSize)
                    .arg(target.size));
    if (!descriptor.sha256.isEmpty() && descriptor.sha256 != target.sha256)
        problem(QStringLiteral("%1: the SHA256 of %2 does not match the file.").arg(path, packagePath));

    Package patch;
    // A patch that is mentioned but not fully described is a finding of its own. Otherwise
    // fileFacts() returns false only when reading failed, with error set; a patch that is not
    // there comes back as true with present false.
    if (descriptor.mentionsPatch()) {
        const QString patchPath = UpdateSite::patchPath(descriptor.newVersion, descriptor.patch);
        if (!descriptor.offersPatch())
            problem(QStringLiteral("%1: the patch keys are incomplete or malformed.").arg(path));
        else if (!fileFacts(patchPath, &patch))
            return;
        else if (!patch.present)
            problem(QStringLiteral("%1 offers the patch %2, which is missing.").arg(path, patchPath));
        else if (patch.size != descriptor.patchSize || patch.sha256 != descriptor.patchSha256)
            problem(QStringLiteral("%1: the size or SHA256 it states for %2 does not match the file.")
                        .arg(path, patchPath));
    }

    // The key and name the players of this version hold: those their own release brought.
    const Package &own = packageOf(version);
    if (!error.isEmpty())
        return;
    // When the descriptor offers its own version, this is the same package as target, whose
    // problem was already added above.
    if (own.present && !own.problem.isEmpty() && version != descriptor.newVersion)
        problem(QStringLiteral("%1: %2").arg(UpdateSite::packagePath(version), own.problem));
    // Without the package's settings the key is unknown. The note goes straight to lines, not
    // through problem(), so it does not make the run fail.
    if (!own.present || !own.settings.isRead()) {
        if (!descriptor.signature.isEmpty())
            lines.append(QStringLiteral("%1: signed, but the site has no package of version %2 to tell the key its "
                                        "players hold; the signature is not checked.")
                             .arg(path, version));
        return;
    }
    // Settings without a public key leave nothing to verify against, so both signature checks are
    // skipped.
    const QByteArray &key = own.settings.publicKey;
    if (key.isEmpty())
        return;
    const QString name = own.settings.modName;
    if (!ReleaseSignature::verify(key, descriptor.signedMessage(name), descriptor.signature))
        problem(QStringLiteral("%1: Signature is missing or not made with the key its players hold (%2) for the mod "
                               "\"%3\".")
                    .arg(path, QString::fromLatin1(key), name));
    // The patch message also takes the version, since a patch starts from one particular version.
    if (descriptor.mentionsPatch()
        && !ReleaseSignature::verify(key, descriptor.patchSignedMessage(name, version), descriptor.patchSignature))
        problem(QStringLiteral("%1: PatchSignature is missing or not made with the key its players hold.").arg(path));
}

// Returns the facts kept for a version, gathering them at the first request. Callers must look at
// error before trusting present: after a failed read the entry is stored too, with present still
// false.
const SiteCheck::Package &SiteCheck::packageOf(const QString &version)
{
    const auto known = packages.constFind(version);
    if (known != packages.cend())
        return *known;
    Package facts;
    if (fileFacts(UpdateSite::packagePath(version), &facts) && facts.present) {
        Archiver::Run listed;
        // An archiver run that fails sets error, as it says nothing about the site; a run that
        // ends with an unclean listing is held against the package.
        if (!archiver.read(ArchiveListing::arguments(QFileInfo(facts.file).absoluteFilePath()), 0, &listed)) {
            error = archiver.errorString();
        } else if (!listed.clean) {
            facts.problem = QStringLiteral("not an archive that %1 can read.").arg(archiver.program());
        } else {
            PackageSettings packageSettings(&archiver);
            const bool read = packageSettings.read(facts.file, ArchiveListing::parse(listed.output));
            // Kept even when a check below fails, so a package with the wrong version can still
            // supply the key and mod name for the signatures.
            facts.settings = packageSettings.settings();
            if (!read)
                facts.problem = packageSettings.errorString();
            else if (!facts.settings.isRead())
                facts.problem = QStringLiteral("no readable settings.ini with [%General] at its top.");
            else if (facts.settings.version != version)
                facts.problem =
                    QStringLiteral("its settings.ini says Version=%1, not %2.").arg(facts.settings.version, version);
        }
    }
    return *packages.insert(version, facts);
}

// True means the question was answered, including "not there", which leaves present false; false
// means error is set.
bool SiteCheck::fileFacts(const QString &path, Package *facts)
{
    bool missing = false;
    if (!fetch(path, &facts->file, &missing)) {
        facts->present = false;
        return missing;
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
    return true;
}

// Three outcomes: true with a readable path in localFile; false with missing set and no error,
// when the site lacks the file; false with missing unset and error set, when the transfer or the
// local write failed. For a folder site the path is the site's own file, so callers must not write
// to it.
bool SiteCheck::fetch(const QString &path, QString *localFile, bool *missing)
{
    *missing = false;
    if (base.isEmpty()) {
        *localFile = QDir(site).filePath(path);
        *missing = !QFileInfo(*localFile).isFile();
        return !*missing;
    }

    // One file per path on the site: the same path fetched again replaces its copy.
    *localFile = downloads.filePath(QString(path).replace(QLatin1Char('/'), QLatin1Char('_')));
    QFile file(*localFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("Cannot write \"%1\": %2").arg(QDir::toNativeSeparators(*localFile), file.errorString());
        return false;
    }
    // The slash is stripped and added back, so a base given with or without one at its end yields
    // the same address.
    QNetworkRequest request(QUrl(base.toString(QUrl::StripTrailingSlash) + QLatin1Char('/') + path));
    // The bytes as stored: what players download and check.
    request.setRawHeader("Accept-Encoding", "identity");
    // Redirects are followed, except from https to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs);
    QNetworkReply *reply = network->get(request);
    // The local loop makes the transfer synchronous. Data is written as it arrives, so a large
    // package need not be held in memory; a transfer timeout aborts the reply, which also emits
    // finished and ends the loop.
    QEventLoop loop;
    bool written = true;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop,
                     [&] { written = written && file.write(reply->readAll()) >= 0; });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Takes what arrived after the last readyRead; the flush brings out a write error, such as a
    // full disk, that buffering would hide.
    written = written && file.write(reply->readAll()) >= 0 && file.flush();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reason = reply->errorString();
    const bool failed = reply->error() != QNetworkReply::NoError;
    reply->deleteLater();
    file.close();
    // Tested before failed, because Qt reports a 404 as an error too. Without any HTTP response
    // the status is 0, so an unreachable server is never taken for a missing file.
    if (status == 404) {
        *missing = true;
        return false;
    }
    if (failed || !written) {
        error = failed ? QStringLiteral("Cannot fetch %1: %2").arg(path, reason)
                       : QStringLiteral("Cannot write \"%1\".").arg(QDir::toNativeSeparators(*localFile));
        return false;
    }
    return true;
}

// Every finding that must fail the run goes through here; a line appended directly is only a note.
void SiteCheck::problem(const QString &text)
{
    lines.append(text);
    ++problems;
}
