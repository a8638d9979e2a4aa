/*
 * Builds update packages in memory, lays each one beside version 3 in a temporary mod folder, runs
 * an install on that folder and compares the reported outcome and the remaining files with a table
 * row. The files of a mod or a package are maps from relative path to content, so expected trees
 * are made by adding to or replacing in two constant maps. The first test covers the ways an
 * install can end, the second a name that changes between file and folder. In both, the tree with
 * its package must be on disk before start(), and the outcome arrives by a signal while the test
 * spins the event loop.
 */
#include "testmain.h"
#include "smalldisk.h"
#include "testfiles.h"
#include "testwindow.h"

#include "diskroom.h"
#include "stagedinstall.h"
#include "updatefiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

namespace {

using Files = QMap<QString, QByteArray>;
using Kind = InstallOutcome::Kind;

// Version 3 as installed, with a player's save, and version 4's package downloaded beside it.
const Files installedMod{{"settings.ini", "[%General]\nVersion=3\n"},
                         {"readme.txt", "version 3"},
                         {"data/maps/level1.txt", "the old map"},
                         {"saves/game1.sav", "the player's save"},
                         {"version.ini", "[%General]\nnewVersion=4\n"}};

// Version 4: a new settings.ini, a changed file, and new files in new and existing folders.
const Files release{{"settings.ini", "[%General]\nVersion=4\n"},
                    {"readme.txt", "version 4"},
                    {"data/maps/level1.txt", "a new map"},
                    {"data/sounds/intro.txt", "a new sound"}};

// The name hostile packages try to write outside the mod folder.
const QString escapeName = "escape-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".txt";

// What stands in the install's way in the mod folder.
enum class Obstacle {
    None,
    LinkedFolder, // data/sounds, which the package fills, is a link to a folder elsewhere
    SmallDisk,    // the mod on a disk of 16 MiB, less than the room an install keeps free beside any package
};

// Works on its own copy, so the shared constants stay as they are. An existing key is replaced and
// a new one added: "readme.txt" on release still gives four files, "README.txt" gives five, since
// map keys differ by case.
Files with(Files files, const QString &path, const QByteArray &content)
{
    files.insert(path, content);
    return files;
}

// Counts content bytes only, not names or disk blocks. For release that is 21 + 9 + 9 + 11 = 50.
qint64 unpackedSize(const Files &files)
{
    qint64 size = 0;
    for (const QByteArray &content : files)
        size += content.size();
    return size;
}

// An outcome of this kind, its fields to be filled in as that kind carries them.
InstallOutcome outcomeOfKind(Kind kind)
{
    // Fields not set by a row keep their defaults, and outcome() compares them too, so a row also
    // fails when the install fills in a field that belongs to another kind.
    InstallOutcome expected;
    expected.kind = kind;
    return expected;
}

InstallOutcome refused(ArchiveListing::Problem problem, const QString &path)
{
    InstallOutcome expected = outcomeOfKind(Kind::Refused);
    expected.problem = problem;
    expected.path = path;
    return expected;
}

// For WrongVersion, detail is the version the package's settings.ini states and offered the one
// passed to start(). For NoSettings, detail is the folder the files are wrapped in and offered
// stays empty.
InstallOutcome wouldBreakMod(ReleaseCheck::Defect defect, const QString &detail, const QString &offered = QString())
{
    InstallOutcome expected = outcomeOfKind(Kind::WouldBreakMod);
    expected.release.defect = defect;
    expected.release.detail = detail;
    expected.release.offeredVersion = offered;
    return expected;
}

} // namespace

// QTest keeps column values by their metatype, so addColumn and QFETCH need this for the enum. The
// macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Obstacle)

// StagedInstall on its own, with the real 7za in a temporary mod folder: which step ends each
// package's install, what it reports, and what the folder holds after.
class TestStagedInstall : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: the one ending in _data fills the table, and the other then
    // runs once for each row. Renaming one without the other leaves the test without its rows.
    void outcome_data();
    void outcome();
    void typeChangeInstalls_data();
    void typeChangeInstalls();
};

