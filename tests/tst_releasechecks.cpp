// What a release must be before anything of it is published: every refusal leaves the site as it was.

#include "testmain.h"
#include "archiverprogram.h"
#include "packageinspection.h"
#include "publisher.h"
#include "releasechecks.h"
#include "sitestate.h"
#include "publishsupport.h"
#include "testfiles.h"
#include "updatesite.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Publishes deliberately faulty and borderline releases to temporary sites, and checks both the
// wording of each refusal and that the refused site keeps its files unchanged. Most tests are
// table-driven: a _data slot fills the rows, and the slot of the same name runs once per row on a
// fresh folder. Some go through Publisher::publish() from end to end, while others call
// PackageInspection, ReleaseChecks or SiteState directly, where a whole publication would add
// nothing. The packages come from the PublishFixture base, which initTestCase() must prepare
// before anything else runs.
class TestReleaseChecks : public QObject, public PublishFixture
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name: it runs initTestCase() first, and pairs each test with
    // the slot that has the same name plus "_data". Renaming one of a pair alone would leave its
    // test without the columns that QFETCH asks for.
    void initTestCase();
    void refusals_data();
    void refusals();
    void namesWindowsTakes();
    void windowsNameWording_data();
    void windowsNameWording();
    void mirrors_data();
    void mirrors();
    void versionAndSiteBeforeTheLock_data();
    void versionAndSiteBeforeTheLock();
    void siteState_data();
    void siteState();
};

void TestReleaseChecks::initTestCase()
{
    QVERIFY(makeFixtures());
}

