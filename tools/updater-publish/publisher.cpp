#include "publisher.h"

#include "archivecontent.h"
#include "archiverprogram.h"
#include "filemanifest.h"
#include "inifile.h"
#include "modsettings.h"
#include "nativefilesystem.h"
#include "packagesettings.h"
#include "patchbuilder.h"
#include "privatefile.h"
#include "releasecheck.h"
#include "releasesignature.h"
#include "sha256.h"
#include "signingkey.h"
#include "updatefiles.h"
#include "updatesite.h"
#include "windowsnames.h"
#include "zipdirectory.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QSet>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

namespace {

// Packages can be large; they pass through memory a slice at a time.
const qint64 copyChunk = 64 * 1024;

// The time each run of the archiver may take, beyond what the data it handles earns it.
const int archiverTimeoutMs = 60000;

// For paths in messages: Windows players of the command line see backslashes, other systems see
// the path unchanged. Paths used to open files do not need it.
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
    // Climbs one folder at a time until something exists: for /srv/mod/update/7 with only /srv/mod
    // present it stops at /srv/mod. What it finds may be a file, which checkTargets() reports as
    // being in the way. The root is its own parent, and stopping there keeps the loop from running
    // forever.
    QFileInfo info(path);
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            break;
        info = QFileInfo(parent);
    }
    return info;
}

// Feeds the file to take a slice at a time; false, with the reason, when it cannot be read.
bool readInSlices(const QString &path, const std::function<bool(const char *data, qint64 size)> &take, QString *reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = file.errorString();
        return false;
    }
    QByteArray chunk(int(copyChunk), Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), copyChunk);
        if (got < 0) {
            *reason = file.errorString();
            return false;
        }
        if (got == 0)
            return true;
        if (!take(chunk.constData(), got))
            return false;
    }
}

// The version a cut-short publication's note names.
QString pendingVersion(const QString &noteFile)
{
    // A note reads like version=12, which gives 12: the prefix is 8 characters long. One that
    // cannot be opened or starts otherwise gives an empty text, and checkPending() then still
    // refuses, showing ? for the version. Reading at most 1024 bytes bounds the work for a file of
    // any size.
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
{
}

void Publisher::setOlderVersions(const QStringList &versions)
{
    requestedVersions = versions;
}

// Assigns to the existing object, whose address inspection was given, so the new program serves
// the checks as well as the reading and packing.
void Publisher::setArchiver(const QString &program, int timeoutMs)
{
    archiver = Archiver(program, timeoutMs);
}

void Publisher::setAllowRatio(bool allow)
{
    allowRatio = allow;
}

void Publisher::setSigningKey(const QString &keyFile)
{
    signingKey = keyFile;
}

void Publisher::setNewSigningKey(const QString &keyFile)
{
    newSigningKey = keyFile;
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
    playerGlobs = globs;
}

bool Publisher::matchesPlayerGlob(const QString &glob, const QString &path)
{
    const QString subject = glob.contains(QLatin1Char('/')) ? path : path.section(QLatin1Char('/'), -1);
    QString pattern;
    for (int i = 0; i < glob.size(); ++i) {
        const QChar c = glob.at(i);
        // The pair has to be tested before the single star, or ** would become two patterns that
        // both stop at a slash. The extra ++i skips its second star.
        if (c == QLatin1Char('*') && i + 1 < glob.size() && glob.at(i + 1) == QLatin1Char('*')) {
            pattern += QStringLiteral(".*");
            ++i;
        } else if (c == QLatin1Char('*')) {
            pattern += QStringLiteral("[^/]*");
        } else if (c == QLatin1Char('?')) {
            pattern += QStringLiteral("[^/]");
        } else {
            pattern += QRegularExpression::escape(QString(c));
        }
    }
    // Anchored at both ends: without that, *.ini would also match a.ini.bak.
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern),
                                        QRegularExpression::CaseInsensitiveOption);
    return expression.match(subject).hasMatch();
}

void Publisher::setNotesFile(const QString &file)
{
    notesFile = file;
}

void Publisher::setStopAfterFiles(int files)
{
    stopAfterFiles = files;
}

QString Publisher::sizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(std::max<qint64>(bytes, 0)) + QStringLiteral(" B");
    const qint64 kilobytes = bytes / 1024 + (bytes % 1024 >= 512 ? 1 : 0);
    if (kilobytes < 1024)
        return QString::number(kilobytes) + QStringLiteral(" KB");

    static const char *const units[] = {"MB", "GB", "TB"};
    const int unitCount = int(sizeof units / sizeof *units);
    double value = double(bytes) / (1024.0 * 1024.0);
    qint64 tenths = 0;
    int unit = 0;
    for (;; ++unit) {
        tenths = qRound64(value * 10.0);
        if (tenths < 10240 || unit == unitCount - 1)
            break;
        value /= 1024.0;
    }
    return QStringLiteral("%1.%2 %3").arg(tenths / 10).arg(tenths % 10).arg(QLatin1String(units[unit]));
}

bool Publisher::publish()
{
    run = Run();
    if (!checkNewVersion() || !checkSite())
        return false;
    const bool newSite = !QFileInfo(versionsFolder()).isDir();
    bool published = false;
    {
        QLockFile lock(sitePath(UpdateSite::publicationLockPath()));
        published = lockSite(&lock) && removeLeftovers() && publishLocked();
    }
    if (!published) {
        discardStaged();
        // A refused first release leaves no empty site behind.
        if (run.written.isEmpty())
            removeCreatedFolders();
        return false;
    }
    // A typo in SITE would otherwise make a new, empty site without a word.
    if (newSite)
        run.notes.prepend(QStringLiteral("New site: %1 held no update folder before; this is its first release.")
                              .arg(native(QFileInfo(site).absoluteFilePath())));
    return true;
}

