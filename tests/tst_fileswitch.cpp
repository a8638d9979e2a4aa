/*
 * Tests how FileSwitch puts a staged new version in place of an installed mod, undoes a switch
 * that fails, and finishes or undoes one that was interrupted. Before each test and data row,
 * init() makes a fresh folder with version 3 in it. A typical test stages files, runs install() or
 * recover(), calls removeLeftovers() and compares a snapshot of the folder with an earlier one or
 * with one of the file maps below. The order matters: the staging and backup folders would show up
 * in a snapshot taken before the clean-up.
 */
#include "testmain.h"
#include "expectedtexts.h"
#include "fileholder.h"
#include "fileswitch.h"
#include "interruptedinstall.h"
#include "nativefilesystem.h"
#include "testfiles.h"
#include "updatefiles.h"
#include "windowtexts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// QTest keeps the values of data columns by their Qt meta type, so the types used as columns have
// to be declared. Files needs no such line, because Qt declares a QMap of two known types by
// itself.
Q_DECLARE_METATYPE(FileSwitch::Failure)
Q_DECLARE_METATYPE(ArchiveListing::Problem)
Q_DECLARE_METATYPE(FileSwitch::Recovery)
Q_DECLARE_METATYPE(QVector<PatchManifest::Removal>)

namespace {

using Files = QMap<QString, QByteArray>;

// Makes an entry at path in the staging folder of the mod.
using MakeEntry = std::function<bool(const QString &mod, const QString &path)>;

// The installed mod, version 3, with a downloaded package of version 4.
const Files oldMod{{"settings.ini", "Version=3"},
                   {"a.txt", "old a"},
                   {"b.txt", "old b"},
                   {"saves/keep.sav", "the player's save"},
                   {"update.zip", "the package"},
                   {"version.ini", "newVersion=4"}};

// What the package unpacks: changed files, a new one in a new folder, a new settings.ini.
const Files newFiles{{"settings.ini", "Version=4"}, {"a.txt", "new a"}, {"b.txt", "new b"}, {"data/c.txt", "new c"}};

// The mod once version 4 is in: the package and its descriptor are gone, the save stays.
const Files updatedMod{{"settings.ini", "Version=4"},
                       {"a.txt", "new a"},
                       {"b.txt", "new b"},
                       {"data/c.txt", "new c"},
                       {"saves/keep.sav", "the player's save"}};

// Lowercase hex, as a patch's list of removals states the content that was shipped.
QByteArray sha256Of(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
}

// Files of version 3 that version 4 drops, as the player has them: one as
// installed, alone in its folder; one the player changed; one beside a save.
const Files droppedFiles{{"plugins/old.dll", "the old plugin"},
                         {"scripts/tweak.lua", "the player's own tweak"},
                         {"saves/auto.sav", "an autosave version 3 shipped"}};

// What a patch from 3 to 4 lists: each dropped file with its content in version 3,
// and one the player already deleted.
const QVector<PatchManifest::Removal> removals{{"plugins/old.dll", sha256Of("the old plugin")},
                                               {"scripts/tweak.lua", sha256Of("tweak as shipped")},
                                               {"saves/auto.sav", sha256Of("an autosave version 3 shipped")},
                                               {"scripts/deleted.lua", sha256Of("gone already")}};

// A patch brings only what changed.
const Files patchFiles{{"settings.ini", "Version=4"}, {"a.txt", "new a"}, {"data/c.txt", "new c"}};

// Version 4 from that patch: b.txt unchanged, the dropped files gone but the player's tweak.
const Files patchedMod{{"settings.ini", "Version=4"},
                       {"a.txt", "new a"},
                       {"b.txt", "old b"},
                       {"data/c.txt", "new c"},
                       {"scripts/tweak.lua", "the player's own tweak"},
                       {"saves/keep.sav", "the player's save"}};

// Version 4 from a patch that drops nothing: b.txt unchanged.
const Files patchedModAlone{{"settings.ini", "Version=4"},
                            {"a.txt", "new a"},
                            {"b.txt", "old b"},
                            {"data/c.txt", "new c"},
                            {"saves/keep.sav", "the player's save"}};

// Where both maps have a path, the content from more wins. With legacyFolder and the player's
// "legacy/a.dat" and "legacy/mine.txt" it gives three files: the player's a.dat, the shipped
// sub/b.dat and mine.txt. The first map is taken by value, so the shared constants stay as they
// are.
Files with(Files files, const Files &more)
{
    for (auto file = more.cbegin(); file != more.cend(); ++file)
        files.insert(file.key(), file.value());
    return files;
}

// Version 3's folder "legacy", which version 4 makes a file.
const Files legacyFolder{{"legacy/a.dat", "old a.dat"}, {"legacy/sub/b.dat", "old b.dat"}};
// The hashes match legacyFolder exactly, so these files count as unchanged unless a row lays other
// content over them.
const QVector<PatchManifest::Removal> legacyFolderRemovals{{"legacy/a.dat", sha256Of("old a.dat")},
                                                           {"legacy/sub/b.dat", sha256Of("old b.dat")}};
const Files legacyFile{{"legacy", "legacy, now a file"}};
// Version 3's file "legacy", which version 4 makes a folder.
const Files legacyOldFile{{"legacy", "the old legacy file"}};
// One file lies a level deeper, so the old file's name has to become a folder with a folder
// inside.
const Files legacyNewFolder{{"legacy/x.dat", "x.dat in the new folder"}, {"legacy/deep/y.dat", "y.dat"}};

} // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template, which can't be
// done from in there.
Q_DECLARE_METATYPE(MakeEntry)