// Each row is one publication that must be refused, described by what differs from a good one. The
// values must be streamed in the order and with the types of the columns below. The message is a
// part of the expected error text, not the whole of it.
void TestReleaseChecks::refusals_data()
{
    QTest::addColumn<QString>("siteFolder");
    QTest::addColumn<QString>("newVersion");
    QTest::addColumn<QStringList>("older");
    QTest::addColumn<QString>("packageFile"); // empty: a release of the row's new version
    QTest::addColumn<QString>("archiver");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("message");

    // Left empty so that refusals() builds a release matching the row's version; such a row can
    // then be refused for its version, its site or its archiver, and not for a bad package.
    const QString zip;
    // A folder that carries a .zip name, so the name alone does not give it away as something
    // other than a package.
    const QString folder = package(QStringLiteral("folder.zip"));
    QVERIFY(QDir().mkpath(folder));
    const QString damaged = fileOf(damagedReleaseZip());
    // 242 characters: under "C:\update.staging\", 260.
    const QString tooLong = QString(100, 'a') + '/' + QString(137, 'b') + ".txt";
    // The working archiver and the normal timeout go into most rows; the rows about the archiver
    // itself replace one or both.
    const QString archiver = archiverProgram();
    const int timeout = processTimeoutMs;
    const QStringList one{QStringLiteral("1")};

    QTest::newRow("N with a decimal point") << ""
                                            << "1.2" << one << zip << archiver << timeout << "not a whole number";
    QTest::newRow("N not a number") << ""
                                    << "abc" << one << zip << archiver << timeout << "not a whole number";
    // One more than 2147483647, the largest value of a 32-bit signed int.
    QTest::newRow("N beyond 32 bits") << ""
                                      << "2147483648" << one << zip << archiver << timeout << "not a whole number";
    // The older version is -5, below -3, so the order of the two is right and the sign is what
    // remains to object to.
    QTest::newRow("N negative") << ""
                                << "-3" << QStringList{"-5"} << zip << archiver << timeout << "not a whole number";
    QTest::newRow("N with a space") << ""
                                    << " 5" << one << zip << archiver << timeout << "not a whole number";
    // The digits do form a number, so this row looks for the part of the message that explains
    // about leading zeros.
    QTest::newRow("N with a leading zero") << ""
                                           << "08" << one << zip << archiver << timeout << "without leading zeros";
    QTest::newRow("N with a plus sign") << ""
                                        << "+3" << one << zip << archiver << timeout << "not a whole number";
    QTest::newRow("N empty") << ""
                             << "" << one << zip << archiver << timeout << "not a whole number";
    QTest::newRow("V not a number") << ""
                                    << "5" << QStringList{"1", "x"} << zip << archiver << timeout
                                    << "not a whole number";
    QTest::newRow("V beyond 32 bits") << ""
                                      << "5" << QStringList{"99999999999"} << zip << archiver << timeout
                                      << "not a whole number";
    // The message has to quote "007", which shows that the offending entry of the list is named
    // and not the valid "1" before it.
    QTest::newRow("V with leading zeros")
        << ""
        << "8" << QStringList{"1", "007"} << zip << archiver << timeout << "\"007\" is not a whole number";
    QTest::newRow("V with a plus sign") << ""
                                        << "5" << QStringList{"+3"} << zip << archiver << timeout
                                        << "not a whole number";
    QTest::newRow("V negative") << ""
                                << "5" << QStringList{"-1"} << zip << archiver << timeout << "not a whole number";
    QTest::newRow("V with a space") << ""
                                    << "5" << QStringList{" 4"} << zip << archiver << timeout << "not a whole number";
    // The bound is strict: 1 is below 5 and passes, but 5 is not below 5.
    QTest::newRow("V equal to N") << ""
                                  << "5" << QStringList{"1", "5"} << zip << archiver << timeout << "not below";
    QTest::newRow("V above N") << ""
                               << "5" << QStringList{"9"} << zip << archiver << timeout << "not below";
    // The folder is taken relative to the temporary site, where refusals() writes update/3 as a
    // plain file.
    QTest::newRow("site is a file") << "update/3"
                                    << "5" << one << zip << archiver << timeout << "is not a folder";
    // The older version 1 is below 3, so that rule holds; the refusal comes from update/4, which
    // is already on the site.
    QTest::newRow("N below the newest") << ""
                                        << "3" << one << zip << archiver << timeout
                                        << "below version 4, the newest on the site";
    // Version 3 is a valid older version for 5, but update/3 is a file on this site, so no folder
    // of that name can hold what version 3 would be given.
    QTest::newRow("file in the way") << ""
                                     << "5" << QStringList{"3"} << zip << archiver << timeout << "in the way";
    QTest::newRow("package missing") << ""
                                     << "5" << one << package(QStringLiteral("none.zip")) << archiver << timeout
                                     << "does not exist";
    QTest::newRow("package is a folder") << ""
                                         << "5" << one << folder << archiver << timeout << "not a file";
    QTest::newRow("package is text") << ""
                                     << "5" << one << fileOf("Just some text, not an archive.\n", QStringLiteral("txt"))
                                     << archiver << timeout << "not an archive";
    QTest::newRow("package is empty") << ""
                                      << "5" << one << fileOf(QByteArray()) << archiver << timeout << "not an archive";
    // The site has no package for version 1, only a version.ini, so no patch is built here and the
    // damage must be found without one. The patched row further down uses version 2, whose package
    // is on the site.
    QTest::newRow("package damaged") << ""
                                     << "5" << one << damaged << archiver << timeout
                                     << "is damaged: the data of \"data.bin\" does not match the CRC-32";
    // A zip keeps its directory at the end, so the first half still begins like an archive but can
    // no longer be listed. That is why the expected wording differs from "not an archive".
    QTest::newRow("package truncated") << ""
                                       << "5" << one << fileOf(zipBytes.left(zipBytes.size() / 2)) << archiver
                                       << timeout << "damaged or incomplete";
    // With a base on the site, the data is checked as the patch is built.
    QTest::newRow("package damaged, patched")
        << ""
        << "5" << QStringList{"2"} << damaged << archiver << timeout << "is damaged";
    // Zip encryption hides the contents of files but not their names, so being able to list a
    // package does not prove that players could unpack it.
    QTest::newRow("package encrypted") << ""
                                       << "5" << one
                                       << fileOf(TestFiles::zipOf({{"readme.txt", "r"}}, {QStringLiteral("-pSECRET")}))
                                       << archiver << timeout << "is encrypted";
    // The message names just "shortcut": the "link:" prefix tells craftedZip() what kind of entry
    // to make and is not part of the stored name. The "fifo:" and "cp866:" prefixes in the rows
    // below work the same way.
    QTest::newRow("package holds a link")
        << ""
        << "5" << one << fileOf(TestFiles::craftedZip({"readme.txt", "link:shortcut"})) << archiver << timeout
        << "holds a link, \"shortcut\"";
    QTest::newRow("package holds a pipe") << ""
                                          << "5" << one << fileOf(TestFiles::craftedZip({"readme.txt", "fifo:pipe"}))
                                          << archiver << timeout << "neither a file nor a folder";
    // One ".." at the top level is enough to climb out of the folder the package is unpacked into.
    QTest::newRow("package path leaves") << ""
                                         << "5" << one
                                         << fileOf(TestFiles::craftedZip({"readme.txt", "../outside.txt"})) << archiver
                                         << timeout << "leads outside the mod folder";
    QTest::newRow("package reserved name")
        << ""
        << "5" << one << fileOf(TestFiles::craftedZip({"readme.txt", "update.journal"})) << archiver << timeout
        << "keeps that name";
    // A long run of zeros compresses so well that the unpacked size is over 100 times the packed
    // one. The message must name the option that lets such a package through.
    QTest::newRow("package over 100 times")
        << ""
        << "5" << one << fileOf(TestFiles::zipOf({{"zeros.bin", zeros()}})) << archiver << timeout << "--allow-ratio";
    // The expected message hands the user a command that packs the files again: with -mcu=on,
    // 7-Zip stores names outside ASCII as UTF-8, which does not depend on a code page.
    QTest::newRow("package names in DOS code page")
        << ""
        << "5" << one << fileOf(TestFiles::craftedZip({"cp866:Моды/скрипт.lua"})) << archiver << timeout
        << "7za a -tzip -mcu=on";
    // The package holds a real control byte, while the message must show it as the four visible
    // characters \x07, so that it can be read on a terminal. The settings.ini matches version 5,
    // which leaves the name as the one defect.
    QTest::newRow("control character") << ""
                                       << "5" << one
                                       << fileOf(TestFiles::storedZipOf(
                                              {{"bell\x07.txt", "b"}, {"settings.ini", settingsIni("5")}}))
                                       << archiver << timeout
                                       << "holds \"bell\\x07.txt\", a name with a backslash or a control character";
    // Zip paths are separated by forward slashes, so this is one file name with backslashes in it,
    // which Windows would read as a file two folders deep.
    QTest::newRow("backslash in a name") << ""
                                         << "5" << one
                                         << fileOf(TestFiles::storedZipOf(
                                                {{"data\\sub\\x.txt", "x"}, {"settings.ini", settingsIni("5")}}))
                                         << archiver << timeout
                                         << "holds \"data\\sub\\x.txt\", a name with a backslash";
    // The path has 100 + 1 + 137 + 4 = 242 characters and the staging folder at a drive's root
    // takes 18 more, which makes 260, one too many. The message is matched in full because it has
    // to tell the user both the limit and the way out.
    QTest::newRow("Windows: path too long")
        << ""
        << "5" << one << fileOf(TestFiles::storedZipOf({{tooLong, "long"}, {"settings.ini", settingsIni("5")}}))
        << archiver << timeout
        << "holds \"" + tooLong
               + "\", a path too long for Windows: the updater unpacks it into update.staging inside the mod folder, "
                 "so even "
                 "with the mod at a drive's root it would take 260 characters, more than the 259 Windows allows. "
                 "Shorten its folder or file names.";
    // On this site update/4/update.zip holds plain text. Version 8 is above 4, so the version
    // rules pass and the base of the patch is what gets refused.
    QTest::newRow("site's base not an archive")
        << ""
        << "8" << QStringList{"4"} << zip << archiver << timeout << "update.zip\" is not an archive";
    QTest::newRow("package not a zip")
        << ""
        << "5" << one
        << fileOf(TestFiles::zipOf({{"readme.txt", "r"}, {"settings.ini", settingsIni("5")}}, {QStringLiteral("-t7z")}),
                  QStringLiteral("7z"))
        << archiver << timeout << "a 7z archive, not a zip";
    // Both entries share one top folder, so settings.ini is present but a level too deep. The
    // message must name that folder instead of reporting settings.ini as absent.
    QTest::newRow("package wrapped in a folder")
        << ""
        << "5" << one
        << fileOf(TestFiles::zipOf({{"Большой мод/settings.ini", settingsIni("5")}, {"Большой мод/data/a.txt", "a"}}))
        << archiver << timeout << "inside one folder, \"Большой мод\": players would get the mod as a subfolder";
    QTest::newRow("package without settings.ini") << ""
                                                  << "5" << one << fileOf(TestFiles::zipOf({{"readme.txt", "r"}}))
                                                  << archiver << timeout << "no settings.ini at its top";
    QTest::newRow("settings.ini with another version")
        << ""
        << "5" << one << fileOf(releaseZip("4", {{"readme.txt", "r"}})) << archiver << timeout
        << "says Version=4, but the package is published as version 5";
    // In the INI format of QSettings, a group called "General" is written [%General], while plain
    // [General] holds the keys that have no group. The keys here are complete but stand in the
    // wrong section, so they count as not given.
    QTest::newRow("settings.ini under [General]")
        << ""
        << "5" << one << fileOf(TestFiles::zipOf({{"settings.ini", "[General]\nModName=M\nVersion=5\nURL=http://h\n"}}))
        << archiver << timeout << "nothing under [%General]";
    QTest::newRow("settings.ini without URL")
        << ""
        << "5" << one << fileOf(TestFiles::zipOf({{"settings.ini", "[%General]\nModName=M\nVersion=5\n"}})) << archiver
        << timeout << "gives no URL";
    QTest::newRow("archiver missing") << ""
                                      << "5" << one << zip << "no-such-7za-program" << timeout
                                      << "Cannot run the archiver";
    // The one row with a timeout of its own: half a second keeps the test short, and the publisher
    // has to give up by itself because this archiver does not finish in time.
    QTest::newRow("archiver hangs") << ""
                                    << "5" << one << zip << hangingArchiver.program() << 500 << "did not finish";
    // The package itself is sound, but the archiver alters the data it passes on. Version 2 has a
    // package on the site, so the contents are read to build a patch and have to be compared with
    // the CRC-32 from the listing.
    QTest::newRow("streamed data unlike the listing")
        << ""
        << "5" << QStringList{"2"} << zip << alteringArchiver.program() << timeout << "does not match the CRC-32";
}

