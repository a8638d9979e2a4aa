#include "publisher.h"

#include "archivecontent.h"
#include "archiverprogram.h"
#include "filemanifest.h"
#include "inifile.h"
#include "packagesettings.h"
#include "releasenoteshistory.h"
#include "releasecheck.h"
#include "sha256.h"
#include "sitelock.h"
#include "sizetext.h"
#include "updatefiles.h"
#include "zipdirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace {

// The time each run of the archiver may take, beyond what the data it handles earns it.
const int archiverTimeoutMs = 60000;

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString notPublishable(const QString &which, const QString &version)
{
    return QStringLiteral("The %1 version \"%2\" is not a whole number from 0 to 2147483647 written in digits "
                          "without leading zeros.")
        .arg(which, version);
}

// The folder that would hold path once created: the nearest one that exists.
QFileInfo nearestExisting(const QString &path)
{
    QFileInfo info(path);
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            break;
        info = QFileInfo(parent);
    }
    return info;
}

// The version a cut-short publication's note names.
QString pendingVersion(const QString &noteFile)
{
    QFile note(noteFile);
    if (!note.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray text = note.read(1024).trimmed();
    return text.startsWith("version=") ? QString::fromUtf8(text.mid(8)) : QString();
}

} // namespace

Publisher::Publisher(const QString &siteFolder, const QString &version, const QString &packageFile)
    : site(siteFolder)
    , newVersionText(version)
    , package(packageFile)
    , archiver(archiverExecutable(), archiverTimeoutMs)
    , inspection(&archiver)
    , writer(site, &signing)
{
}

void Publisher::setOlderVersions(const QStringList &versions)
{
    requestedVersions = versions;
}

void Publisher::setArchiver(const QString &program, int timeoutMs)
{
    archiver = Archiver(program, timeoutMs);
}

void Publisher::setAllowRatio(bool allow)
{
    inspection.setAllowRatio(allow);
}

void Publisher::setSigningKey(const QString &keyFile)
{
    signing.setKeyFile(keyFile);
}

void Publisher::setNewSigningKey(const QString &keyFile)
{
    signing.setNewKeyFile(keyFile);
}

void Publisher::setBasePackages(const QMap<QString, QString> &packagesByVersion)
{
    givenBases = packagesByVersion;
}

void Publisher::setPatchLimit(int versions)
{
    patchLimit = versions;
}

void Publisher::setNewUrl(const QString &url)
{
    newUrl = url;
}

void Publisher::setReplace(bool replaceVersion)
{
    replace = replaceVersion;
}

void Publisher::setPlayerFiles(const QStringList &globs)
{
    playerMarks.setGiven(globs);
}

void Publisher::setNoPlayerFiles(const QStringList &globs)
{
    playerMarks.setTakenBack(globs);
}

void Publisher::setNotesFile(const QString &file)
{
    notesFile = file;
}

bool Publisher::publish()
{
    run = Run();
    writer = SiteWriter(site, &signing);
    if (!checkNewVersion() || !checkSite())
        return false;
    const bool newSite = !QFileInfo(site.versionsFolder()).isDir();
    bool published = false;
    {
        SiteLock lock(site.root());
        published = lockSite(&lock) && (writer.removeLeftovers() || fail(writer.errorString())) && publishLocked();
    }
    if (!published) {
        writer.discardStaged();
        if (writer.writtenFiles().isEmpty())
            writer.removeCreatedFolders();
        return false;
    }
    // A typo in SITE would otherwise make a new, empty site without a word.
    if (newSite)
        run.notes.prepend(QStringLiteral("New site: %1 held no update folder before; this is its first release.")
                              .arg(native(QFileInfo(site.root()).absoluteFilePath())));
    return true;
}