void TestStagedInstall::outcome_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<InstallOutcome>("expected"); // report aside, and available for NoSpace
    QTest::addColumn<QString>("report");          // a line the archiver's report holds, when the kind has one
    QTest::addColumn<bool>("unpacked");           // the package reached the staging folder before the outcome

    using Problem = ArchiveListing::Problem;
    // Points into the temp folder, where a write would normally succeed, so an archiver that
    // followed this path would leave a file for outcome() to find.
    const QString absolutePath = QDir::temp().filePath(escapeName);

    QTest::newRow("installed") << TestFiles::zipOf(release) << Obstacle::None << outcomeOfKind(Kind::Installed)
                               << "Everything is Ok" << true;

    // Refused on the listing: nothing is unpacked.
    QTest::newRow("encrypted") << TestFiles::zipOf({{"readme.txt", "secret"}}, {"-pSECRET"}) << Obstacle::None
                               << refused(Problem::Encrypted, "readme.txt") << QString() << false;
    // The crafted packages also carry a settings.ini, so a missing one cannot be what stops them.
    // The prefix before the colon sets the entry's type and is not part of the path that is
    // reported.
    QTest::newRow("a link") << TestFiles::craftedZip({"settings.ini", "link:data/link.txt"}) << Obstacle::None
                            << refused(Problem::Link, "data/link.txt") << QString() << false;
    QTest::newRow("a pipe") << TestFiles::craftedZip({"settings.ini", "fifo:data/pipe"}) << Obstacle::None
                            << refused(Problem::Special, "data/pipe") << QString() << false;
    QTest::newRow("a path leaving the folder")
        << TestFiles::craftedZip({"settings.ini", "../" + escapeName}) << Obstacle::None
        << refused(Problem::OutsidePath, "../" + escapeName) << QString() << false;
    QTest::newRow("an absolute path") << TestFiles::craftedZip({"settings.ini", absolutePath}) << Obstacle::None
                                      << refused(Problem::OutsidePath, absolutePath) << QString() << false;
    QTest::newRow("the updater's own file")
        << TestFiles::craftedZip({"settings.ini", "update.journal"}) << Obstacle::None
        << refused(Problem::ReservedName, "update.journal") << QString() << false;

    // Both names are in the package, as the map tells them apart by case, but on Windows they
    // would be one file. The map sorts README.txt first, and the expected report names readme.txt
    // as the path with README.txt as its twin.
    InstallOutcome caseTwins = outcomeOfKind(Kind::WindowsName);
    caseTwins.windowsName.defect = WindowsNames::Defect::CaseTwin;
    caseTwins.windowsName.path = "readme.txt";
    caseTwins.windowsName.detail = "README.txt";
    QTest::newRow("case twins") << TestFiles::storedZipOf(with(release, "README.txt", "a second readme"))
                                << Obstacle::None << caseTwins << QString() << false;

    // With everything one level down, the package has no settings.ini at its root. The name is not
    // ASCII, so -mcu=on makes 7-Zip store it as UTF-8 and the reported detail can be compared
    // exactly.
    const QString wrapper = QString::fromUtf8("Большой мод");
    QTest::newRow("packed inside its folder")
        << TestFiles::zipOf(TestFiles::inFolder(wrapper, release), {"-mcu=on"}) << Obstacle::None
        << wouldBreakMod(ReleaseCheck::Defect::NoSettings, wrapper) << QString() << false;

    // The need is the unpacked size plus the margin for that size, here 50 + margin(50), and not
    // the size of the zip. The margin comes from DiskRoom itself, so the row follows a change
    // there.
    InstallOutcome noSpace = outcomeOfKind(Kind::NoSpace);
    noSpace.needed = unpackedSize(release) + DiskRoom::margin(unpackedSize(release));
    QTest::newRow("no room on the disk") << TestFiles::zipOf(release) << Obstacle::SmallDisk << noSpace << QString()
                                         << false;

    // The archiver fails on the listing, or half-way through unpacking.
    InstallOutcome exited = outcomeOfKind(Kind::ArchiverFailed);
    // 7-Zip exits with 2 on a fatal error. Both rows below share this outcome and differ in the
    // report line and in whether unpacking had begun.
    exited.exitCode = 2;
    QTest::newRow("not an archive") << QByteArray("PK\x03\x04 not really a zip") << Obstacle::None << exited
                                    << "Cannot open the file as" << false;
    // The content is 1000 bytes, 10 repeated 100 times. The listing is still readable, so the bad
    // checksum shows only while unpacking.
    QTest::newRow("damaged data") << TestFiles::zipWithCrcError(
        with(release, "readme.txt", QByteArray("version 4 ").repeated(100)), "readme.txt")
                                  << Obstacle::None << exited << "CRC Failed" << true;

    // Judged once unpacked: what the folder would say once switched in.
    QTest::newRow("settings.ini of the installed version")
        << TestFiles::zipOf(with(release, "settings.ini", "[%General]\nVersion=3\n")) << Obstacle::None
        << wouldBreakMod(ReleaseCheck::Defect::WrongVersion, "3", "4") << QString() << true;

    // The package itself is good, so it is unpacked and the install ends only at the switch. The
    // path expected is the linked folder, not the file intro.txt that would go through it.
    InstallOutcome linkedFolder = outcomeOfKind(Kind::SwitchFailed);
    linkedFolder.switchResult.failure = FileSwitch::Failure::LinkedFolder;
    linkedFolder.switchResult.path = "data/sounds";
    QTest::newRow("a linked folder") << TestFiles::zipOf(release) << Obstacle::LinkedFolder << linkedFolder << QString()
                                     << true;
}