// Builds the same small site for each row, publishes onto it, and expects four things: publish()
// fails, the error contains the row's message, no written file is reported, and the site matches
// the snapshot taken before.
void TestReleaseChecks::refusals()
{
    QFETCH(QString, siteFolder);
    QFETCH(QString, newVersion);
    QFETCH(QStringList, older);
    QFETCH(QString, packageFile);
    QFETCH(QString, archiver);
    QFETCH(int, timeoutMs);
    QFETCH(QString, message);

    // A site with earlier publications and a file where a version folder would go.
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/1/version.ini")), "[%General]\nnewVersion=2\n"));
    // The one sound package on the site, and so the base for the rows that need a patch to be
    // built.
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/2/update.zip")), zipBytes));
    // Makes 4 the newest version on the site. The contents are no archive, which matters only to a
    // row that takes version 4 as a base.
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/4/update.zip")), "version 4"));
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/3")), "not a folder"));
    // Must be taken after the last file of the site is written and before publish() runs, or the
    // comparison at the end would report the test's own files or miss the publisher's.
    const QStringList before = TestFiles::snapshot(site.path());

    // An empty column selects the default: the temporary site itself, or a release built for the
    // row's version. A given site folder is resolved inside the temporary one, so no row reaches
    // outside it.
    Publication publication{siteFolder.isEmpty() ? site.path() : dir.filePath(siteFolder), newVersion,
                            packageFile.isEmpty() ? release(newVersion) : packageFile};
    publication.olderVersions = older;
    Publisher publisher(publication, Archiver(archiver, timeoutMs));

    QVERIFY(!publisher.publish());
    QVERIFY2(publisher.errorString().contains(message), qPrintable(publisher.errorString()));
    // A refused publication must not list files it meant to write, since a caller could take that
    // list for what to upload.
    QCOMPARE(publisher.writtenFiles(), QStringList());
    QCOMPARE(TestFiles::snapshot(site.path()), before);
}