class TestFileSwitch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void planPutsSettingsLast();
    void switchesFilesIn();
    void refusesWhatIsNotAFileOrFolder_data();
    void refusesWhatIsNotAFileOrFolder();
    void failedSwitchPutsEverythingBack_data();
    void failedSwitchPutsEverythingBack();
    void fileHeldOpenIsPutBack();
    void fileHeldBrieflyIsWaitedFor();
    void staleBackupIsNeverRestored();
    void readOnlyFilesAreReplacedAndCleared();
    void onlyLinkTagsAreLinks_data();
    void onlyLinkTagsAreLinks();
    void recoversInterruptedInstall_data();
    void recoversInterruptedInstall();
    void damagedJournalIsLeftAlone_data();
    void damagedJournalIsLeftAlone();
    void strayFoldersAreRemoved();
    void journalKeepsEveryName();
    void patchRemovesDroppedFiles();
    void failedPatchPutsDroppedFilesBack();
    void typeChangeIsSwitched_data();
    void typeChangeIsSwitched();
    void failedTypeChangePutsOldShapeBack_data();
    void failedTypeChangePutsOldShapeBack();
    void folderMovedMidwayIsSaid();

private:
    // Builds a path in the mod of the current test; whether anything exists there is not looked
    // at.
    QString path(const QString &name) const { return QDir(mod->path()).filePath(name); }
    // Makes the switch fail as it reaches failing: that staged file is gone by then.
    void failAt(FileSwitch *fileSwitch, const QString &failing) const;
    // A pointer, so that init() can swap in a new folder for each test. Dropping the old object
    // also deletes its folder from disk.
    QScopedPointer<QTemporaryDir> mod;
};

// QTest calls this before every test function and every data row, so no row sees what another left
// behind.
void TestFileSwitch::init()
{
    mod.reset(new QTemporaryDir);
    QVERIFY(mod->isValid());
    QVERIFY(TestFiles::writeTree(mod->path(), oldMod));
}

// The hook gets the path relative to the mod just before it is moved, and deletes the staged file
// of that name, so the move finds nothing. The full path is worked out now and captured, as the
// lambda's own parameter hides path(). The result of remove() is ignored, so a second call for the
// same path does no harm. The hook stays set for later installs with the same object.
void TestFileSwitch::failAt(FileSwitch *fileSwitch, const QString &failing) const
{
    const QString staged = path(UpdateFiles::staging + "/" + failing);
    fileSwitch->setBeforeMove([staged, failing](const QString &path) {
        if (path == failing)
            QFile::remove(staged);
    });
}

// Looks at the plan alone, without moving anything. The empty folder is staged to show that
// folders are planned for themselves and not just for the files in them, with a parent listed
// before its child.
void TestFileSwitch::planPutsSettingsLast()
{
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), newFiles));
    QVERIFY(QDir().mkpath(path(UpdateFiles::staging + "/data/empty")));

    InstallPlan plan;
    FileSwitch::Result result;
    QVERIFY(FileSwitch(mod->path()).makePlan(&plan, &result));
    QCOMPARE(plan.createdFolders, QStringList({"data", "data/empty"}));
    QStringList files;
    // Path and flag go into one string, so that a mismatch in the lists is reported with both.
    // Only data/c.txt is new, as version 3 has the other three.
    for (const InstallPlan::File &file : plan.files)
        files << file.path + (file.replaces ? " replaces" : " new");
    QCOMPARE(files, QStringList({"a.txt replaces", "b.txt replaces", "data/c.txt new", "settings.ini replaces"}));
}

// The plain case of a full package. The journal has to be gone when install() returns, before any
// clean-up: recover() goes by the journal, and one left behind would make a finished install look
// interrupted.
void TestFileSwitch::switchesFilesIn()
{
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), newFiles));
    FileSwitch fileSwitch(mod->path());
    const FileSwitch::Result result = fileSwitch.install();
    QVERIFY2(result.ok(), qPrintable(result.path + ": " + result.reason));
    QVERIFY(!QFile::exists(path(UpdateFiles::journal)));
    fileSwitch.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(mod->path()), TestFiles::snapshotOf(updatedMod));
}

void TestFileSwitch::refusesWhatIsNotAFileOrFolder_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<MakeEntry>("make");
    QTest::addColumn<ArchiveListing::Problem>("refusal");

    // Typed as MakeEntry and not auto, because a value put into a row must have exactly the
    // column's type, and each lambda has a type of its own.
    const MakeEntry link = [](const QString &mod, const QString &path) {
        return TestFiles::makeSymbolicLink(QDir(mod).filePath("a.txt"), path);
    };
    const MakeEntry pipe = [](const QString &, const QString &path) {
#ifdef Q_OS_WIN
        Q_UNUSED(path);
        return false;
#else
        // mkfifo() takes the name as bytes in the system's encoding. The temporary from
        // encodeName() lives until the end of the statement, so the pointer is good for the call.
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
#endif
    };
    const MakeEntry file = [](const QString &, const QString &path) { return TestFiles::write(path, "{}"); };
    QTest::newRow("link to a file") << "data/link" << link << ArchiveListing::Problem::Link;
    QTest::newRow("named pipe") << "data/pipe" << pipe << ArchiveListing::Problem::Special;
    // This one is an ordinary file, so its name alone has to get it refused.
    QTest::newRow("the updater's journal") << "UPDATE.JOURNAL" << file << ArchiveListing::Problem::ReservedName;
}