bool Publisher::lockSite(SiteLock *lock)
{
    // A first publication makes the site's folder.
    if (!writer.makeFolders(lock->path()))
        return fail(writer.errorString());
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
    if (!check())
        return false;
    run.notes.append(playerMarks.notes());
    if (alreadyPublished()) {
        run.notes.append(QStringLiteral("Version %1 is on the site already with this package: nothing changed.")
                             .arg(newVersionText));
        return true;
    }
    // Built inside the site's update folder, on its file system, so each patch goes into place by
    // renaming; the work folder goes with the builder, whatever happens, and a killed run's is
    // removed by the next.
    keepPlacedPatches();
    std::optional<PatchBuilder> builder;
    const bool anyPatch = std::any_of(run.offers.cbegin(), run.offers.cend(),
                                      [](const Offer &offer) { return offer.patched && !offer.patch.inPlace; });
    if (anyPatch) {
        if (!writer.makeFolders(QDir(site.versionsFolder()).filePath(QStringLiteral("."))))
            return fail(writer.errorString());
        builder.emplace(&archiver, site.versionsFolder());
        if (!buildPatches(&*builder))
            return false;
    }
    describeOffers(QFileInfo(package).size());
    if (!write())
        return false;
    // Announced only once it is on the site: a refused or unfinished key change leaves the old key
    // in use. checkKeys() accepts a new key only for a change.
    if (!signing.newKey().isEmpty())
        run.notes.append(QStringLiteral("Key change: once they install version %1, players take only releases signed "
                                        "with \"%2\". Sign every later release with --key %2.")
                             .arg(newVersionText, native(signing.newKey())));
    if (!newUrl.isEmpty())
        run.notes.append(QStringLiteral("Move: players who install version %1 will ask %2 for every later release. "
                                        "Put this site there (updater-publish upload) before they install it, and "
                                        "check it with: updater-publish check %2")
                             .arg(newVersionText, newUrl));
    if (replace)
        run.notes.append(QStringLiteral("Replaced version %1's package: players who installed it before keep the old "
                                        "copy, since they are not offered version %1 again. Only a higher version "
                                        "reaches them.")
                             .arg(newVersionText));
    return true;
}

bool Publisher::check()
{
    if (!checkNewVersion() || !checkSite())
        return false;
    readSite();
    return checkNotes() && checkPending() && checkOrder() && collectOffers()
           && (signing.checkKeyFiles(&run.warnings) || fail(signing.errorString())) && checkBases() && checkPackage()
           && checkUrl() && checkPlayerFiles()
           && (signing.checkPackage(package, run.packageContent) || fail(signing.errorString()))
           && checkEarlierPackages() && checkKeys() && checkRepublication() && checkTargets() && buildFilesManifest();
}

bool Publisher::checkNewVersion()
{
    if (!UpdateSite::isPublishableVersion(newVersionText, &run.newVersion))
        return fail(notPublishable(QStringLiteral("new"), newVersionText));
    return true;
}

bool Publisher::checkSite()
{
    // A first release makes the site folder; anything else in its place is a mistake.
    const QFileInfo info(site.root());
    if (info.exists() && !info.isDir())
        return fail(QStringLiteral("The site \"%1\" is not a folder.").arg(native(site.root())));
    return true;
}

bool Publisher::checkPlayerFiles()
{
    // The newest release's marks, kept unless taken back: an author names the player's files once.
    const QString newestList = run.newestVersion.isEmpty()
                                   ? QString()
                                   : site.path(UpdateSite::filesManifestPath(run.newestVersion));
    if (!playerMarks.readKept(newestList, run.newestVersion))
        return fail(playerMarks.errorString());
    if (!playerMarks.resolve(run.packageContent.files().keys(), package))
        return fail(playerMarks.errorString());
    return true;
}

bool Publisher::checkNotes()
{
    if (notesFile.isEmpty())
        return true;
    QFile file(notesFile);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot read the notes \"%1\": %2").arg(native(notesFile), file.errorString()));
    // CR LF counts once: a note within the bound takes at most twice it, and a byte order mark.
    const qint64 readable = 2 * qint64(UpdateSite::maxNotesBytes) + 3;
    QByteArray bytes = file.read(readable + 1);
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("Cannot read the notes \"%1\": %2").arg(native(notesFile), file.errorString()));
    const QString tooLong = QStringLiteral("The notes \"%1\" are longer than players are shown: at most %2 lines and "
                                           "%3 bytes of UTF-8. Shorten them.")
                                .arg(native(notesFile))
                                .arg(UpdateSite::maxNotesLines)
                                .arg(UpdateSite::maxNotesBytes);
    if (bytes.size() > readable)
        return fail(tooLong);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    bytes.replace("\r\n", "\n");
    if (!Ini::isUtf8(bytes))
        return fail(QStringLiteral("The notes \"%1\" are not UTF-8 text: save them as UTF-8.").arg(native(notesFile)));
    QString text = QString::fromUtf8(bytes);
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    if (text.isEmpty())
        return fail(QStringLiteral("The notes \"%1\" hold no text.").arg(native(notesFile)));
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() > UpdateSite::maxNotesLines || text.toUtf8().size() > UpdateSite::maxNotesBytes)
        return fail(tooLong);
    // Players see text and line feeds only: the updater drops the rest, which would show them
    // another note than the author read.
    for (int line = 0; line < lines.size(); ++line) {
        for (const QChar c : lines.at(line)) {
            if (!UpdateSite::isShownInNotes(c))
                return fail(QStringLiteral("Line %1 of the notes \"%2\" holds the control character U+%3, which "
                                           "players would not see: remove it.")
                                .arg(line + 1)
                                .arg(native(notesFile))
                                .arg(c.unicode(), 4, 16, QLatin1Char('0')));
        }
    }
    run.encodedNotes = UpdateSite::Descriptor::encodeNotes(text);
    return true;
}