// The counterpart of the refusals: a release whose names and path length come right up to the
// limits must be published, together with a patch from an older package that breaks the naming
// rules itself.
void TestReleaseChecks::namesWindowsTakes()
{
    // Names only close to those Windows refuses, over an older release with one it refuses: that
    // package is only compared with, never unpacked, and the new release may be its repair.
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/4/update.zip")),
                             releaseZip("4", {{"readme.", "r"}, {"Data/a.txt", "a"}, {"data/A.txt", "A"}})));
    const QString longest = QString(100, 'a') + '/' + QString(136, 'b') + ".txt"; // 241: 259 under "C:\update.staging\"
    // Each name sits just beside a rule: "console", "nul-free" and "auxiliary" merely begin like
    // device names, "com10" has one digit too many, and "map.v2.txt" has a dot that is not at the
    // end. The files in Data spell their folder alike, so sharing it does not make them case
    // twins.
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("new.zip")), releaseZip("5", {{"console.txt", "c"},
                                                                                       {"com10.txt", "c"},
                                                                                       {"nul-free.txt", "n"},
                                                                                       {"auxiliary/readme.txt", "a"},
                                                                                       {"Data/map.v2.txt", "m"},
                                                                                       {"Data/a.txt", "fixed"},
                                                                                       {"Data/b.txt", "b"},
                                                                                       {longest, "l"}})));

    Publication publication{site.path(), QStringLiteral("5"), dir.filePath(QStringLiteral("new.zip"))};
    publication.olderVersions = QStringList{QStringLiteral("4")};
    Publisher publisher(publication);
    QVERIFY2(publisher.publish(), qPrintable(publisher.errorString()));
    // Looks the longest path up in the published package. A path that was dropped or shortened
    // would give an empty value here instead of "l".
    QCOMPARE(TestFiles::unpackedFiles(dir.filePath(QStringLiteral("update/5/update.zip"))).value(longest),
             QByteArray("l"));
    // The patch shows that version 4 was really used as a base, although it holds "readme." and
    // two paths that differ only in letter case.
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("update/5/update-from-4.zip"))));
}