// The bad entry is staged beside the good files of version 4. One such entry must stop the whole
// install, so the mod has to look the same afterwards, without even the good files in it.
void TestFileSwitch::refusesWhatIsNotAFileOrFolder()
{
    QFETCH(QString, entry);
    QFETCH(MakeEntry, make);
    QFETCH(ArchiveListing::Problem, refusal);

#ifdef Q_OS_WIN
    if (refusal == ArchiveListing::Problem::Special)
        QSKIP("Windows has no named pipes in folders: its pipes live apart, under \\\\.\\pipe\\");
#endif
    // symbolicLinksRefused() gives a reason where links can't be made, and nothing where they can.
    // Without this skip the row would fail for want of a link, not because of the switch.
    if (refusal == ArchiveListing::Problem::Link && !TestFiles::symbolicLinksRefused().isEmpty())
        QSKIP(qPrintable(TestFiles::symbolicLinksRefused()));
    // Taken before anything is staged, so the last comparison also shows that removeLeftovers()
    // cleared the staging folder.
    const QStringList before = TestFiles::snapshot(mod->path());
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), newFiles));
    QVERIFY(make(mod->path(), path(UpdateFiles::staging + "/" + entry)));

    FileSwitch fileSwitch(mod->path());
    const FileSwitch::Result result = fileSwitch.install();
    QCOMPARE(result.failure, FileSwitch::Failure::Refused);
    QCOMPARE(result.refusal, refusal);
    QCOMPARE(result.path, entry);
    fileSwitch.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(mod->path()), before);
}

void TestFileSwitch::failedSwitchPutsEverythingBack_data()
{
    QTest::addColumn<QString>("playerFile");
    QTest::addColumn<QString>("inTheWay");
    QTest::addColumn<FileSwitch::Failure>("failure");
    // Found after two files have already moved in.
    QTest::newRow("a staged file gone") << QString() << "data/c.txt" << FileSwitch::Failure::Move;
    // Players move big asset folders to another drive and leave a link.
    QTest::newRow("a folder that is a link") << "link:data"
                                             << "data" << FileSwitch::Failure::LinkedFolder;
}

// Both rows end with the mod as it was, though they fail for different reasons. The first loses a
// staged file after a.txt and b.txt went in. The second meets a link where version 4 has the
// folder data; moving data/c.txt through it would land on the player's c.txt in the other folder,
// which is why that folder is compared too.
void TestFileSwitch::failedSwitchPutsEverythingBack()
{
    QFETCH(QString, playerFile);
    QFETCH(QString, inTheWay);
    QFETCH(FileSwitch::Failure, failure);

    QTemporaryDir elsewhere;
    if (playerFile.startsWith(QLatin1String("link:"))) {
        if (!TestFiles::symbolicLinksRefused().isEmpty())
            QSKIP(qPrintable(TestFiles::symbolicLinksRefused()));
        QVERIFY(TestFiles::write(QDir(elsewhere.path()).filePath("c.txt"), "the moved folder's file"));
        // mid(5) drops the "link:" mark, so "link:data" makes a link named data in the mod.
        QVERIFY(TestFiles::makeSymbolicLink(elsewhere.path(), path(playerFile.mid(5))));
    }
    const QStringList before = TestFiles::snapshot(mod->path()) + TestFiles::snapshot(elsewhere.path());
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), newFiles));

    FileSwitch fileSwitch(mod->path());
    // Only the row with the missing file needs help to fail; the link stops the switch by itself.
    if (failure == FileSwitch::Failure::Move)
        failAt(&fileSwitch, inTheWay);
    const FileSwitch::Result result = fileSwitch.install();
    QCOMPARE(result.failure, failure);
    QCOMPARE(result.path, inTheWay);
    QVERIFY(result.restored);
    // With everything back in place there is nothing left to recover, so the journal has to be
    // gone as well.
    QVERIFY(!QFile::exists(path(UpdateFiles::journal)));
    fileSwitch.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(mod->path()) + TestFiles::snapshot(elsewhere.path()), before);
}