bool Publisher::checkPending()
{
    const QString file = site.path(UpdateSite::pendingPublicationPath());
    if (!QFileInfo::exists(file))
        return true;
    const QString pending = pendingVersion(file);
    if (pending == newVersionText)
        return true;
    return fail(QStringLiteral("The publication of version %1 was cut short (\"%2\" is still there): some "
                               "descriptors may not match the files yet. Run that publication again to finish it "
                               "before publishing version %3.")
                    .arg(pending.isEmpty() ? QStringLiteral("?") : pending, native(file), newVersionText));
}

void Publisher::readSite()
{
    // Each check below looks at the same folders and descriptors: they are read once.
    run.folders = site.versionFolders();
    for (const QString &folder : std::as_const(run.folders)) {
        const QString file = site.descriptorFile(folder);
        if (QFileInfo(file).isFile())
            run.descriptors.insert(folder, UpdateSite::Descriptor::read(file));
    }
}

bool Publisher::checkOrder()
{
    // A lower version would take back what players of the newest have, or never reach them.
    int newest = -1;
    for (const QString &folder : std::as_const(run.folders)) {
        int number = 0;
        if (UpdateSite::isPublishableVersion(folder, &number) && QFileInfo(site.packageFile(folder)).isFile())
            newest = std::max(newest, number);
        if (UpdateSite::isPublishableVersion(run.descriptors.value(folder).newVersion, &number))
            newest = std::max(newest, number);
    }
    if (newest > run.newVersion)
        return fail(QStringLiteral("Version %1 is below version %2, the newest on the site: players who have %2, or "
                                   "are offered it, would never get version %1. To withdraw a release, publish its "
                                   "content again as a higher version.")
                        .arg(newVersionText)
                        .arg(newest));
    return true;
}

bool Publisher::collectOffers()
{
    QStringList versions;
    if (requestedVersions.isEmpty()) {
        // Folders such as "08" or "+3" are not versions: no mod asks for them.
        for (const QString &name : std::as_const(run.folders)) {
            int number = 0;
            if (UpdateSite::isPublishableVersion(name, &number) && number < run.newVersion)
                versions.append(name);
        }
    } else {
        for (const QString &text : requestedVersions) {
            int number = 0;
            if (!UpdateSite::isPublishableVersion(text, &number))
                return fail(notPublishable(QStringLiteral("older"), text));
            if (number >= run.newVersion)
                return fail(
                    QStringLiteral("The older version %1 is not below the new version %2.").arg(text, newVersionText));
            if (!versions.contains(text))
                versions.append(text);
        }
    }

    // Descriptors that already offer N describe the package about to be replaced, so they are
    // rewritten too. One signed descriptor means players hold the key.
    for (const QString &folder : std::as_const(run.folders)) {
        const auto existing = run.descriptors.constFind(folder);
        if (existing == run.descriptors.cend())
            continue;
        run.siteSigned = run.siteSigned || !existing->signature.isEmpty();
        if (existing->newVersion == newVersionText && folder != newVersionText && !versions.contains(folder))
            versions.append(folder);
    }

    for (const QString &version : std::as_const(versions)) {
        Offer offer;
        offer.version = version;
        const QString base = givenBases.value(version, site.packageFile(version));
        if (QFileInfo(base).isFile())
            offer.basePackage = base;
        run.offers.append(offer);
    }
    return true;
}