// Each row lists the paths of an imagined package and a part of the message they must cause.
// Nothing is packed, so names that the test machine's own file system might not take can be judged
// too.
void TestReleaseChecks::windowsNameWording_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("expected");

    QTest::newRow("case twins") << QStringList{"Data/a.txt", "data/A.txt"}
                                << "holds \"Data/a.txt\" and \"data/A.txt\", which differ only in letter case";
    // The file names differ, so the clash lies in the folder part alone, and in letters outside
    // ASCII: the comparison must cover each folder of a path and fold Cyrillic case as well.
    QTest::newRow("Cyrillic case twins") << QStringList{"Моды/a.lua", "моды/b.lua"}
                                         << "holds \"Моды/a.lua\" and \"моды/b.lua\", which differ only in letter case";
    // The clash is between an entry and the folder part of another path, so comparing whole paths
    // with each other would not find it.
    QTest::newRow("a folder and a file in it")
        << QStringList{"Textures", "textures/x.dds"} << "holds \"Textures\" and \"textures/x.dds\", which differ";
    QTest::newRow("con") << QStringList{"con"} << "holds \"con\": Windows keeps the name \"con\" for a device";
    // A device name stays reserved with an extension and in any letter case, so "Aux.txt" is
    // refused just as "con" is.
    QTest::newRow("Aux.txt") << QStringList{"Aux.txt"} << "Windows keeps the name \"Aux.txt\" for a device";
    // The rule applies to a single part of the path: the message gives the full path first and
    // then the part at fault, "nul.dds".
    QTest::newRow("nul in a folder") << QStringList{"data/nul.dds"}
                                     << "holds \"data/nul.dds\": Windows keeps the name \"nul.dds\"";
    QTest::newRow("com1.ini") << QStringList{"com1.ini"} << "Windows keeps the name \"com1.ini\" for a device";
    // Windows also reserves COM and LPT followed by the superscript digits ¹, ² and ³, so a check
    // for plain digits would miss this one.
    QTest::newRow("LPT³") << QStringList{"LPT³.cfg"} << "Windows keeps the name \"LPT³.cfg\" for a device";
    QTest::newRow("trailing dot") << QStringList{"readme."}
                                  << "holds \"readme.\": the name \"readme.\" ends in a dot or a space";
    // The space ends the folder's name and not the whole path, so the end of each part has to be
    // looked at.
    QTest::newRow("trailing space") << QStringList{"data /x.txt"}
                                    << "holds \"data /x.txt\": the name \"data \" ends in a dot or a space";
    QTest::newRow("colon") << QStringList{"notes:draft.txt"}
                           << "holds \"notes:draft.txt\": Windows does not allow the character \":\" in names";
    QTest::newRow("question mark") << QStringList{"why?.txt"} << "Windows does not allow the character \"?\" in names";
}