// The hold lasts through the whole install, so waiting can't help. By then a.txt is already new
// and has to be put back, while b.txt stays where it is.
void TestFileSwitch::fileHeldOpenIsPutBack()
{
#ifndef Q_OS_WIN
    QSKIP("only Windows keeps a file another program has open from being moved");
#else
    const QStringList before = TestFiles::snapshot(mod->path());
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), newFiles));
    // The game holds b.txt, which moves after a.txt.
    FileHolder game;
    QVERIFY(game.hold(path("b.txt")));

    FileSwitch fileSwitch(mod->path());
    const FileSwitch::Result result = fileSwitch.install();
    QCOMPARE(result.failure, FileSwitch::Failure::HeldOpen);
    QCOMPARE(result.path, QString("b.txt"));
    QVERIFY(result.restored);
    // Let go before the clean-up and the snapshot, so that the hold can't get in the way of
    // either.
    QVERIFY(game.release());
    fileSwitch.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(mod->path()), before);

    // The system's reason in the system's language, not squeezed through the ANSI code page.
    if (PRIMARYLANGID(GetUserDefaultUILanguage()) != LANG_RUSSIAN)
        QSKIP("the system does not speak Russian here (under Wine: LC_ALL=ru_RU.UTF-8)");
    const bool cyrillic = std::any_of(result.reason.cbegin(), result.reason.cend(),
                                      [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
    // A question mark is what a conversion to a code page leaves for a letter it lacks, and the
    // replacement character is what a decoder puts for bytes it can't read. Either would mean that
    // the text lost letters on its way.
    QVERIFY2(cyrillic && !result.reason.contains(QLatin1Char('?'))
                 && !result.reason.contains(QChar::ReplacementCharacter),
             qPrintable(result.reason));
#endif
}

// The counterpart of fileHeldOpenIsPutBack(): the same file is held, but only for 500
// milliseconds. The switch has to try b.txt again until the hold ends, and must neither fail at
// once nor leave the file out.
void TestFileSwitch::fileHeldBrieflyIsWaitedFor()
{
#ifndef Q_OS_WIN
    QSKIP("only Windows keeps a file another program has open from being moved");
#else
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), newFiles));
    // A virus scanner looks at b.txt for half a second as the switch reaches it.
    FileHolder scanner;
    QVERIFY(scanner.hold(path("b.txt"), 500));

    FileSwitch fileSwitch(mod->path());
    const FileSwitch::Result result = fileSwitch.install();
    QVERIFY2(result.ok(), qPrintable(result.path + ": " + result.reason));
    fileSwitch.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(mod->path()), TestFiles::snapshotOf(updatedMod));
#endif
}

// The snapshot comes before the stale copy is written, so the test expects settings.ini with
// Version=3 and no backup folder. A rollback that put back whatever lies in the backup folder
// would bring in Version=2, though this switch never set settings.ini aside.
void TestFileSwitch::staleBackupIsNeverRestored()
{
    // An earlier install's copy of settings.ini that could not be deleted then (read-only on
    // Windows, say), and a switch that fails before it reaches settings.ini.
    const QStringList before = TestFiles::snapshot(mod->path());
    QVERIFY(TestFiles::write(path(UpdateFiles::backup + "/settings.ini"), "Version=2"));
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), newFiles));

    FileSwitch fileSwitch(mod->path());
    failAt(&fileSwitch, "data/c.txt");
    const FileSwitch::Result result = fileSwitch.install();
    QCOMPARE(result.failure, FileSwitch::Failure::Move);
    QVERIFY(result.restored);
    fileSwitch.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(mod->path()), before);
}

void TestFileSwitch::readOnlyFilesAreReplacedAndCleared()
{
    // Sets read permissions only, which takes the right to write from everyone. Names are relative
    // to the mod, so it serves installed and staged files alike.
    const auto makeReadOnly = [this](const QString &name) {
        return QFile::setPermissions(path(name), QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup
                                                     | QFileDevice::ReadOther);
    };
    // The installed a.txt is read-only, and so is the new one the package brings.
    QVERIFY(makeReadOnly("a.txt"));
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), newFiles));
    QVERIFY(makeReadOnly(UpdateFiles::staging + "/a.txt"));
    FileSwitch fileSwitch(mod->path());
    FileSwitch::Result result = fileSwitch.install();
    QVERIFY2(result.ok(), qPrintable(result.path + ": " + result.reason));
    fileSwitch.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(mod->path()), TestFiles::snapshotOf(updatedMod));
    // The new file keeps the permissions it was staged with: replacing a read-only file must not
    // make the new one writable.
    QVERIFY(!(QFile::permissions(path("a.txt")) & QFileDevice::WriteOwner));

    // A failed switch puts the old a.txt back over the new read-only one, once that is in:
    // the switch fails at data/c.txt, which it reaches after a.txt.
    const QStringList before = TestFiles::snapshot(mod->path());
    // The mod is at version 4 by now, so that is the state the second switch has to bring back.
    // The same FileSwitch is used again, and its hook is set only now, after the first install has
    // passed.
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), {{"a.txt", "newer a"}, {"data/c.txt", "newer c"}}));
    QVERIFY(makeReadOnly(UpdateFiles::staging + "/a.txt"));
    failAt(&fileSwitch, "data/c.txt");
    result = fileSwitch.install();
    QCOMPARE(result.failure, FileSwitch::Failure::Move);
    QVERIFY(result.restored);
    fileSwitch.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(mod->path()), before);
}

void TestFileSwitch::onlyLinkTagsAreLinks_data()
{
    QTest::addColumn<quint32>("tag");
    QTest::addColumn<bool>("link");
    // In these rows the bit 0x20000000 is set in the two links and in none of the others: the
    // leading digit A is 1010 in binary, while 9 is 1001 and 8 is 1000. Windows uses that bit for
    // tags that stand for another file or folder.
    QTest::newRow("symbolic link") << quint32(0xA000000C) << true;
    QTest::newRow("junction") << quint32(0xA0000003) << true;
    // OneDrive's placeholders, as a synced "Documents\My Games" holds them.
    QTest::newRow("cloud placeholder") << quint32(0x9000001A) << false;
    QTest::newRow("cloud placeholder, pinned") << quint32(0x9000101A) << false;
    QTest::newRow("deduplicated file") << quint32(0x80000013) << false;
    QTest::newRow("compressed system file") << quint32(0x80000017) << false;
}

