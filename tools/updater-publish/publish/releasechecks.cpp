/*
 * Decides whether a package may be published as the version asked for, and gathers on the way what
 * later steps need. The steps are called one by one and build on each other: checkNewVersion()
 * sets the number checkOrder() compares, checkPackage() fills the listing, content and settings
 * that the URL, mirror and nested package checks read, and checkUrl() finds the newest release on
 * the site. A step that refuses stores its message through fail() and returns false, and the
 * caller goes no further. The site is only read here; the one thing written is a temporary copy of
 * a zip found inside the package.
 */
#include "releasechecks.h"

#include "archiver.h"
#include "inifile.h"
#include "packageinspection.h"
#include "packagesettings.h"
#include "releasecheck.h"
#include "sha256.h"
#include "sitestate.h"
#include "updatefiles.h"
#include "updatesite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

// The archiver and the inspection are borrowed, not owned, and have to outlive this object.
ReleaseChecks::ReleaseChecks(const Publication &checked, Archiver *packageArchiver,
                             PackageInspection *packageInspection)
    : publication(checked)
    , site(checked.site)
    , archiver(packageArchiver)
    , inspection(packageInspection)
{
}

QString ReleaseChecks::notPublishable(const QString &which, const QString &version)
{
    return QStringLiteral("The %1 version \"%2\" is not a whole number from 0 to 2147483647 written in digits "
                          "without leading zeros.")
        .arg(which, version);
}

// Needs neither the package nor the site's state, so it can run before the site is locked. A bad
// version is reported before a bad site path.
bool ReleaseChecks::checkVersionAndSite()
{
    return checkNewVersion() && checkSite();
}

bool ReleaseChecks::checkNewVersion()
{
    // The same call tests the text and stores its number. That number may be used only after this
    // returned true; checkOrder() relies on it.
    if (!UpdateSite::isPublishableVersion(publication.version, &newVersionNumber))
        return fail(notPublishable(QStringLiteral("new"), publication.version));
    return true;
}

bool ReleaseChecks::checkSite()
{
    // A first release makes the site folder; anything else in its place is a mistake.
    const QFileInfo info(site.root());
    // A path where nothing exists passes.
    if (info.exists() && !info.isDir())
        return fail(QStringLiteral("The site \"%1\" is not a folder.").arg(native(site.root())));
    return true;
}