void TestReleaseChecks::windowsNameWording()
{
    // The publisher's own row runs 7za on one such package; each defect's wording is judged here on its listing.
    QFETCH(QStringList, paths);
    QFETCH(QString, expected);
    // No archiver is needed because the listing is handed over ready-made. checkWindowsNames()
    // therefore has to judge by the listing alone and must not run a program.
    PackageInspection inspection(nullptr);
    QVERIFY(!inspection.checkWindowsNames(QStringLiteral("pkg.zip"), TestFiles::listingOf(paths)));
    QVERIFY2(inspection.errorString().startsWith(QStringLiteral("The package \"pkg.zip\" "))
                 && inspection.errorString().contains(expected),
             qPrintable(inspection.errorString()));
}

// Each row pairs the Mirrors= of the package for version 5 with the --mirror addresses asked for.
// The two must agree; when they do, the publication succeeds, and it adds a note if the mirrors
// changed since version 4.
void TestReleaseChecks::mirrors_data()
{
    QTest::addColumn<QByteArray>("held");   // the package's Mirrors=; null: none
    QTest::addColumn<QStringList>("asked"); // --mirror
    QTest::addColumn<QString>("says");      // the refusal, or else the note; empty: neither

    // Version 4, the newest on the site, gives Mirrors=a.
    const QString a = QStringLiteral("http://127.0.0.1:2/a");
    const QString b = QStringLiteral("https://127.0.0.1:3/b");
    const QByteArray none;
    QTest::newRow("kept") << a.toUtf8() << QStringList{a} << QString();
    // The package has two spaces between the addresses, and the release still passes: the separate
    // addresses are compared, not the raw text of the value.
    QTest::newRow("one added") << (a + "  " + b).toUtf8() << QStringList{a, b}
                               << "Mirrors: players who install version 5 try " + a + ", " + b + " in turn";
    // Dropping a mirror is allowed because package and command line agree on having none, but the
    // note must say what players lose compared with version 4.
    QTest::newRow("dropped") << none << QStringList()
                             << "Mirrors: players who install version 5 ask only " + nowhereUrl
                                    + "; version 4 also tried " + a + ".";
    // The second address differs by a final slash alone, and that is enough for a refusal:
    // addresses are compared as written, not by whether they lead to the same place. The message
    // offers both ways out, changing the package or the options.
    QTest::newRow("differs") << (a + ' ' + b).toUtf8() << QStringList{a, b + "/"}
                             << "gives Mirrors=" + a + ' ' + b + ", but --mirror asks for " + a + ' ' + b
                                    + "/: players who install this release try the addresses of its Mirrors= in turn "
                                      "whenever URL does not answer, so the two must name the same addresses in the "
                                      "same order. To fix it, put Mirrors="
                                    + a + ' ' + b + "/ in it, or give --mirror " + a + " --mirror " + b + ".";
    // With no Mirrors= line in the package, the message must also say which section of
    // settings.ini the new line belongs in.
    QTest::newRow("missing") << none << QStringList{a}
                             << "gives no Mirrors=, but --mirror asks for " + a
                                    + ": players who install this release try the addresses of its Mirrors= in turn "
                                      "whenever URL does not answer, so the two must name the same addresses in the "
                                      "same order. To fix it, put Mirrors="
                                    + a + " under [%General] in it.";
    QTest::newRow("extra") << (a + ' ' + b).toUtf8() << QStringList()
                           << "gives Mirrors=" + a + ' ' + b
                                  + ", but no --mirror is given: "
                                    "players who install this release try the addresses of its Mirrors= in turn "
                                    "whenever URL does not answer, so the two must name the same addresses in the same "
                                    "order. To fix it, remove Mirrors= from it, or give --mirror "
                                  + a + " --mirror " + b + ".";
    // Asked for as the package has it, as a publication made by hand rather than on the command line could.
    QTest::newRow("unusable mirror") << (a + " ftp://127.0.0.1/b").toUtf8() << QStringList{a, "ftp://127.0.0.1/b"}
                                     << "gives Mirrors=" + a
                                            + " ftp://127.0.0.1/b, whose address ftp://127.0.0.1/b "
                                              "players cannot use: it is not an http:// or https:// address.";
    // Package and option agree here, so the address itself is what gets refused. The part after
    // "#" is never sent to a server, so it has no use in a download address.
    QTest::newRow("mirror with a fragment") << (b + "#top").toUtf8() << QStringList{b + "#top"}
                                            << "whose address " + b + "#top players cannot use: it holds";
}