bool Publisher::lockSite(QLockFile *lock)
{
    // Two publications into one site would each rewrite descriptors the other just wrote.
    const QString lockFile = sitePath(UpdateSite::publicationLockPath());
    if (!makeFolders(lockFile))
        return false;
    // Held for as long as the publication takes; a killed holder's lock is taken over.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return true;
    if (lock->error() == QLockFile::LockFailedError)
        return fail(QStringLiteral("Another publication or upload of \"%1\" is under way (it holds \"%2\"): wait "
                                   "for it to end, then run this one again.")
                        .arg(native(site), native(lockFile)));
    return fail(QStringLiteral("Cannot lock the site: cannot write \"%1\".").arg(native(lockFile)));
}

bool Publisher::removeLeftovers()
{
    // What a killed run left: its work folder and files written under temporary names. Only
    // names with the tool's own prefix go, in "update/" and the version folders.
    const QDir updateFolder(versionsFolder());
    QStringList folders{updateFolder.path()};
    for (const QString &name : updateFolder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!UpdateSite::isPublishingLeftover(name))
            folders.append(updateFolder.filePath(name));
    }
    for (const QString &folder : std::as_const(folders)) {
        const QDir dir(folder);
        for (const QFileInfo &entry :
             dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            if (!UpdateSite::isPublishingLeftover(entry.fileName()))
                continue;
            const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                     : QFile::remove(entry.filePath());
            if (!removed)
                return fail(QStringLiteral("Cannot remove \"%1\", left by a publication that was killed.")
                                .arg(native(entry.filePath())));
            run.removed.append(entry.filePath());
        }
    }
    return true;
}