// Works on the bare number, so the rule is tested without a real reparse point and on systems that
// have none.
void TestFileSwitch::onlyLinkTagsAreLinks()
{
    QFETCH(quint32, tag);
    QFETCH(bool, link);
    QCOMPARE(NativeFileSystem::isLinkReparseTag(tag), link);
}

// Each row describes a program stopped after the listed moves. "aside:" takes an old file out to
// the backup, "in:" brings a staged one in, "restore:" puts an old one back and "drop:" takes a
// new one away again. One rule decides the outcome: once settings.ini is in, the install counts as
// complete; at any earlier point it is rolled back.
void TestFileSwitch::recoversInterruptedInstall_data()
{
    QTest::addColumn<Files>("installed"); // beside version 3's files
    QTest::addColumn<Files>("staged");
    QTest::addColumn<QVector<PatchManifest::Removal>>("dropped"); // what a patch's manifest lists
    QTest::addColumn<Files>("updated");                           // the mod once the install is complete
    QTest::addColumn<QStringList>("moves");
    QTest::addColumn<FileSwitch::Recovery>("recovery");

    // A full package has no list of removals, so its rows pass an empty one.
    const QVector<PatchManifest::Removal> none;
    // data/c.txt has no "aside:" before it, because version 3 has no such file.
    const QStringList allIn{"aside:a.txt",   "in:a.txt",           "aside:b.txt",    "in:b.txt",
                            "in:data/c.txt", "aside:settings.ini", "in:settings.ini"};
    const auto fullPackage = [&](const char *name, const QStringList &moves, FileSwitch::Recovery recovery) {
        QTest::newRow(name) << Files() << newFiles << none << updatedMod << moves << recovery;
    };
    fullPackage("journal written, nothing moved", QStringList(), FileSwitch::Recovery::RolledBack);
    fullPackage("an old file set aside", QStringList{"aside:a.txt"}, FileSwitch::Recovery::RolledBack);
    // The first five moves end with data/c.txt in, just before settings.ini is touched.
    fullPackage("half-way", allIn.mid(0, 5), FileSwitch::Recovery::RolledBack);
    // One move further, settings.ini is in the backup and the mod has none at all. That still
    // counts as unfinished, and the old one has to come back.
    fullPackage("all but settings.ini", allIn.mid(0, 6), FileSwitch::Recovery::RolledBack);
    // Here b.txt is back and data/c.txt is gone, but a.txt is still the new one. A rollback has to
    // be able to go on from where an earlier one stopped, without stumbling over what is already
    // undone.
    fullPackage("rollback cut short", allIn.mid(0, 5) + QStringList{"restore:b.txt", "drop:data/c.txt"},
                FileSwitch::Recovery::RolledBack);
    fullPackage("every file in", allIn, FileSwitch::Recovery::Completed);

    // The dropped files go out before anything comes in. The list names only two of the four
    // removals: the player changed scripts/tweak.lua, and scripts/deleted.lua is not there.
    const QStringList patchIn{"aside:plugins/old.dll", "aside:saves/auto.sav", "aside:a.txt",    "in:a.txt",
                              "in:data/c.txt",         "aside:settings.ini",   "in:settings.ini"};
    const auto patch = [&](const char *name, const QStringList &moves, FileSwitch::Recovery recovery) {
        QTest::newRow(name) << droppedFiles << patchFiles << removals << patchedMod << moves << recovery;
    };
    patch("patch: a dropped file out", patchIn.mid(0, 1), FileSwitch::Recovery::RolledBack);
    patch("patch: half-way", patchIn.mid(0, 4), FileSwitch::Recovery::RolledBack);
    // The first four moves took both dropped files out and switched a.txt. Two of these are
    // undone, which leaves plugins/old.dll for the recovery to put back.
    patch("patch: rollback cut short", patchIn.mid(0, 4) + QStringList{"restore:a.txt", "restore:saves/auto.sav"},
          FileSwitch::Recovery::RolledBack);
    patch("patch: every file in", patchIn, FileSwitch::Recovery::Completed);

    const QStringList filesIn{"aside:a.txt", "in:a.txt", "aside:b.txt", "in:b.txt", "in:data/c.txt"};
    const QStringList settingsIn{"aside:settings.ini", "in:settings.ini"};
    // Lays the new shape of "legacy" over both the package and the expected result, so these rows
    // switch it together with the ordinary files.
    const auto typeChange = [&](const char *name, const Files &installed, const Files &staged, const QStringList &moves,
                                FileSwitch::Recovery recovery) {
        QTest::newRow(name) << installed << with(newFiles, staged) << none << with(updatedMod, staged) << moves
                            << recovery;
    };
    // The whole folder goes aside in one move, whatever it holds, right before the file of that
    // name comes in.
    const QStringList folderAside = filesIn + QStringList{"aside:legacy"};
    const QStringList fileIn = folderAside + QStringList{"in:legacy"};
    typeChange("folder to file: the folder aside", legacyFolder, legacyFile, folderAside,
               FileSwitch::Recovery::RolledBack);
    typeChange("folder to file: the file in", legacyFolder, legacyFile, fileIn, FileSwitch::Recovery::RolledBack);
    typeChange("folder to file: every file in", legacyFolder, legacyFile, fileIn + settingsIn,
               FileSwitch::Recovery::Completed);
    // In this direction the old file goes aside before all other moves, as its name has to be free
    // for the folder that the new files move into.
    const QStringList oldFileAside{"aside:legacy"};
    const QStringList folderIn = oldFileAside + filesIn + QStringList{"in:legacy/deep/y.dat", "in:legacy/x.dat"};
    typeChange("file to folder: the file aside", legacyOldFile, legacyNewFolder, oldFileAside,
               FileSwitch::Recovery::RolledBack);
    typeChange("file to folder: the folder's files in", legacyOldFile, legacyNewFolder, folderIn,
               FileSwitch::Recovery::RolledBack);
    typeChange("file to folder: every file in", legacyOldFile, legacyNewFolder, folderIn + settingsIn,
               FileSwitch::Recovery::Completed);
}