// Puts version 4 with its one mirror on the site, then publishes version 5 with the row's package
// and options. The outcome is judged by how the expected text begins.
void TestReleaseChecks::mirrors()
{
    QFETCH(QByteArray, held);
    QFETCH(QStringList, asked);
    QFETCH(QString, says);

    QTemporaryDir site;
    QVERIFY(site.isValid());
    QVERIFY(TestFiles::write(QDir(site.path()).filePath(UpdateSite::packagePath(QStringLiteral("4"))),
                             TestFiles::read(mirroredRelease(QStringLiteral("4"), "http://127.0.0.1:2/a"))));
    const QStringList before = TestFiles::snapshot(site.path());
    Publication publication{site.path(), QStringLiteral("5"), mirroredRelease(QStringLiteral("5"), held)};
    publication.mirrors = asked;
    Publisher publisher(publication);
    const bool published = publisher.publish();
    // The notes are joined into one text so that a single search covers them, whichever note holds
    // the words.
    const QString noted = publisher.notes().join(QLatin1Char('\n'));
    // Expected notes start with "Mirrors: " and expected refusals do not, so this prefix separates
    // the two outcomes. A new row for a refusal must not begin that way.
    if (!says.isEmpty() && !says.startsWith(QLatin1String("Mirrors: "))) {
        QVERIFY(!published);
        QVERIFY2(publisher.errorString().contains(says), qPrintable(publisher.errorString()));
        QCOMPARE(TestFiles::snapshot(site.path()), before);
        return;
    }
    QVERIFY2(published, qPrintable(publisher.errorString()));
    // With nothing expected, the notes must not mention mirrors at all: an unchanged set is not
    // worth a message.
    QVERIFY2(says.isEmpty() ? !noted.contains(QLatin1String("Mirrors")) : noted.contains(says), qPrintable(noted));
}

// Covers the checks that need nothing but the version text and the site path. Accepted and refused
// versions meet at the upper bound: 2147483647 passes and 2147483648 does not.
void TestReleaseChecks::versionAndSiteBeforeTheLock_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("site");    // "missing", "folder" or "file"
    QTest::addColumn<QString>("message"); // empty: both pass

    const QString notAVersion = QStringLiteral("is not a whole number from 0 to 2147483647");
    // A site folder that does not exist yet is no error, since the first publication may be the
    // one to create it.
    QTest::newRow("first release") << "1"
                                   << "missing" << QString();
    QTest::newRow("onto a folder") << "2147483647"
                                   << "folder" << QString();
    QTest::newRow("leading zero") << "03"
                                  << "missing" << notAVersion;
    QTest::newRow("beyond int") << "2147483648"
                                << "folder" << notAVersion;
    QTest::newRow("site is a file") << "1"
                                    << "file" << QStringLiteral("is not a folder");
    // Both values are wrong here, so the row pins the order of the checks: the version is
    // reported, not the site.
    QTest::newRow("the version is named first") << "x"
                                                << "file" << notAVersion;
}