bool Publisher::publishLocked()
{
    if (!check())
        return false;
    if (alreadyPublished()) {
        run.notes.append(QStringLiteral("Version %1 is on the site already with this package: nothing changed.")
                             .arg(newVersionText));
        return true;
    }
    // Built inside the site's update folder, on its file system, so each patch goes into place by
    // renaming; the work folder goes with the builder, whatever happens, and a killed run's is
    // removed by the next.
    std::optional<PatchBuilder> builder;
    const bool anyPatch = std::any_of(run.offers.cbegin(), run.offers.cend(),
                                      [](const Offer &offer) { return offer.patched; });
    if (anyPatch) {
        if (!makeFolders(QDir(versionsFolder()).filePath(QStringLiteral("."))))
            return false;
        builder.emplace(&archiver, versionsFolder());
        if (!buildPatches(&*builder))
            return false;
    }
    describeOffers(QFileInfo(package).size());
    if (!write())
        return false;
    // Announced only once it is on the site: a refused or unfinished key change leaves the old key
    // in use. checkKeys() accepts a new key only for a change.
    if (!newSigningKey.isEmpty())
        run.notes.append(QStringLiteral("Key change: once they install version %1, players take only releases signed "
                                        "with \"%2\". Sign every later release with --key %2.")
                             .arg(newVersionText, native(newSigningKey)));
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
    return checkNotes() && checkPending() && checkOrder() && collectOffers() && checkKeyFiles() && checkBases()
           && checkPackage() && checkUrl() && checkSecrets() && checkEarlierPackages() && checkKeys()
           && checkRepublication() && checkTargets() && buildFilesManifest();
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
    const QFileInfo info(site);
    if (info.exists() && !info.isDir())
        return fail(QStringLiteral("The site \"%1\" is not a folder.").arg(native(site)));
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
    // One byte more than allowed is asked for, so that a file that is too long shows itself
    // without being read whole. With a bound of 1000 bytes, readable is 2003, and 2004 bytes read
    // mean too long.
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
    // Line ends are unified before anything is counted, so a note saved on Windows has the same
    // bounds as any other. A lone CR stays and is refused below as a control character.
    bytes.replace("\r\n", "\n");
    if (!Ini::isUtf8(bytes))
        return fail(QStringLiteral("The notes \"%1\" are not UTF-8 text: save them as UTF-8.").arg(native(notesFile)));
    QString text = QString::fromUtf8(bytes);
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    if (text.isEmpty())
        return fail(QStringLiteral("The notes \"%1\" hold no text.").arg(native(notesFile)));
    // An empty line counts: two paragraphs with one between them make 3 lines. The byte bound is
    // checked on the text encoded again, after the blanks at its end are gone.
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() > UpdateSite::maxNotesLines || text.toUtf8().size() > UpdateSite::maxNotesBytes)
        return fail(tooLong);
    // Players see text and line breaks only: the updater drops any other control character.
    for (int line = 0; line < lines.size(); ++line) {
        for (const QChar c : lines.at(line)) {
            if (c.category() == QChar::Other_Control)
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
    const QString file = sitePath(UpdateSite::pendingPublicationPath());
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
    run.folders = versionFolders();
    for (const QString &folder : std::as_const(run.folders)) {
        const QString file = descriptorFile(folder);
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
        if (UpdateSite::isPublishableVersion(folder, &number) && QFileInfo(packageFile(folder)).isFile())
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
        const QString base = givenBases.value(version, packageFile(version));
        if (QFileInfo(base).isFile())
            offer.basePackage = base;
        run.offers.append(offer);
    }
    return true;
}

bool Publisher::checkKeyFiles()
{
    for (const QString &keyFile : {signingKey, newSigningKey}) {
        if (keyFile.isEmpty())
            continue;
        const QFileInfo info(keyFile);
        if (!info.isFile())
            return fail(QStringLiteral("Cannot sign with the key \"%1\": it is not a file.").arg(native(keyFile)));
#ifdef Q_OS_UNIX
        // As ssh refuses such a key: whoever can read it can publish releases the players accept.
        const QFileDevice::Permissions exposed = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                 | QFileDevice::ReadOther | QFileDevice::WriteOther;
        if (info.permissions() & exposed)
            return fail(QStringLiteral("The key file \"%1\" can be read or changed by other users: whoever reads it "
                                       "can sign releases your players accept. Make it yours alone: chmod 600 \"%1\"")
                            .arg(native(keyFile)));
#elif defined(Q_OS_WIN)
        // Only warned of: an access list often comes from a folder the author does not manage, and who is
        // in a group it names is not for the tool to judge.
        const QStringList readers = PrivateFile::otherReaders(keyFile);
        if (!readers.isEmpty())
            run.warnings.append(QStringLiteral("The key file \"%1\" can be read by %2 as well: whoever reads it can "
                                               "sign releases your players accept. Make it yours alone: in its "
                                               "Properties, Security, Advanced, disable inheritance and remove every "
                                               "entry but your own, SYSTEM and Administrators.")
                                    .arg(native(keyFile), readers.join(QStringLiteral(", "))));
#endif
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
        if (!checkReadable(it.value()))
            return false;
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
        if (!listArchive(offer.basePackage, &offer.baseListing)
            || !checkSafe(offer.basePackage, offer.baseListing, QStringList(), false)
            || !readSettings(offer.basePackage, offer.baseListing, &offer.installed))
            return false;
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
    if (!checkReadable(package) || !checkArchive(package, UpdateFiles::reservedNames(), &run.packageListing, false))
        return false;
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
    if (!readSettings(package, run.packageListing, &run.release))
        return false;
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
        if (UpdateSite::isPublishableVersion(*it) && QFileInfo(packageFile(*it)).isFile()) {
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

bool Publisher::checkSecrets()
{
    // Whoever downloads a mod that carries its author's private key can sign releases every
    // player accepts.
    QMap<QByteArray, QString> keyDigests;
    for (const QString &keyFile : {signingKey, newSigningKey}) {
        QFile file(keyFile);
        Sha256 hash;
        if (!keyFile.isEmpty() && file.open(QIODevice::ReadOnly) && hash.addFile(&file))
            keyDigests.insert(hash.hexResult(), keyFile);
    }
    const auto &files = run.packageContent.files();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const auto key = keyDigests.constFind(it->sha256);
        if (key != keyDigests.cend())
            return fail(QStringLiteral("The package \"%1\" holds \"%2\", which is the private key \"%3\": "
                                       "anyone who downloads the mod could sign releases that every player accepts. "
                                       "Keep the key outside the mod folder, and pack the mod again without it.")
                            .arg(native(package), it.key(), native(*key)));
        const QByteArray head = it->head.trimmed();
        if (head.startsWith("-----BEGIN ") && head.contains("PRIVATE KEY-----"))
            return fail(QStringLiteral("The package \"%1\" holds \"%2\", a private key: if it signs this mod's "
                                       "releases, anyone who downloads the mod could sign releases that every player "
                                       "accepts. Keep keys outside the mod folder, and pack the mod again without it.")
                            .arg(native(package), it.key()));
    }
    return true;
}

bool Publisher::checkEarlierPackages()
{
    // A package packed inside the mod folder lands in the next release: every player would
    // download the mod twice over, and every patch would carry it.
    const auto &files = run.packageContent.files();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // These four bytes open the first entry of a zip. Testing them first spares unpacking and
        // listing every other file of the package.
        if (!it->head.startsWith("PK\x03\x04"))
            continue;
        QTemporaryDir folder;
        const QString copy = folder.filePath(QStringLiteral("inner.zip"));
        QFile out(copy);
        if (!folder.isValid() || !out.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("Cannot make a temporary file to look into \"%1\".").arg(it.key()));
        Archiver::Run extracted;
        // Writes the file's data to the copy as it arrives; a short write, as on a full disk,
        // makes it return false to the archiver.
        const Archiver::Sink sink = [&out](const char *data, qint64 size) { return out.write(data, size) == size; };
        // -so sends the file to standard output, -spd keeps wildcard signs in its name from being
        // read as a pattern, and -- keeps a name that starts with a dash from being read as a
        // switch.
        if (!archiver.read({QStringLiteral("x"), QStringLiteral("-so"), QStringLiteral("-spd"),
                            QStringLiteral("-sccUTF-8"), QStringLiteral("--"), QFileInfo(package).absoluteFilePath(),
                            it->entry},
                           it->size, &extracted, sink))
            return fail(archiver.errorString());
        // Closed before the copy is listed, so that no data is left in the buffer when the
        // archiver opens it.
        out.close();
        Archiver::Run listed;
        // A file that does not unpack or list without errors is passed over, not refused: the same
        // first bytes do not make it a package.
        if (!extracted.clean || !archiver.read(ArchiveListing::arguments(copy), 0, &listed) || !listed.clean)
            continue;
        PackageSettings inner(&archiver);
        // Another mod's package, or a zip without settings, may belong to a mod; only a package
        // with this release's own mod name is a reason to refuse.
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
    const QString current = packageFile(newVersionText);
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
    if (!run.samePackage || QFileInfo::exists(sitePath(UpdateSite::pendingPublicationPath())))
        return false;
    const UpdateSite::Descriptor own = run.descriptors.value(newVersionText);
    // A new note is a change: every descriptor is written again to carry it.
    if (own.newVersion != newVersionText || own.sha256.isEmpty() || own.notes != run.encodedNotes)
        return false;
    // A site from before the lists of files, or one whose list marks other player files, gets this one.
    QFile listed(sitePath(UpdateSite::filesManifestPath(newVersionText)));
    if (!listed.open(QIODevice::ReadOnly) || listed.readAll() != run.filesManifest || own.files.isEmpty())
        return false;
    return std::all_of(run.offers.cbegin(), run.offers.cend(), [&](const Offer &offer) {
        const UpdateSite::Descriptor existing = run.descriptors.value(offer.version);
        return !offer.keptAway.isEmpty()
               || (existing.newVersion == newVersionText && existing.sha256 == own.sha256 && existing.notes == own.notes
                   && existing.offersPatch() == offer.patched
                   && !existing.signature.isEmpty() == !signingKey.isEmpty());
    });
}

QString Publisher::wrongKeyAdvice(const QByteArray &releaseKey) const
{
    // The key the players hold decides which of the two is wrong.
    const QByteArray &held = run.newest.publicKey;
    const QString changeKey = QStringLiteral("If this release changes the mod's key, give the new key file with "
                                             "--new-key NEWKEYFILE.");
    if (held.isEmpty())
        return QStringLiteral("If PublicKey=%1 is the mod's key, sign with the key file it belongs to. %2")
            .arg(QString::fromLatin1(releaseKey), changeKey);
    if (ReleaseSignature::samePublicKey(held, releaseKey))
        return QStringLiteral("Players of version %1, the newest on the site, hold PublicKey=%2: --key must be the "
                              "key file it belongs to.")
            .arg(run.newestVersion, QString::fromLatin1(held));
    if (ReleaseSignature::samePublicKey(held, run.signingPublicKey))
        return QStringLiteral("Players of version %1, the newest on the site, hold PublicKey=%2, the key of --key: "
                              "put PublicKey=%2 in settings.ini. %3")
            .arg(run.newestVersion, QString::fromLatin1(held), changeKey);
    return QStringLiteral("Players of version %1, the newest on the site, hold PublicKey=%2, which is neither: sign "
                          "with the key file it belongs to. %3")
        .arg(run.newestVersion, QString::fromLatin1(held), changeKey);
}

bool Publisher::checkKeys()
{
    const QByteArray &releaseKey = run.release.publicKey;
    if (signingKey.isEmpty()) {
        if (!newSigningKey.isEmpty())
            return fail(QStringLiteral("--new-key changes the key that signs releases: give the current one with "
                                       "--key too."));
        if (run.siteSigned)
            return fail(QStringLiteral("The site's releases are signed: give --key KEYFILE to sign this one too."));
        if (!releaseKey.isEmpty())
            return fail(QStringLiteral("The package's settings.ini has a PublicKey, so after installing it players "
                                       "take only releases signed with that key: sign this one too, with --key "
                                       "KEYFILE."));
        return true;
    }

    SigningKey key(signingKey);
    if (!key.load())
        return fail(QStringLiteral("Cannot sign with the key \"%1\": %2").arg(native(signingKey), key.errorString()));
    run.signingPublicKey = key.publicKey();
    const QString signer = QString::fromLatin1(run.signingPublicKey);
    if (releaseKey.isEmpty())
        return fail(QStringLiteral("The package's settings.ini has no PublicKey: after installing it, players would "
                                   "take unsigned releases from anyone. Put PublicKey=%1 in it, under [%General].")
                        .arg(signer));
    if (!ReleaseSignature::isPublicKey(releaseKey))
        return fail(QStringLiteral("The PublicKey in the package's settings.ini is not a public key: \"%1\".")
                        .arg(QString::fromLatin1(releaseKey)));

    if (!ReleaseSignature::samePublicKey(releaseKey, run.signingPublicKey)) {
        if (newSigningKey.isEmpty())
            return fail(QStringLiteral("The package's settings.ini carries PublicKey=%1, but --key signs as %2: after "
                                       "installing it, players would refuse every release signed with --key. %3")
                            .arg(QString::fromLatin1(releaseKey), signer, wrongKeyAdvice(releaseKey)));
        SigningKey newKey(newSigningKey);
        if (!newKey.load())
            return fail(
                QStringLiteral("Cannot sign with the key \"%1\": %2").arg(native(newSigningKey), newKey.errorString()));
        const QByteArray newPublicKey = newKey.publicKey();
        if (!ReleaseSignature::samePublicKey(releaseKey, newPublicKey))
            return fail(QStringLiteral("--new-key signs as %1, but the package's settings.ini carries PublicKey=%2.")
                            .arg(QString::fromLatin1(newPublicKey), QString::fromLatin1(releaseKey)));
    } else if (!newSigningKey.isEmpty()) {
        return fail(QStringLiteral("--new-key is for a key change, but the package's settings.ini already carries "
                                   "the public key of --key."));
    }

    // Each older version's players check with the key they hold: that of their own release.
    for (Offer &offer : run.offers) {
        const UpdateSite::Descriptor existing = run.descriptors.value(offer.version);
        bool sameKey = true;
        if (offer.installed.isRead())
            sameKey = offer.installed.publicKey.isEmpty()
                      || ReleaseSignature::samePublicKey(offer.installed.publicKey, run.signingPublicKey);
        else if (!existing.signature.isEmpty())
            sameKey = ReleaseSignature::verify(run.signingPublicKey, existing.signedMessage(heldModName(offer)),
                                               existing.signature);
        if (sameKey)
            continue;
        // Players who are offered a release carrying this key reach N through it; others would be stranded.
        const bool reachesThisKey = existing.newVersion != newVersionText
                                    && ReleaseSignature::samePublicKey(packageSettings(existing.newVersion).publicKey,
                                                                       run.signingPublicKey);
        if (requestedVersions.contains(offer.version) || !reachesThisKey)
            return fail(QStringLiteral("Players of version %1 hold another key than the one --key signs with (%2): "
                                       "they would refuse this release. Sign with the key their release carries, "
                                       "or leave version %1 out.")
                            .arg(offer.version, signer));
        offer.keptAway = QStringLiteral("its players hold another key than --key's; it keeps offering %1")
                             .arg(existing.newVersion.isEmpty() ? QStringLiteral("nothing") : existing.newVersion);
        offer.patched = false;
    }
    return true;
}

bool Publisher::checkTargets()
{
    // Anything in the way is found now rather than halfway through writing.
    QStringList files{packageFile(newVersionText), descriptorFile(newVersionText),
                      sitePath(UpdateSite::pendingPublicationPath()), sitePath(UpdateSite::versionIndexPath())};
    for (const Offer &offer : std::as_const(run.offers)) {
        if (!offer.keptAway.isEmpty())
            continue;
        files.append(descriptorFile(offer.version));
        if (offer.patched)
            files.append(patchFile(offer.version));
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

bool Publisher::checkReadable(const QString &file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return fail(QStringLiteral("The package \"%1\" does not exist.").arg(native(file)));
    if (!info.isFile())
        return fail(QStringLiteral("The package \"%1\" is not a file.").arg(native(file)));
    QFile readable(file);
    if (!readable.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot read the package \"%1\": %2").arg(native(file), readable.errorString()));
    return true;
}

bool Publisher::checkArchive(const QString &file, const QStringList &reservedNames, ArchiveListing *listing,
                             bool testData)
{
    // The updater unpacks with 7za and judges packages by the same listing: whatever is refused
    // here would fail or do harm on every player's machine.
    if (!listArchive(file, listing) || !checkEntries(file, *listing, reservedNames))
        return false;
    if (!testData)
        return true;

    // The listing alone misses damaged data. Last, as it decompresses everything: by now the
    // unpacked size has been judged.
    Archiver::Run run;
    if (!archiver.read({QStringLiteral("t"), QStringLiteral("--"), QFileInfo(file).absoluteFilePath()},
                       listing->unpackedSize(), &run))
        return fail(archiver.errorString());
    return run.clean || fail(archiver.damaged(file, run));
}

bool Publisher::readSettings(const QString &file, const ArchiveListing &listing, ModSettings *settings)
{
    PackageSettings packageSettings(&archiver);
    if (!packageSettings.read(file, listing))
        return fail(packageSettings.errorString());
    *settings = packageSettings.settings();
    return true;
}

bool Publisher::listArchive(const QString &file, ArchiveListing *listing)
{
    Archiver::Run run;
    if (!archiver.read(ArchiveListing::arguments(QFileInfo(file).absoluteFilePath()), 0, &run))
        return fail(archiver.errorString());
    *listing = ArchiveListing::parse(run.output);
    if (run.clean)
        return true;
    // A known format that cannot be read to its end, such as a cut-off upload.
    if (!listing->type().isEmpty())
        return fail(archiver.damaged(file, run));
    return fail(QStringLiteral("The package \"%1\" is not an archive that %2 can read%3")
                    .arg(native(file), archiver.program(), run.ending()));
}

bool Publisher::checkSafe(const QString &file, const ArchiveListing &listing, const QStringList &reservedNames,
                          bool unpacked)
{
    const QString where = native(file);
    const ArchiveListing::Finding finding = listing.firstProblem(reservedNames, unpacked);
    switch (finding.problem) {
    case ArchiveListing::Problem::None:
        return true;
    case ArchiveListing::Problem::Encrypted:
        return fail(QStringLiteral("The package \"%1\" is encrypted: \"%2\" needs a password, which the updater "
                                   "does not have.")
                        .arg(where, finding.path));
    case ArchiveListing::Problem::Link:
        return fail(QStringLiteral("The package \"%1\" holds a link, \"%2\": the updater unpacks only files and "
                                   "folders.")
                        .arg(where, finding.path));
    case ArchiveListing::Problem::Special:
        return fail(QStringLiteral("The package \"%1\" holds \"%2\", which is neither a file nor a folder.")
                        .arg(where, finding.path));
    case ArchiveListing::Problem::OutsidePath:
        return fail(QStringLiteral("The package \"%1\" holds \"%2\", a path that leads outside the mod folder.")
                        .arg(where, finding.path));
    case ArchiveListing::Problem::ReservedName:
        return fail(QStringLiteral("The package \"%1\" holds \"%2\", but the updater keeps that name for its own "
                                   "files (%3).")
                        .arg(where, finding.path, reservedNames.join(QStringLiteral(", "))));
    case ArchiveListing::Problem::UnsafeName:
        return fail(QStringLiteral("The package \"%1\" holds \"%2\", a name with a backslash or a control "
                                   "character: outside Windows that character becomes part of the file's name. "
                                   "Separate folders with \"/\" and rename the file.")
                        .arg(where, finding.path));
    }
    return true;
}

bool Publisher::checkEntries(const QString &file, const ArchiveListing &listing, const QStringList &reservedNames)
{
    if (!checkSafe(file, listing, reservedNames))
        return false;
    const QString where = native(file);
    const QString legacyName = listing.firstLegacyEncodedName();
    if (!legacyName.isEmpty())
        return fail(QStringLiteral("The package \"%1\" stores the name \"%2\" in the code page of the computer "
                                   "that packed it, not in UTF-8: it would unpack garbled for players whose system "
                                   "language differs. Re-pack it with UTF-8 names, e.g. in the mod folder with "
                                   "7-Zip: 7za a -tzip -mcu=on new.zip .")
                        .arg(where, legacyName));
    if (!checkWindowsNames(file, listing))
        return false;

    const qint64 packedSize = QFileInfo(file).size();
    const qint64 unpackedSize = listing.unpackedSize();
    if (!allowRatio && unpackedSize > maxUnpackRatio * packedSize)
        return fail(QStringLiteral("The package \"%1\" unpacks to %2, more than %3 times its own %4: it looks like "
                                   "a zip bomb. If its content really compresses that well, publish it with "
                                   "--allow-ratio.")
                        .arg(where, sizeText(unpackedSize))
                        .arg(maxUnpackRatio)
                        .arg(sizeText(packedSize)));
    return true;
}

bool Publisher::checkWindowsNames(const QString &file, const ArchiveListing &listing)
{
    // Players' 7-Zip unpacks on Windows. Where they install is unknown here: a path is too long
    // when it would not fit even with the mod at a drive's root, under the updater's staging folder.
    const int prefixLength = WindowsNames::shortestStagingPrefixLength();
    const WindowsNames::Finding finding = WindowsNames::firstProblem(listing, prefixLength);
    const QString where = native(file);
    switch (finding.defect) {
    case WindowsNames::Defect::None:
        return true;
    case WindowsNames::Defect::CaseTwin:
        return fail(QStringLiteral("The package \"%1\" holds \"%2\" and \"%3\", which differ only in letter case: "
                                   "Windows takes them for one, so one would overwrite the other. Rename one of "
                                   "them.")
                        .arg(where, finding.detail, finding.path));
    case WindowsNames::Defect::DeviceName:
        return fail(QStringLiteral("The package \"%1\" holds \"%2\": Windows keeps the name \"%3\" for a device, "
                                   "with any extension, so no file or folder can have it there.")
                        .arg(where, finding.path, finding.detail));
    case WindowsNames::Defect::TrailingDotOrSpace:
        return fail(QStringLiteral("The package \"%1\" holds \"%2\": the name \"%3\" ends in a dot or a space, "
                                   "which Windows does not allow.")
                        .arg(where, finding.path, finding.detail));
    case WindowsNames::Defect::ForbiddenCharacter:
        return fail(QStringLiteral("The package \"%1\" holds \"%2\": Windows does not allow the character \"%3\" in "
                                   "names.")
                        .arg(where, finding.path, finding.detail));
    case WindowsNames::Defect::TooLong:
        return fail(QStringLiteral("The package \"%1\" holds \"%2\", a path too long for Windows: the updater "
                                   "unpacks it into %3 inside the mod folder, so even with the mod at a drive's root "
                                   "it would take %4 characters, more than the %5 Windows allows. Shorten its "
                                   "folder or file names.")
                        .arg(where, finding.path, UpdateFiles::staging)
                        .arg(finding.length)
                        .arg(WindowsNames::maxPathLength));
    }
    return true;
}

bool Publisher::buildPatches(PatchBuilder *builder)
{
    // Each package's data is read once, whatever the number of patches.
    const QString newPackage = QFileInfo(package).absoluteFilePath();
    const ArchiveContent &newContent = run.packageContent;
    QVector<PatchBuilder::Base> contents;
    for (const Offer &offer : std::as_const(run.offers)) {
        if (!offer.patched)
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
                offer.patch = BuiltPatch{patch.file, hash.hexResult(), file.size()};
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
    if (!checkArchive(file, reservedNames, &listing))
        return false;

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
                    .arg(offer.version, UpdateSite::patchFileName(offer.version), sizeText(offer.patch.size)));
        else
            run.offerLines.append(QStringLiteral("Version %1: full package, %2: %3.")
                                      .arg(offer.version, sizeText(packageSize), offer.whyNoPatch));
    }
}

// Joins two views of the package: its contents as the archiver reads them, with their digests, and
// its zip directory, which tells where each file's data lies. Together they let a player fetch one
// file's bytes out of the package and check them.
bool Publisher::buildFilesManifest()
{
    ZipDirectory directory;
    if (!directory.read(package))
        return fail(QStringLiteral("Cannot read the zip directory of the package \"%1\": %2.")
                        .arg(native(package), directory.errorString()));
    // A path stored twice holds what the later entry brings, as unpacking leaves it.
    QMap<QString, const ZipDirectory::Entry *> entries;
    // insert() replaces an earlier entry of the same path. The map points at directory's entries,
    // so directory has to stay as it is until the loop below is done.
    for (const ZipDirectory::Entry &entry : directory.entries())
        entries.insert(ArchiveListing::unpackedPath(entry.name), &entry);
    FileManifest manifest;
    manifest.version = newVersionText;
    QFile file(package);
    Sha256 hash;
    if (!file.open(QIODevice::ReadOnly) || !hash.addFile(&file))
        return fail(QStringLiteral("Cannot read the package \"%1\": %2").arg(native(package), file.errorString()));
    manifest.packageSha256 = hash.hexResult();
    manifest.packageSize = file.size();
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
        // One matching glob is enough; without globs any_of() is false and no file counts as the
        // player's.
        listed.playerFile = std::any_of(playerGlobs.cbegin(), playerGlobs.cend(),
                                        [&](const QString &glob) { return matchesPlayerGlob(glob, listed.path); });
        listed.offset = entry->localOffset;
        listed.dataOffset = entry->dataOffset;
        listed.compressedSize = entry->compressedSize;
        listed.method = entry->method;
        manifest.files.append(listed);
    }
    run.filesManifest = manifest.toJson();
    return true;
}

bool Publisher::sign(const QString &keyFile, const QByteArray &message, QByteArray *signature)
{
    if (keyFile.isEmpty())
        return true;
    SigningKey key(keyFile);
    if (!key.sign(message, signature))
        return fail(QStringLiteral("Cannot sign with the key \"%1\": %2").arg(native(keyFile), key.errorString()));
    return true;
}

bool Publisher::write()
{
    // Everything is written in full under temporary names first: a run stopped now leaves the
    // site as it was, and what a killed one leaves is removed by the next.
    UpdateSite::Descriptor descriptor;
    descriptor.newVersion = newVersionText;
    // One time for every descriptor of the publication: a player's updater names an answer
    // older than the one that led to the installed version as stale.
    descriptor.published = UpdateSite::Descriptor::publicationTimeText(QDateTime::currentDateTimeUtc());
    descriptor.notes = run.encodedNotes;
    if (!stagePackage(&descriptor))
        return false;
    // Beside the package, before any descriptor names it.
    if (!stageText(sitePath(UpdateSite::filesManifestPath(newVersionText)), run.filesManifest))
        return false;
    for (const Offer &offer : std::as_const(run.offers)) {
        if (offer.keptAway.isEmpty()
            && !stageDescriptor(offer.version, heldModName(offer), descriptor, &offer, signingKey))
            return false;
    }
    // Up-to-date players learn there is nothing newer; after a key change they hold the new key.
    const QString ownKey = newSigningKey.isEmpty() ? signingKey : newSigningKey;
    // Only N's own players check their files against N's list: the others are offered N.
    descriptor.files = UpdateSite::filesManifestName;
    descriptor.filesSize = run.filesManifest.size();
    Sha256 filesHash;
    filesHash.addData(run.filesManifest.constData(), run.filesManifest.size());
    descriptor.filesSha256 = filesHash.hexResult();
    if (!sign(ownKey, descriptor.filesSignedMessage(run.release.modName), &descriptor.filesSignature)
        || !stageDescriptor(newVersionText, run.release.modName, descriptor, nullptr, ownKey))
        return false;

    // The note goes first and leaves last: until then the site may describe files that are being
    // replaced, and running the same publication again finishes it.
    const QString pending = sitePath(UpdateSite::pendingPublicationPath());
    if (!stageText(pending, "version=" + newVersionText.toUtf8() + "\n"))
        return false;
    const int note = run.staged.size() - 1;
    if (!renameStaged(note))
        return false;

    // Then each file goes into place by one rename: the package and patches first, since a
    // descriptor must never name bytes that are not there yet.
    if (!placeStaged(0))
        return interrupted();
    for (const Offer &offer : std::as_const(run.offers)) {
        if (offer.patched && offer.keptAway.isEmpty() && !placePatch(offer))
            return interrupted();
    }
    for (int i = 1; i < note; ++i) {
        if (!placeStaged(i))
            return interrupted();
    }
    if (!writeVersionIndex() || !removeUnnamedPatches())
        return interrupted();
    QFile noteFile(pending);
    if (!noteFile.remove())
        return fail(QStringLiteral("Cannot remove \"%1\": %2").arg(native(pending), noteFile.errorString()));
    return true;
}

bool Publisher::interrupted()
{
    if (!run.stopped)
        run.error += QStringLiteral(" The publication is incomplete: run the same command again to finish it.");
    return false;
}

bool Publisher::stagePackage(UpdateSite::Descriptor *descriptor)
{
    QFile copy;
    if (!openStaged(packageFile(newVersionText), &copy))
        return false;
    Sha256 hash;
    qint64 total = 0;
    QString reason;
    const bool copied = readInSlices(
        package,
        [&](const char *data, qint64 size) {
            hash.addData(data, size);
            total += size;
            return copy.write(data, size) == size;
        },
        &reason);
    if (!copied) {
        if (!reason.isEmpty())
            return fail(QStringLiteral("Cannot read the package \"%1\": %2").arg(native(package), reason));
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(copy.fileName()), copy.errorString()));
    }
    if (!copy.flush())
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(copy.fileName()), copy.errorString()));

    // The hash and size describe the bytes about to be on the site, the ones the updater will check.
    descriptor->sha256 = hash.hexResult();
    descriptor->packageSize = total;
    descriptor->size = sizeText(total);
    return true;
}