void TestFileSwitch::recoversInterruptedInstall()
{
    QFETCH(Files, installed);
    QFETCH(Files, staged);
    QFETCH(QVector<PatchManifest::Removal>, dropped);
    QFETCH(Files, updated);
    QFETCH(QStringList, moves);
    QFETCH(FileSwitch::Recovery, recovery);

    // These files belong to the installed version, so they are written before the snapshot that a
    // rollback has to match.
    QVERIFY(TestFiles::writeTree(mod->path(), installed));
    const QStringList before = TestFiles::snapshot(mod->path());
    QString error;
    // Plays the moves without FileSwitch::install(), and so leaves the folder as a killed program
    // would. The new FileSwitch below knows nothing but what it finds on disk.
    QVERIFY2(leaveInterruptedInstall(mod->path(), staged, moves, &error, dropped), qPrintable(error));

    FileSwitch fileSwitch(mod->path());
    QCOMPARE(fileSwitch.recover(), recovery);
    fileSwitch.removeLeftovers();
    // Either the old mod with its package for another try, or the new one; never a mix.
    QCOMPARE(TestFiles::snapshot(mod->path()),
             recovery == FileSwitch::Recovery::Completed ? TestFiles::snapshotOf(updated) : before);
    // A second start must find nothing left to do, otherwise a mod already recovered would be
    // worked on again.
    QCOMPARE(FileSwitch(mod->path()).recover(), FileSwitch::Recovery::NothingToDo);
}

// Three ways a journal can be useless: JSON that breaks off inside a key, a whole journal of a
// format not known here, and a readable one whose path would lead out of the mod's folder.
void TestFileSwitch::damagedJournalIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("journal");
    QTest::newRow("cut short") << QByteArray("{\"format\":1,\"files\":[{\"pa");
    QTest::newRow("unknown format") << QByteArray("{\"format\":99,\"files\":[]}");
    QTest::newRow("a path outside the folder")
        << QByteArray("{\"format\":1,\"createdFolders\":[],\"files\":[{\"path\":\"../x\",\"replaces\":false}]}");
}

void TestFileSwitch::damagedJournalIsLeftAlone()
{
    QFETCH(QByteArray, journal);
    // The backup and the staged file are there to be lost: guessing at a rollback would bring in
    // "older a", and an ordinary clean-up would delete both.
    QVERIFY(TestFiles::writeTree(mod->path(), {{UpdateFiles::journal, journal},
                                               {UpdateFiles::backup + "/a.txt", "older a"},
                                               {UpdateFiles::staging + "/a.txt", "new a"}}));
    const QStringList before = TestFiles::snapshot(mod->path());

    FileSwitch fileSwitch(mod->path());
    QCOMPARE(fileSwitch.recover(), FileSwitch::Recovery::Failed);
    QVERIFY(!fileSwitch.errorString().isEmpty());
    // Elsewhere this call deletes the backup and staging folders. While a journal can't be read it
    // has to leave them, since the backup may hold the only copy of an old file.
    fileSwitch.removeLeftovers();
    // Nothing is guessed: the backup stays where a person can find it.
    QCOMPARE(TestFiles::snapshot(mod->path()), before);
    // A new install would need the same journal and backup folder, so it is turned down as well,
    // although a staged file is ready.
    QCOMPARE(fileSwitch.install().failure, FileSwitch::Failure::Journal);
    QCOMPARE(TestFiles::snapshot(mod->path()), before);
}

// Without a journal, no install was under way, so the same folders that
// damagedJournalIsLeftAlone() has to keep are mere leftovers here. The copy in the backup must not
// be put back: b.txt stays "old b" and doesn't become "older b".
void TestFileSwitch::strayFoldersAreRemoved()
{
    // Left by a program killed while unpacking, or while deleting a finished install's backup.
    const QStringList before = TestFiles::snapshot(mod->path());
    QVERIFY(TestFiles::writeTree(mod->path(), {{UpdateFiles::staging + "/a.txt", "half"},
                                               {UpdateFiles::backup + "/b.txt", "older b"},
                                               {UpdateFiles::discardedPackage, "an installed package"}}));
    FileSwitch fileSwitch(mod->path());
    QCOMPARE(fileSwitch.recover(), FileSwitch::Recovery::NothingToDo);
    fileSwitch.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(mod->path()), before);
}