// Calls checkVersionAndSite() on its own first. For the refused rows it then runs a whole
// publication, to show that publish() stops at the same check with the same words.
void TestReleaseChecks::versionAndSiteBeforeTheLock()
{
    QFETCH(QString, version);
    QFETCH(QString, site);
    QFETCH(QString, message);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString sitePath = QDir(folder.path()).filePath(QStringLiteral("site"));
    // For "missing" neither branch runs, so the site path names nothing on disk.
    if (site == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(sitePath));
    else if (site == QLatin1String("file"))
        QVERIFY(TestFiles::write(sitePath, "not a folder"));
    // The package is a release of version 1 whatever the row's version is. The row with 2147483647
    // still passes, because this check does not compare the package with the version.
    const Publication publication(sitePath, version, release(QStringLiteral("1")));

    Archiver archiver(archiverProgram(), processTimeoutMs);
    PackageInspection inspection(&archiver);
    ReleaseChecks checks(publication, &archiver, &inspection);
    QCOMPARE(checks.checkVersionAndSite(), message.isEmpty());
    QVERIFY2(checks.errorString().contains(message), qPrintable(checks.errorString()));
    if (message.isEmpty()) {
        // The version arrives as text and is available as a number once the check has passed.
        QCOMPARE(checks.newVersion(), version.toInt());
        return;
    }

    // A publication refused for them takes no lock and makes no folder: nothing is left behind.
    const QStringList before = TestFiles::snapshot(folder.path());
    Publisher publisher(publication);
    QVERIFY(!publisher.publish());
    // Equal texts show that the publisher reports this very refusal and not some later one.
    QCOMPARE(publisher.errorString(), checks.errorString());
    // The snapshot covers the parent of the site, so a site folder created too early or a file
    // left beside it would show up as well.
    QCOMPARE(TestFiles::snapshot(folder.path()), before);
}

// Each row is a set of files and what SiteState must conclude from them. The highest version
// counts versions offered in a version.ini too, while the newest release is the highest one that
// has a package.
void TestReleaseChecks::siteState_data()
{
    QTest::addColumn<Tree>("files"); // below the site
    QTest::addColumn<int>("highest");
    QTest::addColumn<QString>("newest");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<QString>("pending"); // "-": no note

    const QString note = UpdateSite::pendingPublicationPath();
    QTest::newRow("empty") << Tree() << -1 << QString() << false << "-";
    // Packages exist for 1 and 2, but the version.ini of 3 offers 5: the highest version is
    // therefore 5, and the newest release stays "2".
    QTest::newRow("offered beyond the packages") << Tree{{"update/1/update.zip", "1"},
                                                         {"update/2/update.zip", "2"},
                                                         {"update/3/version.ini", "[%General]\nnewVersion=5\n"}}
                                                 << 5 << "2" << false << "-";
    // Folders such as "08" or "+3" are not versions: no mod asks for them.
    QTest::newRow("names that are no versions")
        << Tree{{"update/08/update.zip", "8"}, {"update/+3/update.zip", "3"}, {"update/1/update.zip", "1"}} << 1 << "1"
        << false << "-";
    // The version.ini offers 2 while the only package is 1, and the note names 2 as pending: a
    // publication that stopped halfway. The Signature line is what makes the site count as signed.
    QTest::newRow("signed, cut short") << Tree{{"update/1/update.zip", "1"},
                                               {"update/1/version.ini", "[%General]\nnewVersion=2\nSignature=AAAA\n"},
                                               {note, "version=2\n"}}
                                       << 2 << "1" << true << "2";
    // An unreadable note must still be reported as a note, with an empty version, so that an
    // interrupted publication does not go unnoticed.
    QTest::newRow("a note naming no version") << Tree{{note, "garbled"}} << -1 << QString() << false << "";
}

void TestReleaseChecks::siteState()
{
    QFETCH(Tree, files);
    QFETCH(int, highest);
    QFETCH(QString, newest);
    QFETCH(bool, isSigned);
    QFETCH(QString, pending);

    QTemporaryDir site;
    QVERIFY(site.isValid());
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        QVERIFY(TestFiles::write(QDir(site.path()).filePath(file.key()), file.value()));
    // Needs the files in place first: read() gathers the state from the folder, and the values
    // below are asked for after it.
    SiteState state{SiteFolder(site.path())};
    state.read();
    QCOMPARE(state.highestVersion(), highest);
    QCOMPARE(state.newestRelease(), newest);
    QCOMPARE(state.isSigned(), isSigned);
    // The "-" stands for no note at all, which keeps that case apart from a note whose version is
    // empty.
    QCOMPARE(state.pendingVersion().value_or(QStringLiteral("-")), pending);
}

// The class is declared in a .cpp file, so the code that moc generates for it is included below,
// after the full declaration; without it the meta-object that Qt Test relies on would be undefined
// at link time.
UPDATER_TEST_GUILESS_MAIN(TestReleaseChecks)
#include "tst_releasechecks.moc"