bool Publisher::openStaged(const QString &target, QFile *file)
{
    if (!makeFolders(target))
        return false;
    QTemporaryFile staged(
        QFileInfo(target).absoluteDir().filePath(UpdateSite::publishingLeftoverPrefix + QStringLiteral("XXXXXX")));
    staged.setAutoRemove(false);
    if (!staged.open())
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(target), staged.errorString()));
    const QString name = staged.fileName();
    staged.close();
    run.staged.append({name, target});
    // Temporary files are the owner's alone; a web server must read what it serves.
    file->setFileName(name);
    if (!file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                              | QFileDevice::ReadOther)
        || !file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(name), file->errorString()));
    return true;
}

bool Publisher::stageText(const QString &target, const QByteArray &content)
{
    QFile file;
    if (!openStaged(target, &file))
        return false;
    if (file.write(content) != content.size() || !file.flush())
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(file.fileName()), file.errorString()));
    return true;
}

bool Publisher::renameStaged(int index)
{
    auto &[temporary, target] = run.staged[index];
    if (const std::error_code failure = NativeFileSystem::renameOver(temporary, target))
        return fail(QStringLiteral("Cannot move \"%1\" into place: %2")
                        .arg(native(target), NativeFileSystem::errorText(failure)));
    temporary.clear();
    return true;
}