bool Publisher::checkBases()
{
    // With a limit, the versions nearest N keep their patches: most players are on those.
    QVector<std::pair<int, QString>> candidates;
    for (const Offer &offer : std::as_const(run.offers))
        candidates.append({UpdateSite::versionNumber(offer.version), offer.version});
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
    if (candidates.size() > patchLimit)
        candidates.resize(patchLimit);
    QStringList patchable;
    for (const auto &candidate : std::as_const(candidates))
        patchable.append(candidate.second);

    QStringList offered;
    for (const Offer &offer : std::as_const(run.offers))
        offered.append(offer.version);
    for (auto it = givenBases.cbegin(); it != givenBases.cend(); ++it) {
        const QString &version = it.key();
        int number = 0;
        if (!UpdateSite::isPublishableVersion(version, &number))
            return fail(notPublishable(QStringLiteral("base package's"), version));
        if (!offered.contains(version))
            return fail(QStringLiteral("A base package is given for version %1, but version %2 is not offered to it.")
                            .arg(version, newVersionText));
        if (!patchable.contains(version))
            return fail(QStringLiteral("A base package is given for version %1, but --patches-for %2 builds no patch "
                                       "for it.")
                            .arg(version)
                            .arg(patchLimit));
        if (!inspection.checkReadable(it.value()))
            return fail(inspection.errorString());
    }

    // A version's own package tells what its players hold (the key, the mod's name) and is what
    // its patch is built from. It is only read, never unpacked: it need only be readable, with
    // nothing in it that the updater would not have installed.
    for (Offer &offer : run.offers) {
        if (offer.basePackage.isEmpty()) {
            offer.whyNoPatch = QStringLiteral("no package of version %1 to compare with (on the site, or given with "
                                              "--base %1=FILE)")
                                   .arg(offer.version);
            continue;
        }
        if (!inspection.list(offer.basePackage, &offer.baseListing)
            || !inspection.checkSafe(offer.basePackage, offer.baseListing, QStringList(), false)
            || !inspection.readSettings(offer.basePackage, offer.baseListing, &offer.installed))
            return fail(inspection.errorString());
        offer.patched = patchable.contains(offer.version);
        if (!offer.patched)
            offer.whyNoPatch = QStringLiteral("--patches-for %1 leaves it out").arg(patchLimit);
    }
    return true;
}

bool Publisher::checkPackage()
{
    // Reading every file's data, checked against its CRC-32, tests the package as 7za's own test
    // would; what it learns (each file's digest and first bytes) serves the checks and patches below.
    if (!inspection.checkReadable(package)
        || !inspection.checkArchive(package, UpdateFiles::reservedNames(), &run.packageListing, false))
        return fail(inspection.errorString());
    if (!run.packageContent.read(&archiver, QFileInfo(package).absoluteFilePath(), run.packageListing))
        return fail(run.packageContent.errorString());
    return checkRelease();
}

bool Publisher::checkRelease()
{
    // The updater fetches update.zip and reads settings.ini to know what it has installed: a
    // package that is not this mod's next release would break every player's mod.
    const QString where = native(package);
    if (run.packageListing.type() != QLatin1String("zip"))
        return fail(QStringLiteral("The package \"%1\" is a %2 archive, not a zip. Pack the mod's files as a zip, "
                                   "e.g. in the mod folder: 7za a -tzip -mcu=on ../mod-%3.zip .")
                        .arg(where, run.packageListing.type(), newVersionText));
    if (!inspection.readSettings(package, run.packageListing, &run.release))
        return fail(inspection.errorString());
    // Read as the updater reads it too, so players see what the author wrote; other tools may not.
    if (run.release.encoding != Ini::Encoding::Utf8)
        run.warnings.append(QStringLiteral("The settings.ini in \"%1\" is not UTF-8: it was read as %2, as the "
                                           "updater reads it too, but save it as UTF-8 (in Notepad: Save As, "
                                           "Encoding UTF-8).")
                                .arg(where, Ini::encodingName(run.release.encoding)));

    const ModSettings &release = run.release;
    switch (release.status) {
    case ModSettings::Status::Missing: {
        const QString folder = ReleaseCheck::ofListing(run.packageListing).detail;
        if (!folder.isEmpty())
            return fail(QStringLiteral("The package \"%1\" holds everything inside one folder, \"%2\": players would "
                                       "get the mod as a subfolder of itself, without its settings.ini. Pack the "
                                       "folder's contents, not the folder: inside it, 7za a -tzip -mcu=on "
                                       "../mod-%3.zip .")
                            .arg(where, folder, newVersionText));
        return fail(QStringLiteral("The package \"%1\" has no settings.ini at its top. Every release brings the mod's "
                                   "settings.ini saying its new Version: without it players are offered the same "
                                   "update again after every install, and a patch would delete their settings.ini.")
                        .arg(where));
    }
    case ModSettings::Status::Unreadable:
        return fail(QStringLiteral("The settings.ini in \"%1\" cannot be read.").arg(where));
    case ModSettings::Status::TooLarge:
        return fail(QStringLiteral("The settings.ini in \"%1\" is larger than %2 KiB: that is not a mod's settings, "
                                   "and the updater refuses to install a package bringing it.")
                        .arg(where)
                        .arg(ModSettings::maxFileSize / 1024));
    case ModSettings::Status::NoGeneralSection:
        return fail(QStringLiteral("The settings.ini in \"%1\" has nothing under [%General] (a plain [General] "
                                   "section reads as empty): write ModName, Version and URL under [%General].")
                        .arg(where));
    case ModSettings::Status::Read:
        break;
    }
    if (release.modName.isEmpty() || release.url.isEmpty())
        return fail(QStringLiteral("The settings.ini in \"%1\" gives no %2: players would be left without it.")
                        .arg(where, release.modName.isEmpty() ? QStringLiteral("ModName") : QStringLiteral("URL")));
    if (release.version != newVersionText)
        return fail(QStringLiteral("The settings.ini in \"%1\" says Version=%2, but the package is published as "
                                   "version %3: its players would be offered it again after every install. Set "
                                   "Version=%3 in it.")
                        .arg(where, release.version, newVersionText));
    return true;
}