// Sets up the obstacle, runs one install, then checks the outcome field by field and the folder as
// a whole. The steps before start() are ordered: disk, files, link, snapshot.
void TestStagedInstall::outcome()
{
    QFETCH(QByteArray, package);
    QFETCH(Obstacle, obstacle);
    QFETCH(InstallOutcome, expected);
    QFETCH(QString, report);
    QFETCH(bool, unpacked);
    QVERIFY2(!package.isEmpty(), "the package could not be made");

    // The mod is a subfolder, so that a file written to "../" lands in a place the test owns and
    // can look into.
    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    const QString mod = parent.filePath("mod");
    QVERIFY(QDir().mkpath(mod));
    // Declared after parent and so destroyed before it: the disk is let go before the folder that
    // holds its mount point is removed.
    std::unique_ptr<SmallDisk> disk;
    if (obstacle == Obstacle::SmallDisk) {
        disk = std::make_unique<SmallDisk>(mod, 16);
        if (!disk->isMounted())
            QSKIP(qPrintable(SmallDisk::whyNotMounted() + QStringLiteral(": the check for free space is not tested")));
    }
    // Comes after the disk is set up, so that the files lie on the small disk and not in the
    // folder underneath it.
    QVERIFY(TestFiles::writeTree(mod, with(installedMod, UpdateFiles::package, package)));
    QTemporaryDir elsewhere;
    if (obstacle == Obstacle::LinkedFolder) {
        if (!TestFiles::symbolicLinksRefused().isEmpty())
            QSKIP(qPrintable(TestFiles::symbolicLinksRefused()));
        // writeTree has already made data for the map, and version 3 has no data/sounds, so the
        // link's parent exists and its name is free.
        QVERIFY(TestFiles::makeSymbolicLink(elsewhere.path(), QDir(mod).filePath("data/sounds")));
    }
    // Taken with the package and any link in place, so an install that fails must leave those as
    // well, not just the mod's own files.
    const QStringList before = TestFiles::snapshot(mod);
    const QString staging = QDir(mod).filePath(UpdateFiles::staging);

    // A list, not a single value, so that a second finished() is noticed. These variables are
    // captured by reference and must be declared before install, which is then destroyed first.
    QList<InstallOutcome> outcomes;
    // Looked up inside the handler, because staging is deleted in the background afterwards and a
    // later look could miss that it had been there.
    bool stagedAtEnd = false;
    StagedInstall install(mod);
    connect(&install, &StagedInstall::finished, this, [&](const InstallOutcome &ended) {
        outcomes << ended;
        stagedAtEnd = QFileInfo::exists(staging);
    });
    install.start("4");
    // The outcome comes through the event loop.
    QVERIFY(install.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty(), 10000);
    // Nothing follows the end.
    QTest::qWait(TestWindow::quietMs);
    QCOMPARE(outcomes.size(), 1);
    QVERIFY(!install.isRunning());

    const InstallOutcome &actual = outcomes.first();
    // Enums are compared as int so that a failed check prints both numbers.
    QCOMPARE(int(actual.kind), int(expected.kind));
    // An empty column is a check too: the outcome must then carry no report at all.
    if (report.isEmpty())
        QCOMPARE(actual.report, QString());
    else
        QVERIFY2(actual.report.contains(report), qPrintable(actual.report));
    QCOMPARE(actual.exitCode, expected.exitCode);
    QCOMPARE(int(actual.problem), int(expected.problem));
    if (expected.kind != Kind::SwitchFailed) // there it repeats switchResult.path
        QCOMPARE(actual.path, expected.path);
    QCOMPARE(int(actual.windowsName.defect), int(expected.windowsName.defect));
    QCOMPARE(actual.windowsName.path, expected.windowsName.path);
    QCOMPARE(actual.windowsName.detail, expected.windowsName.detail);
    QCOMPARE(int(actual.release.defect), int(expected.release.defect));
    QCOMPARE(actual.release.detail, expected.release.detail);
    QCOMPARE(actual.release.offeredVersion, expected.release.offeredVersion);
    QCOMPARE(actual.needed, expected.needed);
    // The free space depends on the disk, so no exact figure can stand in the table. It only has
    // to be less than the need, and in the other kinds it must stay 0.
    if (expected.kind == Kind::NoSpace)
        QVERIFY2(actual.available < actual.needed, qPrintable(QString::number(actual.available)));
    else
        QCOMPARE(actual.available, qint64(0));
    QCOMPARE(int(actual.switchResult.failure), int(expected.switchResult.failure));
    QCOMPARE(actual.switchResult.path, expected.switchResult.path);
    QVERIFY(actual.switchResult.restored);
    QCOMPARE(actual.switchResult.kept, QStringList());
    // A refusal on the listing comes before anything is unpacked.
    if (!unpacked)
        QVERIFY(!stagedAtEnd);

    // What was unpacked goes in the background once the outcome is out.
    const QStringList after = expected.kind == Kind::Installed
                                  ? TestFiles::snapshotOf(with(release, "saves/game1.sav", "the player's save"))
                                  : before;
    QVERIFY(TestFiles::settlesTo(mod, after, TestWindow::settleMs));
    // The two places the hostile paths point to: the parent for "../" and the temp folder for the
    // absolute path. A stray file inside the mod would already have failed the snapshot. The
    // random name keeps files of other runs from being mistaken for this one's.
    QVERIFY(!QFileInfo::exists(parent.filePath(escapeName)));
    QVERIFY(!QDir::temp().exists(escapeName));
}