bool Publisher::placeStaged(int index)
{
    return renameStaged(index) && placed(run.staged.at(index).second);
}

void Publisher::discardStaged()
{
    for (const auto &[temporary, target] : std::as_const(run.staged)) {
        if (!temporary.isEmpty())
            QFile::remove(temporary);
    }
    run.staged.clear();
}

bool Publisher::placePatch(const Offer &offer)
{
    const QString target = patchFile(offer.version);
    if (!makeFolders(target))
        return false;
    // Renaming replaces an earlier patch in one step, as for the package.
    if (const std::error_code failure = NativeFileSystem::renameOver(offer.patch.file, target))
        return fail(QStringLiteral("Cannot move the patch into place as \"%1\": %2")
                        .arg(native(target), NativeFileSystem::errorText(failure)));
    return placed(target);
}

bool Publisher::stageDescriptor(const QString &version, const QString &modName, UpdateSite::Descriptor descriptor,
                                const Offer *offer, const QString &keyFile)
{
    if (offer && offer->patched) {
        // What this version's player downloads is the patch: Size tells its size.
        descriptor.patch = UpdateSite::patchFileName(version);
        descriptor.patchSize = offer->patch.size;
        descriptor.patchSha256 = offer->patch.sha256;
        descriptor.size = sizeText(offer->patch.size);
        if (!sign(keyFile, descriptor.patchSignedMessage(modName, version), &descriptor.patchSignature))
            return false;
    }
    if (!sign(keyFile, descriptor.signedMessage(modName), &descriptor.signature)
        || !sign(keyFile, descriptor.publishedSignedMessage(modName), &descriptor.publishedSignature)
        || (!descriptor.notes.isEmpty()
            && !sign(keyFile, descriptor.notesSignedMessage(modName), &descriptor.notesSignature)))
        return false;
    // The whole file is replaced: keys left from an earlier publication must not survive.
    return stageText(descriptorFile(version), descriptor.toIni());
}