// Works in a fixed order: a bounded read, then the byte order mark and line ends, then the
// encoding, the trailing space, the limits and single characters. The limits therefore apply to
// the text as players get it and not to the bytes of the file. Without a notes file there is
// nothing to check.
bool ReleaseChecks::checkNotes()
{
    if (publication.notesFile.isEmpty())
        return true;
    QFile file(publication.notesFile);
    if (!file.open(QIODevice::ReadOnly))
        return fail(
            QStringLiteral("Cannot read the notes \"%1\": %2").arg(native(publication.notesFile), file.errorString()));
    // CR LF counts once: a note within the bound takes at most twice it, and a byte order mark.
    const qint64 readable = 2 * qint64(UpdateSite::maxNotesBytes) + 3;
    // One byte more than allowed is asked for, which tells a file that just fits from one that is
    // too long without loading a huge one. With a limit of 1000 bytes, readable would be 2 * 1000
    // + 3 = 2003, and 2004 bytes coming back would mean too long.
    QByteArray bytes = file.read(readable + 1);
    // A failed read() returns what it has, perhaps nothing, so without this test a broken read
    // would pass for short or empty notes.
    if (file.error() != QFileDevice::NoError)
        return fail(
            QStringLiteral("Cannot read the notes \"%1\": %2").arg(native(publication.notesFile), file.errorString()));
    const QString tooLong = QStringLiteral("The notes \"%1\" are longer than players are shown: at most %2 lines and "
                                           "%3 bytes of UTF-8. Shorten them.")
                                .arg(native(publication.notesFile))
                                .arg(UpdateSite::maxNotesLines)
                                .arg(UpdateSite::maxNotesBytes);
    // Only a first, coarse bound on the raw bytes; the exact limits are tested once the text is
    // normalised.
    if (bytes.size() > readable)
        return fail(tooLong);
    // Removed before decoding, so the mark neither counts towards the limit nor becomes a
    // character of the text.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Only pairs are changed. A carriage return on its own stays, and unless it is trimmed at the
    // end it meets the character test below.
    bytes.replace("\r\n", "\n");
    // Has to come before fromUtf8(), which does not fail on invalid bytes but puts replacement
    // characters in their place.
    if (!Ini::isUtf8(bytes))
        return fail(QStringLiteral("The notes \"%1\" are not UTF-8 text: save them as UTF-8.")
                        .arg(native(publication.notesFile)));
    QString text = QString::fromUtf8(bytes);
    // Without this a file ending in a line feed would count one line too many: "a\n" splits into
    // "a" and an empty line. Space at the start is kept, and notes made only of white space end up
    // empty and are refused next.
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    if (text.isEmpty())
        return fail(QStringLiteral("The notes \"%1\" hold no text.").arg(native(publication.notesFile)));
    const QStringList lines = text.split(QLatin1Char('\n'));
    // The text is encoded again because the limit is in bytes: "é" is one QChar but two bytes of
    // UTF-8.
    if (lines.size() > UpdateSite::maxNotesLines || text.toUtf8().size() > UpdateSite::maxNotesBytes)
        return fail(tooLong);
    // Players see text and line feeds only: the updater drops the rest, which would show them
    // another note than the author read.
    for (int line = 0; line < lines.size(); ++line) {
        // The line feeds went with the split, so they never reach this test, and the index gives
        // the line number for the message.
        for (const QChar c : lines.at(line)) {
            // The code is padded to four hexadecimal digits: a bell character, value 7, is shown
            // as U+0007.
            if (!UpdateSite::isShownInNotes(c))
                return fail(QStringLiteral("Line %1 of the notes \"%2\" holds the control character U+%3, which "
                                           "players would not see: remove it.")
                                .arg(line + 1)
                                .arg(native(publication.notesFile))
                                .arg(c.unicode(), 4, 16, QLatin1Char('0')));
        }
    }
    // Set only after every test has passed, so refused notes are never encoded.
    notes = UpdateSite::Descriptor::encodeNotes(text);
    return true;
}

bool ReleaseChecks::checkPending(const SiteState &state)
{
    const std::optional<QString> pending = state.pendingVersion();
    // No value means that no publication was cut short. The same version passes because running it
    // again is what finishes it. An empty value, a note that names no version, equals no
    // publishable version, so it is refused and shown as "?".
    if (!pending || *pending == publication.version)
        return true;
    const QString file = site.path(UpdateSite::pendingPublicationPath());
    return fail(QStringLiteral("The publication of version %1 was cut short (\"%2\" is still there): some "
                               "descriptors may not match the files yet. Run that publication again to finish it "
                               "before publishing version %3.")
                    .arg(pending->isEmpty() ? QStringLiteral("?") : *pending, native(file), publication.version));
}

bool ReleaseChecks::checkOrder(const SiteState &state)
{
    // A lower version would take back what players of the newest have, or never reach them.
    const int newest = state.highestVersion();
    // Equal versions pass here and are left to checkRepublication(). With 7 as the newest, 6 is
    // refused while 7 and 8 go on.
    if (newest > newVersionNumber)
        return fail(QStringLiteral("Version %1 is below version %2, the newest on the site: players who have %2, or "
                                   "are offered it, would never get version %1. To withdraw a release, publish its "
                                   "content again as a higher version.")
                        .arg(publication.version)
                        .arg(newest));
    return true;
}

// Fills the listing, then the content, then the release's settings, each from the one before. The
// later checks read all three, so they may run only after this returned true.
bool ReleaseChecks::checkPackage(QStringList *warnings)
{
    // Reading every file's data, checked against its CRC-32, tests the package as 7za's own test
    // would; what it learns (each file's digest and first bytes) serves the checks and patches below.
    if (!inspection->checkReadable(publication.package)
        || !inspection->checkArchive(publication.package, UpdateFiles::reservedNames(), &listing, false))
        return fail(inspection->errorString());
    // Needs the listing that checkArchive() has just filled.
    if (!content.read(archiver, QFileInfo(publication.package).absoluteFilePath(), listing))
        return fail(content.errorString());
    return checkRelease(warnings);
}