bool Publisher::checkUrl()
{
    // Players ask the package's URL for every later release: one they cannot use cuts them off for good.
    const QString &url = run.release.url;
    if (const std::optional<ModSettings::Problem> problem = ModSettings::urlProblem(url)) {
        return fail(QStringLiteral("The settings.ini in \"%1\" gives URL=%2, which players cannot use: %3. Every "
                                   "player who installs it would ask that address for later releases, and none "
                                   "could ever reach them. Write the address the site is served at, e.g. "
                                   "URL=https://example.org/mymod.")
                        .arg(native(package), url, PackageSettings::whyUnusable(*problem)));
    }

    // The newest release on the site tells where its players ask now: a package naming another
    // address moves them, which must be meant.
    for (auto it = run.folders.crbegin(); it != run.folders.crend(); ++it) {
        if (UpdateSite::isPublishableVersion(*it) && QFileInfo(site.packageFile(*it)).isFile()) {
            run.newestVersion = *it;
            run.newest = packageSettings(*it);
            break;
        }
    }
    const bool moves = run.newest.isRead() && !run.newest.url.isEmpty() && run.newest.url != url;
    if (newUrl.isEmpty()) {
        if (moves)
            return fail(QStringLiteral("The package's settings.ini gives URL=%1, but version %2, the newest on the "
                                       "site, gives URL=%3: players who install this release would ask %1 for every "
                                       "later one. If the mod is moving there, give --new-url %1; otherwise put "
                                       "URL=%3 in settings.ini.")
                            .arg(url, run.newestVersion, run.newest.url));
        return true;
    }
    if (newUrl != url)
        return fail(QStringLiteral("--new-url %1 is not the package's URL: its settings.ini gives URL=%2. Give "
                                   "--new-url exactly the address players will move to.")
                        .arg(newUrl, url));
    if (!moves)
        return fail(QStringLiteral("--new-url is for a move, but %1")
                        .arg(run.newest.isRead() ? QStringLiteral("version %1, the newest on the site, gives the same "
                                                                  "URL already.")
                                                       .arg(run.newestVersion)
                                                 : QStringLiteral("the site holds no earlier release to move from.")));
    return true;
}

bool Publisher::checkEarlierPackages()
{
    // A package packed inside the mod folder lands in the next release: every player would
    // download the mod twice over, and every patch would carry it.
    const auto &files = run.packageContent.files();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!it->head.startsWith("PK\x03\x04"))
            continue;
        QTemporaryDir folder;
        const QString copy = folder.filePath(QStringLiteral("inner.zip"));
        QFile out(copy);
        if (!folder.isValid() || !out.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("Cannot make a temporary file to look into \"%1\".").arg(it.key()));
        Archiver::Run extracted;
        const Archiver::Sink sink = [&out](const char *data, qint64 size) { return out.write(data, size) == size; };
        if (!archiver.read({QStringLiteral("x"), QStringLiteral("-so"), QStringLiteral("-spd"),
                            QStringLiteral("-sccUTF-8"), QStringLiteral("--"), QFileInfo(package).absoluteFilePath(),
                            it->entry},
                           it->size, &extracted, sink))
            return fail(archiver.errorString());
        out.close();
        Archiver::Run listed;
        if (!extracted.clean || !archiver.read(ArchiveListing::arguments(copy), 0, &listed) || !listed.clean)
            continue;
        PackageSettings inner(&archiver);
        if (inner.read(copy, ArchiveListing::parse(listed.output)) && inner.settings().isRead()
            && inner.settings().modName == run.release.modName)
            return fail(
                QStringLiteral("The package \"%1\" holds \"%2\", a package of this mod (its settings.ini "
                               "names \"%3\", version %4): it was packed from inside the mod folder. Pack "
                               "into the folder above, e.g. in the mod folder: 7za a -tzip -mcu=on "
                               "../mod-%5.zip . — after removing \"%2\".")
                    .arg(native(package), it.key(), run.release.modName, inner.settings().version, newVersionText));
    }
    return true;
}