void TestFileSwitch::patchRemovesDroppedFiles()
{
    QVERIFY(TestFiles::writeTree(mod->path(), droppedFiles));
    // A dropped file may give its name to a folder of the new version.
    QVERIFY(TestFiles::write(path("b.cfg"), "old config"));
    QVector<PatchManifest::Removal> patch = removals;
    // The hash is that of the file just written, so b.cfg counts as unchanged and may go.
    patch.append({"b.cfg", sha256Of("old config")});
    Files staged = patchFiles;
    staged.insert("b.cfg/main.cfg", "config, now in a folder");
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), staged));

    FileSwitch fileSwitch(mod->path());
    const FileSwitch::Result result = fileSwitch.install(patch);
    QVERIFY2(result.ok(), qPrintable(result.path + ": " + result.reason));
    // Only the changed file is reported as kept. The one the player had already deleted is neither
    // an error nor worth a mention.
    QCOMPARE(result.kept, QStringList{"scripts/tweak.lua"});
    fileSwitch.removeLeftovers();
    Files expected = patchedMod;
    expected.insert("b.cfg/main.cfg", "config, now in a folder");
    // The emptied plugins folder goes with its plugin; the saves folder keeps the player's save.
    QCOMPARE(TestFiles::snapshot(mod->path()), TestFiles::snapshotOf(expected));
}

// plugins/old.dll was alone in its folder, so undoing the patch has to leave a plugins folder with
// the file in it, even if the folder went when it became empty.
void TestFileSwitch::failedPatchPutsDroppedFilesBack()
{
    QVERIFY(TestFiles::writeTree(mod->path(), droppedFiles));
    const QStringList before = TestFiles::snapshot(mod->path());
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), patchFiles));

    FileSwitch fileSwitch(mod->path());
    // After the dropped files went out and a.txt came in.
    failAt(&fileSwitch, "data/c.txt");
    const FileSwitch::Result result = fileSwitch.install(removals);
    // The failure is the one of the missing staged file; the removals that came before it must not
    // change how it is reported.
    QCOMPARE(result.failure, FileSwitch::Failure::Move);
    QVERIFY(result.restored);
    fileSwitch.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(mod->path()), before);
}

// Covers both directions of the change, each as a full package and as a patch. The rows with a
// player's own files differ from tweak.lua in patchRemovesDroppedFiles(): there a changed file is
// kept, here it can't stay, because its name is needed.
void TestFileSwitch::typeChangeIsSwitched_data()
{
    QTest::addColumn<bool>("patch");
    QTest::addColumn<Files>("installed");                         // beside version 3's files
    QTest::addColumn<Files>("staged");                            // beside the package's other files
    QTest::addColumn<QVector<PatchManifest::Removal>>("dropped"); // what the patch's manifest lists
    QTest::addColumn<Files>("updated");                           // beside version 4's other files

    QTest::newRow("folder to file, full package")
        << false << legacyFolder << legacyFile << QVector<PatchManifest::Removal>() << legacyFile;
    QTest::newRow("folder to file, patch") << true << legacyFolder << legacyFile << legacyFolderRemovals << legacyFile;
    // The release needs the name: what the player changed or added in the folder goes with it.
    QTest::newRow("folder to file, the player's files in it")
        << true << with(legacyFolder, {{"legacy/a.dat", "the player's a.dat"}, {"legacy/mine.txt", "the player's"}})
        << legacyFile << legacyFolderRemovals << legacyFile;
    QTest::newRow("file to folder, full package")
        << false << legacyOldFile << legacyNewFolder << QVector<PatchManifest::Removal>() << legacyNewFolder;
    // The hash fits the file in the first of these two rows but not the player's version in the
    // second. The file has to give way in both.
    const QVector<PatchManifest::Removal> oldFileDropped{{"legacy", sha256Of("the old legacy file")}};
    QTest::newRow("file to folder, patch")
        << true << legacyOldFile << legacyNewFolder << oldFileDropped << legacyNewFolder;
    QTest::newRow("file to folder, the player changed the file")
        << true << Files{{"legacy", "the player's legacy"}} << legacyNewFolder << oldFileDropped << legacyNewFolder;
}

// The expected mod is built from patchedModAlone and not patchedMod, as this test doesn't install
// the dropped files.
void TestFileSwitch::typeChangeIsSwitched()
{
    QFETCH(bool, patch);
    QFETCH(Files, installed);
    QFETCH(Files, staged);
    QFETCH(QVector<PatchManifest::Removal>, dropped);
    QFETCH(Files, updated);

    QVERIFY(TestFiles::writeTree(mod->path(), installed));
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), with(patch ? patchFiles : newFiles, staged)));
    FileSwitch fileSwitch(mod->path());
    const FileSwitch::Result result = fileSwitch.install(dropped);
    QVERIFY2(result.ok(), qPrintable(result.path + ": " + result.reason));
    // Nothing may be reported as kept, even in the rows where the player changed or added files:
    // what was in the way is gone from the mod.
    QCOMPARE(result.kept, QStringList());
    fileSwitch.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(mod->path()),
             TestFiles::snapshotOf(with(patch ? patchedModAlone : updatedMod, updated)));
}