// Goes from the container to its details: the archive type, the settings file, its status, then
// the single values. A warning about the encoding does not stop the release, and it can stand
// beside a later refusal.
bool ReleaseChecks::checkRelease(QStringList *warnings)
{
    // The updater fetches update.zip and reads settings.ini to know what it has installed: a
    // package that is not this mod's next release would break every player's mod.
    const QString where = native(publication.package);
    if (listing.type() != QLatin1String("zip"))
        return fail(QStringLiteral("The package \"%1\" is a %2 archive, not a zip. Pack the mod's files as a zip, "
                                   "e.g. in the mod folder: 7za a -tzip -mcu=on ../mod-%3.zip .")
                        .arg(where, listing.type(), publication.version));
    if (!inspection->readSettings(publication.package, listing, &releaseSettings))
        return fail(inspection->errorString());
    // Read as the updater reads it too, so players see what the author wrote; other tools may not.
    if (releaseSettings.encoding != Ini::Encoding::Utf8)
        warnings->append(QStringLiteral("The settings.ini in \"%1\" is not UTF-8: it was read as %2, as the "
                                        "updater reads it too, but save it as UTF-8 (in Notepad: Save As, "
                                        "Encoding UTF-8).")
                             .arg(where, Ini::encodingName(releaseSettings.encoding)));

    const ModSettings &release = releaseSettings;
    // The status is settled first because the values below mean something only when the file was
    // read; every other status returns with its own message.
    switch (release.status) {
    case ModSettings::Status::Missing: {
        // Asked only when settings.ini is missing, to tell a zip made of the mod folder itself
        // from one that simply lacks the file, since the author mends the two differently.
        const QString folder = ReleaseCheck::ofListing(listing).detail;
        if (!folder.isEmpty())
            return fail(QStringLiteral("The package \"%1\" holds everything inside one folder, \"%2\": players would "
                                       "get the mod as a subfolder of itself, without its settings.ini. Pack the "
                                       "folder's contents, not the folder: inside it, 7za a -tzip -mcu=on "
                                       "../mod-%3.zip .")
                            .arg(where, folder, publication.version));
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
    // When both are missing only ModName is named; the next run then names URL.
    if (release.modName.isEmpty() || release.url.isEmpty())
        return fail(QStringLiteral("The settings.ini in \"%1\" gives no %2: players would be left without it.")
                        .arg(where, release.modName.isEmpty() ? QStringLiteral("ModName") : QStringLiteral("URL")));
    // Compared as text and not as numbers, so "07" would not match "7".
    if (release.version != publication.version)
        return fail(QStringLiteral("The settings.ini in \"%1\" says Version=%2, but the package is published as "
                                   "version %3: its players would be offered it again after every install. Set "
                                   "Version=%3 in it.")
                        .arg(where, release.version, publication.version));
    return true;
}

// First the address itself must be usable, then it is compared with that of the newest release.
// Without --new-url the address may not change. With it, the option must equal the package's URL
// and the address must really differ from the earlier one. The newest version and its settings are
// kept for later steps.
bool ReleaseChecks::checkUrl(const SiteState &state)
{
    // Players ask the package's URL for every later release: one they cannot use cuts them off for good.
    const QString &url = releaseSettings.url;
    if (const std::optional<ModSettings::Problem> problem = ModSettings::urlProblem(url)) {
        return fail(QStringLiteral("The settings.ini in \"%1\" gives URL=%2, which players cannot use: %3. Every "
                                   "player who installs it would ask that address for later releases, and none "
                                   "could ever reach them. Write the address the site is served at, e.g. "
                                   "URL=https://example.org/mymod.")
                        .arg(native(publication.package), url, PackageSettings::whyUnusable(*problem)));
    }

    // The newest release on the site tells where its players ask now: a package naming another
    // address moves them, which must be meant.
    newestVersion = state.newestRelease();
    // On a site without releases the settings stay unread, so nothing below counts as a move.
    if (!newestVersion.isEmpty())
        newestSettings = state.packageSettings(newestVersion, inspection);
    // It takes an earlier address to move away from, so an unread settings file or an empty URL is
    // no move. The texts are compared exactly: an added slash at the end counts as another
    // address.
    const bool moves = newestSettings.isRead() && !newestSettings.url.isEmpty() && newestSettings.url != url;
    if (publication.newUrl.isEmpty()) {
        if (moves)
            return fail(QStringLiteral("The package's settings.ini gives URL=%1, but version %2, the newest on the "
                                       "site, gives URL=%3: players who install this release would ask %1 for every "
                                       "later one. If the mod is moving there, give --new-url %1; otherwise put "
                                       "URL=%3 in settings.ini.")
                            .arg(url, newestVersion, newestSettings.url));
        return true;
    }
    // Tested before asking whether there is a move at all, so a mistyped option is reported as
    // such.
    if (publication.newUrl != url)
        return fail(QStringLiteral("--new-url %1 is not the package's URL: its settings.ini gives URL=%2. Give "
                                   "--new-url exactly the address players will move to.")
                        .arg(publication.newUrl, url));
    if (!moves)
        return fail(QStringLiteral("--new-url is for a move, but %1")
                        .arg(newestSettings.isRead()
                                 ? QStringLiteral("version %1, the newest on the site, gives the same "
                                                  "URL already.")
                                       .arg(newestVersion)
                                 : QStringLiteral("the site holds no earlier release to move from.")));
    return true;
}

// Unusable addresses are refused first, even when the command line names the same ones. Then the
// package's list and the one asked for must be equal, and two empty lists are.
bool ReleaseChecks::checkMirrors()
{
    // Players try each mirror when URL does not answer: one they cannot use fails them just then.
    const QStringList &held = releaseSettings.mirrors;
    const QString where = native(publication.package);
    const QString written = QStringLiteral("Mirrors=") + held.join(QLatin1Char(' '));
    for (const QString &mirror : held) {
        if (const std::optional<ModSettings::Problem> problem = ModSettings::urlProblem(mirror))
            return fail(QStringLiteral("The settings.ini in \"%1\" gives %2, whose address %3 players cannot use: %4. "
                                       "Players who install it would try that address whenever URL does not answer. "
                                       "Write each address a copy of the site is served at, separated by spaces, e.g. "
                                       "Mirrors=https://mirror1.example.org/mymod https://mirror2.example.org/mymod.")
                            .arg(where, written, mirror, PackageSettings::whyUnusable(*problem)));
    }
    // Compared as written, as URL is: the list players get is the one the author asked for.
    const QStringList &asked = publication.mirrors;
    // Order counts: A, B in the package against B, A on the command line is refused, since players
    // try the mirrors in turn.
    if (held == asked)
        return true;
    // Turns the package's list into options ready to paste: mirrors A and B become "--mirror A
    // --mirror B".
    QStringList options;
    for (const QString &mirror : held)
        options << QStringLiteral("--mirror ") + mirror;
    const QString askedList = QStringLiteral("Mirrors=") + asked.join(QLatin1Char(' '));
    QString fix;
    // Equal lists have returned already, so at most one of the two is empty here. Each branch
    // proposes only changes that make sense: an empty list asked for means removing the line, and
    // an empty list in the package means adding it.
    if (asked.isEmpty())
        fix = QStringLiteral("remove Mirrors= from it, or give %1").arg(options.join(QLatin1Char(' ')));
    else if (held.isEmpty())
        fix = QStringLiteral("put %1 under [%General] in it").arg(askedList);
    else
        fix = QStringLiteral("put %1 in it, or give %2").arg(askedList, options.join(QLatin1Char(' ')));
    return fail(QStringLiteral("The settings.ini in \"%1\" gives %2, but %3: players who install this release try "
                               "the addresses of its Mirrors= in turn whenever URL does not answer, so the two must "
                               "name the same addresses in the same order. To fix it, %4.")
                    .arg(where, held.isEmpty() ? QStringLiteral("no Mirrors=") : written,
                         asked.isEmpty() ? QStringLiteral("no --mirror is given")
                                         : QStringLiteral("--mirror asks for %1").arg(asked.join(QLatin1Char(' '))),
                         fix));
}

// Each file that begins like a zip is extracted to a temporary copy, listed and searched for
// settings. Only one whose ModName equals this release's is refused, so other zips, another mod's
// package included, may be part of a release.
bool ReleaseChecks::checkEarlierPackages()
{
    // A package packed inside the mod folder lands in the next release: every player would
    // download the mod twice over, and every patch would carry it.
    const auto &files = content.files();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // These bytes start a zip's first entry. The head was kept when the content was read, so
        // other files cost no extraction. A zip without entries starts differently and is passed
        // over, but it could hold no settings either.
        if (!it->head.startsWith("PK\x03\x04"))
            continue;
        // Made anew in each round and removed at its end, on continue and return too, so at most
        // one extracted copy is on disk at a time. The file is declared after the folder and is
        // therefore closed before the folder is deleted.
        QTemporaryDir folder;
        const QString copy = folder.filePath(QStringLiteral("inner.zip"));
        QFile out(copy);
        if (!folder.isValid() || !out.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("Cannot make a temporary file to look into \"%1\".").arg(it.key()));
        Archiver::Run extracted;
        // Reports whether every byte was taken; a full disk, for one, takes fewer.
        const Archiver::Sink sink = [&out](const char *data, qint64 size) { return out.write(data, size) == size; };
        // The entry's data goes to standard output and from there into the sink. -spd turns off
        // wildcard matching, so a name holding such a character means only itself, and -- ends the
        // switches, so a name starting with a dash is not read as one.
        if (!archiver->read({QStringLiteral("x"), QStringLiteral("-so"), QStringLiteral("-spd"),
                             QStringLiteral("-sccUTF-8"), QStringLiteral("--"),
                             QFileInfo(publication.package).absoluteFilePath(), it->entry},
                            it->size, &extracted, sink))
            return fail(archiver->errorString());
        // Closing writes out what is still buffered; otherwise the archiver could find the copy
        // incomplete when it lists it.
        out.close();
        Archiver::Run listed;
        // Starting like a zip does not make a file one. What does not extract or list cleanly is
        // passed over here, since only a package recognised as this mod's is a reason to refuse.
        if (!extracted.clean || !archiver->read(ArchiveListing::arguments(copy), 0, &listed) || !listed.clean)
            continue;
        PackageSettings inner(archiver);
        if (inner.read(copy, ArchiveListing::parse(listed.output)) && inner.settings().isRead()
            && inner.settings().modName == releaseSettings.modName)
            return fail(QStringLiteral("The package \"%1\" holds \"%2\", a package of this mod (its settings.ini "
                                       "names \"%3\", version %4): it was packed from inside the mod folder. Pack "
                                       "into the folder above, e.g. in the mod folder: 7za a -tzip -mcu=on "
                                       "../mod-%5.zip . — after removing \"%2\".")
                            .arg(native(publication.package), it.key(), releaseSettings.modName,
                                 inner.settings().version, publication.version));
    }
    return true;
}

// With no package of this version on the site, only a needless --replace is refused. With one
// there, the digests decide: equal bytes pass with or without --replace, and different bytes pass
// only with it.
bool ReleaseChecks::checkRepublication()
{
    const QString current = site.packageFile(publication.version);
    if (!QFileInfo(current).isFile()) {
        if (publication.replace)
            return fail(QStringLiteral("--replace is for a version already on the site, but version %1 is not.")
                            .arg(publication.version));
        return true;
    }
    QByteArray digests[2];
    const QString files[2] = {current, publication.package};
    // The site's package comes first and the given one second; the same index picks the file to
    // name when reading fails.
    for (int i = 0; i < 2; ++i) {
        QFile file(files[i]);
        Sha256 hash;
        // The || keeps addFile() from running on a file that did not open.
        if (!file.open(QIODevice::ReadOnly) || !hash.addFile(&file))
            return fail(QStringLiteral("Cannot read \"%1\": %2").arg(native(files[i]), file.errorString()));
        digests[i] = hash.hexResult();
    }
    // Stored before the returns below, so the result is also known when a different package is let
    // through by --replace.
    same = digests[0] == digests[1];
    // The same bytes again finish a publication cut short, or change nothing.
    if (same)
        return true;
    // Players already on N are never offered it again: they would keep the old copy without a word.
    if (!publication.replace)
        return fail(QStringLiteral("Version %1 is on the site already, with another package. Players who installed it "
                                   "keep that copy, since they are never offered version %1 again: publish the change "
                                   "as a higher version. To put this package in its place anyway, for those who "
                                   "install version %1 from now on, give --replace.")
                        .arg(publication.version));
    return true;
}

// Keeps only the latest message, and no step clears it on success, so it means something only
// right after a step returned false.
bool ReleaseChecks::fail(const QString &message)
{
    error = message;
    return false;
}