bool Publisher::checkRepublication()
{
    const QString current = site.packageFile(newVersionText);
    if (!QFileInfo(current).isFile()) {
        if (replace)
            return fail(QStringLiteral("--replace is for a version already on the site, but version %1 is not.")
                            .arg(newVersionText));
        return true;
    }
    QByteArray digests[2];
    const QString files[2] = {current, package};
    for (int i = 0; i < 2; ++i) {
        QFile file(files[i]);
        Sha256 hash;
        if (!file.open(QIODevice::ReadOnly) || !hash.addFile(&file))
            return fail(QStringLiteral("Cannot read \"%1\": %2").arg(native(files[i]), file.errorString()));
        digests[i] = hash.hexResult();
    }
    run.samePackage = digests[0] == digests[1];
    if (run.samePackage) {
        // The same bytes again finish a publication cut short, or change nothing.
        replace = false;
        return true;
    }
    // Players already on N are never offered it again: they would keep the old copy without a word.
    if (!replace)
        return fail(QStringLiteral("Version %1 is on the site already, with another package. Players who installed it "
                                   "keep that copy, since they are never offered version %1 again: publish the change "
                                   "as a higher version. To put this package in its place anyway, for those who "
                                   "install version %1 from now on, give --replace.")
                        .arg(newVersionText));
    return true;
}

bool Publisher::alreadyPublished() const
{
    if (!run.samePackage || QFileInfo::exists(site.path(UpdateSite::pendingPublicationPath())))
        return false;
    const UpdateSite::Descriptor own = run.descriptors.value(newVersionText);
    // A new note is a change: every descriptor is written again to carry it.
    if (own.newVersion != newVersionText || own.sha256.isEmpty() || own.notes != run.encodedNotes)
        return false;
    // A site from before the lists of files, or one whose list marks other player files, gets this one.
    QFile listed(site.path(UpdateSite::filesManifestPath(newVersionText)));
    if (!listed.open(QIODevice::ReadOnly) || listed.readAll() != run.filesManifest || own.files.isEmpty())
        return false;
    return std::all_of(run.offers.cbegin(), run.offers.cend(), [&](const Offer &offer) {
        const UpdateSite::Descriptor existing = run.descriptors.value(offer.version);
        return !offer.keptAway.isEmpty()
               || (existing.newVersion == newVersionText && existing.sha256 == own.sha256 && existing.notes == own.notes
                   && existing.offersPatch() == offer.patched && !existing.signature.isEmpty() == signing.signs());
    });
}

bool Publisher::checkKeys()
{
    if (!signing.checkReleaseKey(run.release.publicKey, run.siteSigned, run.newestVersion, run.newest.publicKey))
        return fail(signing.errorString());
    if (!signing.signs())
        return true;

    // Each older version's players check with the key they hold: that of their own release.
    for (Offer &offer : run.offers) {
        const UpdateSite::Descriptor existing = run.descriptors.value(offer.version);
        if (signing.acceptedBy(offer.installed, existing, heldModName(offer)))
            continue;
        // Players who are offered a release carrying this key reach N through it; others would be stranded.
        const bool reachesThisKey = existing.newVersion != newVersionText
                                    && signing.isCurrentKey(packageSettings(existing.newVersion).publicKey);
        if (requestedVersions.contains(offer.version) || !reachesThisKey)
            return fail(QStringLiteral("Players of version %1 hold another key than the one --key signs with (%2): "
                                       "they would refuse this release. Sign with the key their release carries, "
                                       "or leave version %1 out.")
                            .arg(offer.version, QString::fromLatin1(signing.publicKey())));
        offer.keptAway = QStringLiteral("its players hold another key than --key's; it keeps offering %1")
                             .arg(existing.newVersion.isEmpty() ? QStringLiteral("nothing") : existing.newVersion);
        offer.patched = false;
    }
    return true;
}