bool Publisher::writeVersionIndex()
{
    QByteArray index;
    for (const QString &version : UpdateSite::describedVersions(site))
        index += version.toUtf8() + '\n';
    const QString target = sitePath(UpdateSite::versionIndexPath());
    return stageText(target, index) && placeStaged(run.staged.size() - 1);
}

bool Publisher::removeUnnamedPatches()
{
    // Patches that no descriptor on the site names any more: no player fetches them.
    QSet<QString> named;
    for (const QString &version : UpdateSite::describedVersions(site)) {
        const UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(descriptorFile(version));
        if (descriptor.mentionsPatch())
            named.insert(QDir::cleanPath(sitePath(UpdateSite::patchPath(descriptor.newVersion, descriptor.patch))));
    }
    for (const QString &folderName : versionFolders()) {
        const QDir folder(QDir(versionsFolder()).filePath(folderName));
        for (const QString &name : folder.entryList({UpdateSite::patchFileName(QStringLiteral("*"))}, QDir::Files)) {
            const QString path = QDir::cleanPath(folder.filePath(name));
            if (named.contains(path))
                continue;
            QFile stale(path);
            if (!stale.remove())
                return fail(
                    QStringLiteral("Cannot remove the old patch \"%1\": %2").arg(native(path), stale.errorString()));
            run.removed.append(path);
        }
    }
    return true;
}