// With settings.ini failing, the new shape has to be cleared away before the old one can have its
// name back. With "legacy" failing, the old folder is already aside and the name is empty, so the
// folder only has to return.
void TestFileSwitch::failedTypeChangePutsOldShapeBack_data()
{
    QTest::addColumn<Files>("installed");
    QTest::addColumn<Files>("staged");
    QTest::addColumn<QString>("failing");
    // settings.ini moves in last, after the new shape is in.
    QTest::newRow("folder to file") << legacyFolder << legacyFile << "settings.ini";
    QTest::newRow("folder to file, its file not in") << legacyFolder << legacyFile << "legacy";
    QTest::newRow("file to folder") << legacyOldFile << legacyNewFolder << "settings.ini";
}

void TestFileSwitch::failedTypeChangePutsOldShapeBack()
{
    QFETCH(Files, installed);
    QFETCH(Files, staged);
    QFETCH(QString, failing);

    QVERIFY(TestFiles::writeTree(mod->path(), installed));
    const QStringList before = TestFiles::snapshot(mod->path());
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), with(newFiles, staged)));
    FileSwitch fileSwitch(mod->path());
    failAt(&fileSwitch, failing);
    const FileSwitch::Result result = fileSwitch.install();
    QCOMPARE(result.failure, FileSwitch::Failure::Move);
    QCOMPARE(result.path, failing);
    // The reason is printed because a failed restore is a second fault, apart from the one that
    // stopped the switch.
    QVERIFY2(result.restored, qPrintable(result.restoreReason));
    fileSwitch.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(mod->path()), before);
}

// Renames the mod's folder from inside the switch, through the hook that runs before a move. The
// two systems differ here: where the rename is refused the install has to succeed, and where it
// goes through the switch has to stop and say so.
void TestFileSwitch::folderMovedMidwayIsSaid()
{
    const QStringList before = TestFiles::snapshot(mod->path());
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), newFiles));
    // A second temporary folder, so that the target is a name not yet taken and is deleted with
    // its parent after the test. The mod's own temporary folder no longer finds it after the
    // rename.
    QTemporaryDir parent;
    const QString moved = QDir(parent.path()).filePath("moved");

    // The player renames the folder once a.txt is in.
    FileSwitch fileSwitch(mod->path());
    bool renamed = false;
    fileSwitch.setBeforeMove([&](const QString &entry) {
        if (entry == "b.txt")
            renamed = QDir().rename(mod->path(), moved);
    });
    const FileSwitch::Result result = fileSwitch.install();
#ifdef Q_OS_WIN
    // The switch holds the folder open: Windows refuses to rename it, and the install goes through.
    QVERIFY(!renamed);
    QVERIFY2(result.ok(), qPrintable(result.path + ": " + result.reason));
#else
    QVERIFY(renamed);
    QCOMPARE(result.failure, FileSwitch::Failure::FolderMoved);
    // The old files can't be put back under a path that is gone, so the result must not claim that
    // they were.
    QVERIFY(!result.restored);
    // Put together by hand to check that this failure reaches the player as the text about a moved
    // folder.
    InstallOutcome outcome;
    outcome.kind = InstallOutcome::Kind::SwitchFailed;
    outcome.switchResult = result;
    QCOMPARE(WindowTexts::installFailure(outcome, false), QStringList(ExpectedText::modFolderMoved));
    // The old path is not made again for a backup.
    QVERIFY(!QFileInfo::exists(mod->path()));

    // The journal went with the folder: a start in its new place undoes the switch.
    FileSwitch there(moved);
    // This works only because the journal names its files relative to the mod's folder; full paths
    // would still point to the old place.
    QCOMPARE(there.recover(), FileSwitch::Recovery::RolledBack);
    there.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(moved), before);
#endif
}

// Writes a plan and reads it back. No files of these names are made, so it can use names that some
// systems wouldn't allow.
void TestFileSwitch::journalKeepsEveryName()
{
    // Names a mod may really hold, and the characters a journal must escape.
    InstallPlan plan;
    plan.createdFolders = QStringList{"data", QString::fromUtf8("данные/карты")};
    // The flags alternate, so an entry that is lost or swapped shows up as a wrong flag as well as
    // a wrong name. The names hold real quotes, one backslash and one tab.
    plan.files = {{"a \"quoted\" name.txt", true},
                  {"back\\slash.txt", false},
                  {QString::fromUtf8("данные/карты/уровень 1.map"), true},
                  {QString("tab\there"), false}};
    plan.removedFiles = QStringList{"old/plugin.dll", QString::fromUtf8("старое.txt")};
    InstallJournal journal(path(UpdateFiles::journal));
    QVERIFY2(journal.write(plan), qPrintable(journal.errorString()));

    InstallPlan read;
    QVERIFY2(journal.read(&read), qPrintable(journal.errorString()));
    QCOMPARE(read.createdFolders, plan.createdFolders);
    QCOMPARE(read.removedFiles, plan.removedFiles);
    // Checked before the loop, which would otherwise read past the end of a shorter list.
    QCOMPARE(read.files.size(), plan.files.size());
    for (int i = 0; i < plan.files.size(); ++i) {
        QCOMPARE(read.files.at(i).path, plan.files.at(i).path);
        QCOMPARE(read.files.at(i).replaces, plan.files.at(i).replaces);
    }
}

UPDATER_TEST_MAIN(TestFileSwitch)
#include "tst_fileswitch.moc"