bool Publisher::checkTargets()
{
    // Anything in the way is found now rather than halfway through writing.
    QStringList files{site.packageFile(newVersionText), site.descriptorFile(newVersionText),
                      site.path(UpdateSite::pendingPublicationPath()), site.path(UpdateSite::versionIndexPath())};
    for (const Offer &offer : std::as_const(run.offers)) {
        if (!offer.keptAway.isEmpty())
            continue;
        files.append(site.descriptorFile(offer.version));
        if (offer.patched)
            files.append(site.patchFile(newVersionText, offer.version));
    }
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

void Publisher::keepPlacedPatches()
{
    if (!run.samePackage)
        return;
    for (Offer &offer : run.offers) {
        const UpdateSite::Descriptor existing = run.descriptors.value(offer.version);
        // A base given may differ from the one the site's patch was built from.
        if (!offer.patched || givenBases.contains(offer.version) || existing.newVersion != newVersionText
            || existing.sha256 != run.packageSha256 || !existing.offersPatch()
            || existing.patch != UpdateSite::patchFileName(offer.version))
            continue;
        const QString placed = site.patchFile(newVersionText, offer.version);
        QFile file(placed);
        Sha256 hash;
        // One that is not what its descriptor states is built again.
        if (file.open(QIODevice::ReadOnly) && file.size() == existing.patchSize && hash.addFile(&file)
            && hash.hexResult() == existing.patchSha256)
            offer.patch = SiteWriter::Patch{placed, existing.patchSha256, existing.patchSize, true};
    }
}

bool Publisher::buildPatches(PatchBuilder *builder)
{
    // Each package's data is read once, whatever the number of patches.
    const QString newPackage = QFileInfo(package).absoluteFilePath();
    const ArchiveContent &newContent = run.packageContent;
    QVector<PatchBuilder::Base> contents;
    for (const Offer &offer : std::as_const(run.offers)) {
        if (!offer.patched || offer.patch.inPlace)
            continue;
        PatchBuilder::Base old{offer.version, QFileInfo(offer.basePackage).absoluteFilePath(), ArchiveContent()};
        if (!old.content.read(&archiver, old.package, offer.baseListing))
            return fail(old.content.errorString());
        contents.append(old);
    }
    if (!builder->build(newVersionText, newPackage, newContent, contents))
        return fail(builder->errorString());

    for (const PatchBuilder::Patch &patch : builder->patches()) {
        if (!checkPatch(patch, newContent))
            return false;
        QFile file(patch.file);
        Sha256 hash;
        if (!file.open(QIODevice::ReadOnly) || !hash.addFile(&file))
            return fail(QStringLiteral("Cannot read \"%1\": %2").arg(native(patch.file), file.errorString()));
        for (Offer &offer : run.offers) {
            if (offer.version == patch.fromVersion)
                offer.patch = SiteWriter::Patch{patch.file, hash.hexResult(), file.size()};
        }
    }
    return true;
}

bool Publisher::checkPatch(const PatchBuilder::Patch &patch, const ArchiveContent &newContent)
{
    const QString &file = patch.file;
    // A patch is unpacked like a full package and must pass the same checks; only its manifest
    // and deltas may bring those names.
    QStringList reservedNames = UpdateFiles::reservedNames();
    reservedNames.removeAll(UpdateFiles::patchManifest);
    reservedNames.removeAll(UpdateFiles::patchDeltas);
    ArchiveListing listing;
    if (!inspection.checkArchive(file, reservedNames, &listing))
        return fail(inspection.errorString());

    // And it holds exactly the files it was built for, each with the new package's data.
    QSet<QString> expected(patch.paths.cbegin(), patch.paths.cend());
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
        if (path.startsWith(UpdateFiles::patchDeltas + QLatin1Char('/')) && expected.contains(path)) {
            found.insert(path);
            continue;
        }
        bool ok = false;
        if (!expected.contains(path) || entry.crc.toUInt(&ok, 16) != newContent.files().value(path).crc || !ok)
            return fail(QStringLiteral("The patch \"%1\" came out holding \"%2\", which is not the new package's.")
                            .arg(native(file), entry.path));
        found.insert(path);
    }
    if (!hasManifest)
        return fail(
            QStringLiteral("The patch \"%1\" came out without its %2.").arg(native(file), UpdateFiles::patchManifest));
    if (found != expected) {
        const QStringList missing = (expected - found).values();
        return fail(QStringLiteral("The patch \"%1\" came out without \"%2\".").arg(native(file), missing.first()));
    }
    return true;
}