bool Publisher::placed(const QString &file)
{
    run.written.append(file);
    if (stopAfterFiles < 0 || run.written.size() < stopAfterFiles)
        return true;
    run.stopped = true;
    return fail(QStringLiteral("Stopped after %1 files, as asked.").arg(stopAfterFiles));
}

bool Publisher::makeFolders(const QString &filePath)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    if (QFileInfo(folder).isDir())
        return true;
    if (!makeFolders(folder))
        return false;
    if (!QDir().mkdir(folder))
        return fail(QStringLiteral("Cannot create the folder \"%1\".").arg(native(folder)));
    run.createdFolders.append(folder);
    return true;
}

void Publisher::removeCreatedFolders()
{
    // Only empty ones go: a folder that received a file keeps it.
    for (int i = run.createdFolders.size() - 1; i >= 0; --i)
        QDir().rmdir(run.createdFolders.at(i));
    run.createdFolders.clear();
}

ModSettings Publisher::packageSettings(const QString &version)
{
    ArchiveListing listing;
    const QString file = packageFile(version);
    PackageSettings packageSettings(&archiver);
    // Unreadable counts as unknown: the caller then treats the players' key as another one.
    if (UpdateSite::isPublishableVersion(version) && QFileInfo(file).isFile() && listArchive(file, &listing)
        && packageSettings.read(file, listing))
        return packageSettings.settings();
    return ModSettings();
}

