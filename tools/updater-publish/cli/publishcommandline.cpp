/*
 * Turns the program's arguments into one command with its operands, or into the settings of one
 * publication. parse() describes the options and the help to QCommandLineParser and lets it split
 * the arguments. It then looks for a command word, which returns early with just the operands, and
 * otherwise wants exactly three arguments and copies the option values into options. The first
 * thing that does not fit ends parse() through fail(), which leaves the message for errorString().
 * The checks here concern the form of the arguments, such as counts, duplicates and mirror
 * addresses; the site, the package and the key files are not opened.
 */
#include "publishcommandline.h"

#include "packageinspection.h"
#include "packagesettings.h"
#include "updatefiles.h"
#include "updatesite.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// parse() matches these words against the first argument. The help text takes only keygen from
// here and spells out check and upload itself, so renaming either of those means changing the help
// too.
const QString keygenCommand = QStringLiteral("keygen");
const QString checkCommand = QStringLiteral("check");
const QString uploadCommand = QStringLiteral("upload");

} // namespace

// Meant for one call per object: lists such as olderVersions and mirrors are appended to and not
// cleared first, so a second call would add to the values of the first. After false, options may
// be half filled, so publication() is of use only after true.
bool PublishCommandLine::parse(QCoreApplication &app)
{
    QCommandLineParser parser;
    // The parser prints its own usage line for SITE, N and PACKAGE and then this text, which is
    // why it begins with "or:". The markers are filled lowest numbers first: %1 to %4 by the first
    // arg() call, %5 by the ratio, %6 to %9 by the last. A new marker must keep that order, or the
    // values after it land in the wrong places. The program's name goes in with the last call, so
    // a percent sign in its path is not taken for a marker.
    parser.setApplicationDescription(
        QStringLiteral(
            "   or: %6 %7 KEYFILE\n"
            "\n"
            "   or: %6 check SITE\n"
            "\n"
            "   or: %6 upload SITE DEST [DEST...]\n"
            "\n"
            "Publishes version N of the mod on an update site: copies PACKAGE to SITE/%1\n"
            "(SITE is made for the first release), writes SITE/%2 for each older version V, so that V's\n"
            "updater offers N, and N's own %3, so that its players hear there is nothing newer.\n"
            "Without --from, N is offered to every version folder on the site below N.\n"
            "Any other %3 already offering N is rewritten too, to describe the new package.\n"
            "PACKAGE is the mod folder, or a zip of the mod's files (not of its folder), with the mod's\n"
            "settings.ini at its top: ModName, URL and Version=N under [%General], and with --key the\n"
            "PublicKey players will check the next release with. N may not be below the newest version on\n"
            "the site. A folder is packed whole, hidden files too, into a zip in the temporary folder: names\n"
            "in UTF-8, in the order of their paths, with one fixed time, so that the same files give the same\n"
            "package; links, special files and names Windows cannot make are refused.\n"
            "Publishing the same package again finishes a publication cut short, or changes nothing; with\n"
            "other player files or notes it rewrites only the descriptors and the list of files. Another\n"
            "package under a version already published is refused without --replace. URL must be http(s),\n"
            "with a server and without a query, fragment or spaces, and equal to the newest release's\n"
            "unless --new-url gives it. Mirrors= in it must list the --mirror addresses, in their order, each\n"
            "under the same rules as URL (none without --mirror). A package holding a private key, or an\n"
            "earlier package of the mod, is refused. The site is locked while a publication runs; a second\n"
            "one is refused.\n"
            "Each V whose full package is at hand (SITE/%8, or one given with --base)\n"
            "also gets a patch, SITE/%9, holding only the files new or changed\n"
            "since V and a list of the files to remove: V's players download that instead, and Size\n"
            "tells its size. Patches that no %3 names any more are removed, and so is what a killed\n"
            "publication left.\n"
            "Beside the package goes the list of its files (their sizes, SHA-256 and places in the\n"
            "package), named and signed by N's own %3: with it N's players check and repair their mod.\n"
            "Versions are written in digits without leading zeros and must fit a signed 32-bit number.\n"
            "Size in %3 is 1024-based: \"512 B\", \"980 KB\", \"12.4 MB\".\n"
            "The package must be an archive that 7za can list and test without errors. It is refused when it\n"
            "- is encrypted,\n"
            "- holds links, special files, or paths that are absolute or climb out with \"..\",\n"
            "- brings a top-level name that the updater keeps for its own files:\n"
            "  %4,\n"
            "- has non-ASCII names not stored as UTF-8 (they unpack garbled on other system languages),\n"
            "- unpacks to more than %5 times its size, unless --allow-ratio is given.\n"
            "Nothing is written unless every check passes; a publication cut short is finished by running it\n"
            "again, and until then no other version is published.\n"
            "\n"
            "check verifies a site, a folder or an http(s) address: every descriptor names files that exist\n"
            "with its size, SHA-256 and signature, every package is a release of the mod with the version\n"
            "it is offered as, the newest version has its own %3, and the URL its package gives serves\n"
            "this site. In a folder it also names every file under update/ that nothing accounts for, such as\n"
            "a patch no %3 names or what a killed publication left, and names the address the newest\n"
            "release sends its players to, for a check over http. Over http, every mirror in the newest release's\n"
            "Mirrors= must serve the same version list, descriptors, lists of files, packages and patches as\n"
            "the address checked. Every fetch is bounded.\n"
            "\n"
            "upload puts the site on hosting with rclone (on PATH): DEST is any rclone remote path, such as\n"
            "s3remote:bucket/mymod, configured as rclone is (RCLONE_CONFIG_* variables too), or a folder.\n"
            "The packages and patches go first, then the descriptors, then the version list; files under\n"
            "update/ that the site no longer has are deleted last. Files already there unchanged are\n"
            "skipped, so running it again finishes an upload cut short. Last it fetches the version list and\n"
            "every %3 from the newest release's URL, and fails unless that address serves them as uploaded.\n"
            "With several DESTs, each is uploaded in turn, the first being where URL is served and each next one\n"
            "where the next address of the newest release's Mirrors= is, which is read back the same way.\n"
            "\n"
            "%7 writes a new private key to KEYFILE (never over an existing file) and prints its public\n"
            "key as one line. Put PublicKey=<that line> in the mod's settings.ini, keep KEYFILE secret and\n"
            "publish every release with --key KEYFILE: once the site holds a signed %3, publishing\n"
            "without --key is refused. Make one key per mod. To change the key, put the new PublicKey in the\n"
            "release's settings.ini and give --key OLDKEYFILE --new-key NEWKEYFILE; later releases are\n"
            "signed with --key NEWKEYFILE.")
            .arg(UpdateSite::packagePath(QStringLiteral("N")), UpdateSite::descriptorPath(QStringLiteral("V")),
                 UpdateFiles::descriptor, UpdateFiles::reservedNames().join(QStringLiteral(", ")))
            .arg(PackageInspection::maxUnpackRatio)
            // The usage line above it names the program as it was called.
            .arg(QCoreApplication::arguments().constFirst(), keygenCommand,
                 UpdateSite::packagePath(QStringLiteral("V")),
                 UpdateSite::patchPath(QStringLiteral("N"), UpdateSite::patchFileName(QStringLiteral("V")))));
    // process() answers --help by printing the help and ending the program, so nothing below has
    // to handle it.
    parser.addHelpOption();
    // These three only shape the usage line and the help. The parser does not count positional
    // arguments, so parse() does that itself further down.
    parser.addPositionalArgument(QStringLiteral("SITE"), QStringLiteral("The folder served at the mod's URL."));
    parser.addPositionalArgument(QStringLiteral("N"), QStringLiteral("The new version number."));
    parser.addPositionalArgument(QStringLiteral("PACKAGE"),
                                 QStringLiteral("The mod folder of version N, or its package, a zip."));
    // The last argument, a value name, is what makes an option take a value. One without it, such
    // as --all-older, is a plain switch read with isSet().
    const QCommandLineOption fromOption(QStringLiteral("from"),
                                        QStringLiteral("Offer N to these older versions, comma-separated, e.g. 1,2,3."),
                                        QStringLiteral("versions"));
    const QCommandLineOption allOlderOption(QStringLiteral("all-older"),
                                            QStringLiteral("Offer N to every version folder on the site below N "
                                                           "(what happens without --from)."));
    // The limit shown is the same constant the main help uses, so the two texts cannot disagree.
    const QCommandLineOption allowRatioOption(
        QStringLiteral("allow-ratio"),
        QStringLiteral("Accept a package that unpacks to more than %1 times its size (content that really "
                       "compresses that well).")
            .arg(PackageInspection::maxUnpackRatio));
    const QCommandLineOption keyOption(
        QStringLiteral("key"),
        QStringLiteral("Sign every %1 written with the private key in KEYFILE (made by keygen).")
            .arg(UpdateFiles::descriptor),
        QStringLiteral("KEYFILE"));
    const QCommandLineOption newKeyOption(
        QStringLiteral("new-key"),
        QStringLiteral("A key change: the package's PublicKey is this key's, which signs N's own %1 and every later "
                       "release; --key still signs for the older versions.")
            .arg(UpdateFiles::descriptor),
        QStringLiteral("NEWKEYFILE"));
    // To the parser V=FILE is one value; the loop over baseOption below takes it apart.
    const QCommandLineOption baseOption(
        QStringLiteral("base"),
        QStringLiteral("Build V's patch from FILE, V's full package, instead of the site's own. Repeat for more "
                       "versions."),
        QStringLiteral("V=FILE"));
    // The parser knows only text, so whether K is a number in range is checked after process().
    const QCommandLineOption patchesForOption(
        QStringLiteral("patches-for"),
        QStringLiteral("Build patches only for the K highest versions N is offered to; the others get the full "
                       "package. 0 builds none."),
        QStringLiteral("K"));
    const QCommandLineOption newUrlOption(
        QStringLiteral("new-url"),
        QStringLiteral("The mod moves: the package's URL differs from the newest release's on the site, and is "
                       "exactly URL. Players who install N ask URL for every later release, so the site must be "
                       "served there before they do."),
        QStringLiteral("URL"));
    // Each repeat adds a value, and values() returns them in the order typed.
    const QCommandLineOption mirrorOption(
        QStringLiteral("mirror"),
        QStringLiteral("Another base URL this site is served at, which players try when URL does not answer. Repeat "
                       "for more, in the order they are tried; the package's settings.ini must give the same list, "
                       "space-separated, in Mirrors=."),
        QStringLiteral("URL"));
    const QCommandLineOption replaceOption(
        QStringLiteral("replace"),
        QStringLiteral("Put another package in place of version N, already on the site. Players who installed N "
                       "before keep their copy: only a higher version reaches them."));
    const QCommandLineOption playerFilesOption(
        QStringLiteral("player-files"),
        QStringLiteral("Files matching GLOB belong to the player (configs, say): a repair never reports or replaces "
                       "them. \"*\" and \"?\" stay within a folder, \"**\" does not; a GLOB without \"/\" "
                       "matches the file's name in any folder, one starting with \"/\" the path from the mod's "
                       "top. Letter case is ignored. Repeat for more. The newest release's GLOBs are kept without "
                       "repeating them. settings.ini is always the release's: a GLOB that takes it, or matches no "
                       "file of PACKAGE, is refused."),
        QStringLiteral("GLOB"));
    const QCommandLineOption noPlayerFilesOption(
        QStringLiteral("no-player-files"),
        QStringLiteral("Take back GLOB, a --player-files of the newest release: from N on, the files it matches are "
                       "the release's again. Repeat for more."),
        QStringLiteral("GLOB"));
    const QCommandLineOption notesOption(
        QStringLiteral("notes"),
        QStringLiteral("The release's note for its players, shown after the install: FILE is UTF-8 text of at most "
                       "%1 lines and %2 bytes. Signed with the release.")
            .arg(UpdateSite::maxNotesLines)
            .arg(UpdateSite::maxNotesBytes),
        QStringLiteral("FILE"));
    // An option that is built but not added is unknown to process(), which would end the program
    // when a user gives it. The order here is also the order in which the help lists them.
    parser.addOption(fromOption);
    parser.addOption(playerFilesOption);
    parser.addOption(noPlayerFilesOption);
    parser.addOption(allOlderOption);
    parser.addOption(allowRatioOption);
    parser.addOption(keyOption);
    parser.addOption(newKeyOption);
    parser.addOption(baseOption);
    parser.addOption(patchesForOption);
    parser.addOption(newUrlOption);
    parser.addOption(mirrorOption);
    parser.addOption(replaceOption);
    parser.addOption(notesOption);
    // Must come after every addOption(), as the arguments are read against the options known by
    // then. An unknown option or a missing value ends the program here, so the code below deals
    // only with options the parser could read.
    parser.process(app);

    // A command word first; anything else is a publication.
    QStringList arguments = parser.positionalArguments();
    // One row per command word. operands is the exact number a command takes, or the least number
    // when more is set: check takes one, while upload takes two or more, so "upload SITE A B",
    // with three, is accepted. Publishing has no row because it has no word.
    const struct
    {
        // Refers to the constants at the top, which outlive this local table.
        const QString &word;
        Command command;
        int operands;
        bool more; // takes more operands than that
        const char *usage;
    } commands[] = {
        {keygenCommand, Command::Keygen, 1, false, "Give keygen one KEYFILE."},
        {checkCommand, Command::Check, 1, false, "Give check one SITE."},
        {uploadCommand, Command::Upload, 2, true, "Give upload SITE and DEST."},
    };
    // Only the first argument is compared, so a site folder named exactly like a command word is
    // read as that command; ./check would name the folder. With no arguments at all no row
    // matches, and the count after the loop refuses them.
    for (const auto &command : commands) {
        if (arguments.isEmpty() || arguments.first() != command.word)
            continue;
        // The word itself is not an operand: "check SITE" is two arguments and gives one.
        const int given = int(arguments.size()) - 1;
        if (given < command.operands || (given > command.operands && !command.more))
            return fail(QString::fromLatin1(command.usage));
        // The options all belong to publishing. Without this refusal, one given to another command
        // would be ignored in silence, and the user would think it had worked.
        if (!parser.optionNames().isEmpty())
            return fail(QStringLiteral("%1 takes no options.").arg(command.word));
        // Set only once the operands and options have passed, so a refused command leaves asked at
        // Publish.
        asked = command.command;
        commandOperands = arguments.mid(1);
        return true;
    }
    // No command word matched, so this is a publication and asked keeps its default. A mistyped
    // word ends up here as well: "chek SITE" has two arguments and is refused by the count.
    if (arguments.size() != 3)
        return fail(QStringLiteral("Give SITE, N and PACKAGE."));
    // --all-older is not stored anywhere: it spells out the default, and olderVersions stays as it
    // is when neither option is given.
    if (parser.isSet(fromOption) && parser.isSet(allOlderOption))
        return fail(QStringLiteral("Give either --from or --all-older, not both."));

    options.site = arguments.at(0);
    options.version = arguments.at(1);
    options.package = arguments.at(2);
    // Repeats and commas both work: --from 1,2 --from "3, 4" gives 1, 2, 3 and 4. Empty parts, as
    // in 1,,2, are skipped, and spaces around a version are dropped. Whether each one is a number
    // is not checked here.
    for (const QString &list : parser.values(fromOption)) {
        for (const QString &version : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
            options.olderVersions.append(version.trimmed());
    }
    for (const QString &base : parser.values(baseOption)) {
        // The first equals sign splits the value, so FILE may hold others: 3=/tmp/a=b.zip gives
        // version 3 and the file /tmp/a=b.zip.
        const int equals = base.indexOf(QLatin1Char('='));
        // An index of -1 means no equals sign, 0 an empty V, and the last position an empty FILE.
        if (equals <= 0 || equals == base.size() - 1)
            return fail(QStringLiteral("Give --base as V=FILE, not \"%1\".").arg(base));
        const QString version = base.left(equals);
        // insert() would replace the first file without a word, so a repeat is refused before it.
        if (options.basePackages.contains(version))
            return fail(QStringLiteral("--base gives version %1 more than once.").arg(version));
        options.basePackages.insert(version, base.mid(equals + 1));
    }
    // patchLimit is left at its default when the option is absent, as 0 is a request of its own,
    // for no patches, and cannot stand for "not given".
    if (parser.isSet(patchesForOption)) {
        const QString text = parser.value(patchesForOption);
        bool isNumber = false;
        const int patchLimit = text.toInt(&isNumber);
        // Comparing with the number's own text refuses other spellings: 03 reads as 3, but "3" is
        // not "03", and +3 fails the same way. A number too large for an int clears isNumber.
        if (!isNumber || patchLimit < 0 || text != QString::number(patchLimit))
            return fail(
                QStringLiteral("Give --patches-for a whole number of versions, 0 or more, not \"%1\".").arg(text));
        options.patchLimit = patchLimit;
    }
    options.allowRatio = parser.isSet(allowRatioOption);
    // value() gives the last one when an option is repeated, and an empty string when it is
    // absent.
    options.keyFile = parser.value(keyOption);
    options.newKeyFile = parser.value(newKeyOption);
    options.newUrl = parser.value(newUrlOption);
    for (const QString &mirror : parser.values(mirrorOption)) {
        // Refused as the package's URL would be: players who install it would try that address in vain.
        if (const std::optional<ModSettings::Problem> problem = ModSettings::urlProblem(mirror))
            return fail(QStringLiteral("--mirror %1 is an address players cannot use: %2. Give the base address a "
                                       "copy of the site is served at, e.g. --mirror https://mirror.example.org/mymod.")
                            .arg(mirror, PackageSettings::whyUnusable(*problem)));
        if (options.mirrors.contains(mirror))
            return fail(QStringLiteral("--mirror gives %1 more than once.").arg(mirror));
        // Kept in the order typed, because the package's Mirrors= has to list the same addresses
        // in the same order.
        options.mirrors.append(mirror);
    }
    options.replace = parser.isSet(replaceOption);
    // One pattern per repeat, passed on as typed. Commas do not split them as they do in --from,
    // so a pattern may contain one.
    options.playerFiles = parser.values(playerFilesOption);
    options.noPlayerFiles = parser.values(noPlayerFilesOption);
    // Only the path is kept; the limits on lines and bytes named in the option's help are not
    // checked here.
    options.notesFile = parser.value(notesOption);
    return true;
}

// Returns false so that a check can refuse in one statement, "return fail(...)". The message
// should be a whole sentence, as the user is shown it as it stands.
bool PublishCommandLine::fail(const QString &message)
{
    error = message;
    return false;
}