void Publisher::describeOffers(qint64 packageSize)
{
    for (const Offer &offer : std::as_const(run.offers)) {
        if (!offer.keptAway.isEmpty())
            run.offerLines.append(
                QStringLiteral("Version %1: not offered %2: %3.").arg(offer.version, newVersionText, offer.keptAway));
        else if (offer.patched)
            run.offerLines.append(
                QStringLiteral("Version %1: patch %2, %3.")
                    .arg(offer.version, UpdateSite::patchFileName(offer.version), SizeText::of(offer.patch.size)));
        else
            run.offerLines.append(QStringLiteral("Version %1: full package, %2: %3.")
                                      .arg(offer.version, SizeText::of(packageSize), offer.whyNoPatch));
    }
}

bool Publisher::buildFilesManifest()
{
    ZipDirectory directory;
    if (!directory.read(package))
        return fail(QStringLiteral("Cannot read the zip directory of the package \"%1\": %2.")
                        .arg(native(package), directory.errorString()));
    // A path stored twice holds what the later entry brings, as unpacking leaves it.
    QMap<QString, const ZipDirectory::Entry *> entries;
    for (const ZipDirectory::Entry &entry : directory.entries())
        entries.insert(ArchiveListing::unpackedPath(entry.name), &entry);
    FileManifest manifest;
    manifest.version = newVersionText;
    manifest.playerGlobs = playerMarks.globs();
    QFile file(package);
    Sha256 hash;
    if (!file.open(QIODevice::ReadOnly) || !hash.addFile(&file))
        return fail(QStringLiteral("Cannot read the package \"%1\": %2").arg(native(package), file.errorString()));
    manifest.packageSha256 = hash.hexResult();
    manifest.packageSize = file.size();
    run.packageSha256 = manifest.packageSha256;
    for (auto content = run.packageContent.files().cbegin(); content != run.packageContent.files().cend(); ++content) {
        const ZipDirectory::Entry *entry = entries.value(content.key());
        // The range a player fetches must hold this very data.
        if (!entry || entry->crc != content->crc || entry->size != content->size)
            return fail(QStringLiteral("The package \"%1\" is damaged: its zip directory does not describe \"%2\" "
                                       "as 7za reads it.")
                            .arg(native(package), content.key()));
        FileManifest::File listed;
        listed.path = content.key();
        listed.size = content->size;
        listed.sha256 = content->sha256;
        listed.playerFile = playerMarks.isPlayerFile(listed.path);
        listed.offset = entry->localOffset;
        listed.dataOffset = entry->dataOffset;
        listed.compressedSize = entry->compressedSize;
        listed.method = entry->method;
        manifest.files.append(listed);
    }
    run.filesManifest = manifest.toJson();
    // Updaters refuse a list beyond these bounds, and could then never check nor repair the mod.
    QString beyond;
    if (!FileManifest::withinBounds(run.filesManifest, &beyond))
        return fail(QStringLiteral("The package \"%1\" holds more files than players' updaters take in a list of "
                                   "files: the list would be %2.")
                        .arg(native(package), beyond));
    return true;
}

bool Publisher::write()
{
    QVector<SiteWriter::Offer> offers;
    for (const Offer &offer : std::as_const(run.offers)) {
        if (offer.keptAway.isEmpty())
            offers.append({offer.version, heldModName(offer), offer.patched, offer.patch});
    }
    // Gathered before the writer rewrites the descriptors that carry them.
    const QVector<UpdateSite::EncodedNote> earlierNotes = ReleaseNotesHistory::before(site, newVersionText);
    return writer.write({newVersionText, package, run.release.modName, run.encodedNotes, run.filesManifest,
                         run.samePackage, earlierNotes},
                        offers)
           || fail(writer.errorString());
}

ModSettings Publisher::packageSettings(const QString &version)
{
    if (!UpdateSite::isPublishableVersion(version))
        return ModSettings();
    return inspection.settingsOf(site.packageFile(version));
}

QString Publisher::heldModName(const Offer &offer) const
{
    // The name its players' settings.ini gives, so that a mod renamed by this release still reaches them.
    return offer.installed.isRead() && !offer.installed.modName.isEmpty() ? offer.installed.modName
                                                                          : run.release.modName;
}

bool Publisher::fail(const QString &message)
{
    run.error = message;
    return false;
}