// The release's name is used when the version has no package to read, or when that package's
// settings give no name.
QString Publisher::heldModName(const Offer &offer) const
{
    // The name its players' settings.ini gives, so that a mod renamed by this release still reaches them.
    return offer.installed.isRead() && !offer.installed.modName.isEmpty() ? offer.installed.modName
                                                                          : run.release.modName;
}

QString Publisher::sitePath(const QString &path) const
{
    return QDir(site).filePath(path);
}

QString Publisher::descriptorFile(const QString &version) const
{
    return sitePath(UpdateSite::descriptorPath(version));
}

QString Publisher::packageFile(const QString &version) const
{
    return sitePath(UpdateSite::packagePath(version));
}

QString Publisher::patchFile(const QString &version) const
{
    return sitePath(UpdateSite::patchPath(newVersionText, UpdateSite::patchFileName(version)));
}

QString Publisher::versionsFolder() const
{
    // The folder that holds each version's folder.
    return QFileInfo(QFileInfo(packageFile(newVersionText)).path()).path();
}

QStringList Publisher::versionFolders() const
{
    QStringList names = QDir(versionsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    // In version order, so that versions are offered and listed as a person expects.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return std::make_pair(UpdateSite::versionNumber(a), a) < std::make_pair(UpdateSite::versionNumber(b), b);
    });
    return names;
}

bool Publisher::fail(const QString &message)
{
    run.error = message;
    return false;
}