// A file and a folder cannot share a name, so the old "legacy" has to be out of the way before the
// new one goes in. Both directions run as a full package and as a patch.
void TestStagedInstall::typeChangeInstalls_data()
{
    QTest::addColumn<Files>("oldEntry"); // version 3's "legacy"
    QTest::addColumn<Files>("newEntry"); // version 4's
    QTest::addColumn<bool>("patch");

    // The maps list files only, and folders follow from the paths. The nested file makes the
    // change cover a folder with a subfolder, not just a flat one.
    const Files folder{{"legacy/a.dat", "old a.dat"}, {"legacy/sub/b.dat", "old b.dat"}};
    const Files file{{"legacy", "legacy, now a file"}};
    const Files oldFile{{"legacy", "the old legacy file"}};
    const Files newFolder{{"legacy/x.dat", "x.dat"}, {"legacy/deep/y.dat", "y.dat"}};
    QTest::newRow("folder to file, full package") << folder << file << false;
    QTest::newRow("folder to file, patch") << folder << file << true;
    QTest::newRow("file to folder, full package") << oldFile << newFolder << false;
    QTest::newRow("file to folder, patch") << oldFile << newFolder << true;
}

void TestStagedInstall::typeChangeInstalls()
{
    // The alias is needed here: the comma in the QMap type would split it into two macro
    // arguments.
    QFETCH(Files, oldEntry);
    QFETCH(Files, newEntry);
    QFETCH(bool, patch);

    Files package = release;
    for (auto entry = newEntry.cbegin(); entry != newEntry.cend(); ++entry)
        package.insert(entry.key(), entry.value());
    if (patch) {
        // What the publisher lists: every file of version 3 that version 4 has not.
        PatchManifest manifest;
        // The versions match the installed settings.ini and the arguments given to start() below.
        manifest.fromVersion = "3";
        manifest.toVersion = "4";
        // Only files are listed, with the SHA-256 of their old content in hex: two entries when
        // "legacy" was a folder, one when it was a file.
        for (auto entry = oldEntry.cbegin(); entry != oldEntry.cend(); ++entry)
            manifest.removed.append(
                {entry.key(), QCryptographicHash::hash(entry.value(), QCryptographicHash::Sha256).toHex()});
        package.insert(UpdateFiles::patchManifest, manifest.toJson());
    }
    // Made before the installed tree, because the zip is itself one of the files in that tree.
    const QByteArray zip = TestFiles::zipOf(package);
    QVERIFY2(!zip.isEmpty(), "the package could not be made");
    QTemporaryDir mod;
    QVERIFY(mod.isValid());
    Files installed = with(installedMod, UpdateFiles::package, zip);
    for (auto entry = oldEntry.cbegin(); entry != oldEntry.cend(); ++entry)
        installed.insert(entry.key(), entry.value());
    QVERIFY(TestFiles::writeTree(mod.path(), installed));

    QList<InstallOutcome> outcomes;
    StagedInstall install(mod.path());
    connect(&install, &StagedInstall::finished, this, [&](const InstallOutcome &ended) { outcomes << ended; });
    // The second argument is the version a patch starts from. It is empty for a full package,
    // which carries no manifest.
    install.start("4", patch ? "3" : QString());
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty(), 10000);
    const InstallOutcome &outcome = outcomes.first();
    // On failure this prints the kind, path and reason. The last two go in with one arg() call, so
    // a percent sign in the path is not taken for a placeholder.
    QVERIFY2(outcome.kind == Kind::Installed,
             qPrintable(QString("%1 %2: %3").arg(int(outcome.kind)).arg(outcome.path, outcome.switchResult.reason)));
    QCOMPARE(outcome.switchResult.kept, QStringList());

    // The old "legacy" files are absent here for full packages as well as patches, and so are
    // version.ini, the package and the patch manifest. With the save that makes six files when
    // "legacy" becomes a file and seven when it becomes a folder.
    Files updated = with(release, "saves/game1.sav", "the player's save");
    for (auto entry = newEntry.cbegin(); entry != newEntry.cend(); ++entry)
        updated.insert(entry.key(), entry.value());
    QVERIFY(TestFiles::settlesTo(mod.path(), TestFiles::snapshotOf(updated), TestWindow::settleMs));
}

// The class with Q_OBJECT is declared in a source file, so its moc output has to be included after
// it, or the meta-object code would be missing at link time.
UPDATER_TEST_MAIN(TestStagedInstall)
#include "tst_stagedinstall.moc"
