#include "fileholder.h"
#include "fileswitch.h"
#include "interruptedinstall.h"
#include "nativefilesystem.h"
#include "testfiles.h"
#include "updatefiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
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

Q_DECLARE_METATYPE(FileSwitch::Failure)
Q_DECLARE_METATYPE(ArchiveListing::Problem)
Q_DECLARE_METATYPE(FileSwitch::Recovery)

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

} // namespace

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
    void recoversInterruptedSwitch_data();
    void recoversInterruptedSwitch();
    void damagedJournalIsLeftAlone_data();
    void damagedJournalIsLeftAlone();
    void strayFoldersAreRemoved();
    void journalKeepsEveryName();
    void patchRemovesDroppedFiles();
    void failedPatchPutsDroppedFilesBack();
    void recoversInterruptedPatch_data();
    void recoversInterruptedPatch();

private:
    QString path(const QString &name) const { return QDir(mod->path()).filePath(name); }
    QScopedPointer<QTemporaryDir> mod;
};

void TestFileSwitch::init()
{
    mod.reset(new QTemporaryDir);
    QVERIFY(mod->isValid());
    QVERIFY(TestFiles::writeTree(mod->path(), oldMod));
}

void TestFileSwitch::planPutsSettingsLast()
{
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), newFiles));
    QVERIFY(QDir().mkpath(path(UpdateFiles::staging + "/data/empty")));

    InstallPlan plan;
    FileSwitch::Result result;
    QVERIFY(FileSwitch(mod->path()).makePlan(&plan, &result));
    QCOMPARE(plan.createdFolders, QStringList({"data", "data/empty"}));
    QStringList files;
    for (const InstallPlan::File &file : plan.files)
        files << file.path + (file.replaces ? " replaces" : " new");
    QCOMPARE(files, QStringList({"a.txt replaces", "b.txt replaces", "data/c.txt new", "settings.ini replaces"}));
}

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

    const MakeEntry link = [](const QString &mod, const QString &path) {
        return TestFiles::makeSymbolicLink(QDir(mod).filePath("a.txt"), path);
    };
    const MakeEntry pipe = [](const QString &, const QString &path) {
#ifdef Q_OS_WIN
        Q_UNUSED(path);
        return false;
#else
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
#endif
    };
    const MakeEntry file = [](const QString &, const QString &path) { return TestFiles::write(path, "{}"); };
    QTest::newRow("link to a file") << "data/link" << link << ArchiveListing::Problem::Link;
    QTest::newRow("named pipe") << "data/pipe" << pipe << ArchiveListing::Problem::Special;
    QTest::newRow("the updater's journal") << "UPDATE.JOURNAL" << file << ArchiveListing::Problem::ReservedName;
}

void TestFileSwitch::refusesWhatIsNotAFileOrFolder()
{
    QFETCH(QString, entry);
    QFETCH(MakeEntry, make);
    QFETCH(ArchiveListing::Problem, refusal);

#ifdef Q_OS_WIN
    if (refusal == ArchiveListing::Problem::Special)
        QSKIP("Windows has no named pipes in folders: its pipes live apart, under \\\\.\\pipe\\");
#endif
    if (refusal == ArchiveListing::Problem::Link && !TestFiles::symbolicLinksRefused().isEmpty())
        QSKIP(qPrintable(TestFiles::symbolicLinksRefused()));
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
    // Found after two files have already moved in, and before anything moved.
    QTest::newRow("a folder where a file goes") << "data/c.txt/inside.txt"
                                                << "data/c.txt" << FileSwitch::Failure::FolderInTheWay;
    QTest::newRow("a file where a folder goes") << "data"
                                                << "data" << FileSwitch::Failure::FileInTheWay;
    // Players move big asset folders to another drive and leave a link.
    QTest::newRow("a folder that is a link") << "link:data"
                                             << "data" << FileSwitch::Failure::LinkedFolder;
}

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
        QVERIFY(TestFiles::makeSymbolicLink(elsewhere.path(), path(playerFile.mid(5))));
    } else {
        QVERIFY(TestFiles::write(path(playerFile), "the player's file"));
    }
    const QStringList before = TestFiles::snapshot(mod->path()) + TestFiles::snapshot(elsewhere.path());
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), newFiles));

    FileSwitch fileSwitch(mod->path());
    const FileSwitch::Result result = fileSwitch.install();
    QCOMPARE(result.failure, failure);
    QCOMPARE(result.path, inTheWay);
    QVERIFY(result.restored);
    QVERIFY(!QFile::exists(path(UpdateFiles::journal)));
    fileSwitch.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(mod->path()) + TestFiles::snapshot(elsewhere.path()), before);
}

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
    QVERIFY(game.release());
    fileSwitch.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(mod->path()), before);

    // The system's reason in the system's language, not squeezed through the ANSI code page.
    if (PRIMARYLANGID(GetUserDefaultUILanguage()) != LANG_RUSSIAN)
        QSKIP("the system does not speak Russian here (under Wine: LC_ALL=ru_RU.UTF-8)");
    const bool cyrillic = std::any_of(result.reason.cbegin(), result.reason.cend(),
                                      [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
    QVERIFY2(cyrillic && !result.reason.contains(QLatin1Char('?'))
                 && !result.reason.contains(QChar::ReplacementCharacter),
             qPrintable(result.reason));
#endif
}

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

void TestFileSwitch::staleBackupIsNeverRestored()
{
    // An earlier install's copy of settings.ini that could not be deleted then (read-only on
    // Windows, say), and a switch that fails before it reaches settings.ini.
    QVERIFY(TestFiles::write(path("data/c.txt/inside.txt"), "the player's file"));
    const QStringList before = TestFiles::snapshot(mod->path());
    QVERIFY(TestFiles::write(path(UpdateFiles::backup + "/settings.ini"), "Version=2"));
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), newFiles));

    FileSwitch fileSwitch(mod->path());
    const FileSwitch::Result result = fileSwitch.install();
    QCOMPARE(result.failure, FileSwitch::Failure::FolderInTheWay);
    QVERIFY(result.restored);
    fileSwitch.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(mod->path()), before);
}

void TestFileSwitch::readOnlyFilesAreReplacedAndCleared()
{
    const auto makeReadOnly = [this](const QString &name) {
        return QFile::setPermissions(path(name), QFileDevice::ReadOwner | QFileDevice::ReadUser
                                                     | QFileDevice::ReadGroup | QFileDevice::ReadOther);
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
    QVERIFY(!(QFile::permissions(path("a.txt")) & QFileDevice::WriteOwner));

    // A failed switch puts the old a.txt back over the new read-only one, once that is in:
    // the player made a folder where data/c.txt goes, which the switch reaches after a.txt.
    QVERIFY(QFile::remove(path("data/c.txt")));
    QVERIFY(TestFiles::write(path("data/c.txt/player.txt"), "the player's file"));
    const QStringList before = TestFiles::snapshot(mod->path());
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), {{"a.txt", "newer a"}, {"data/c.txt", "newer c"}}));
    QVERIFY(makeReadOnly(UpdateFiles::staging + "/a.txt"));
    result = fileSwitch.install();
    QCOMPARE(result.failure, FileSwitch::Failure::FolderInTheWay);
    QVERIFY(result.restored);
    fileSwitch.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(mod->path()), before);
}

void TestFileSwitch::onlyLinkTagsAreLinks_data()
{
    QTest::addColumn<quint32>("tag");
    QTest::addColumn<bool>("link");
    QTest::newRow("symbolic link") << quint32(0xA000000C) << true;
    QTest::newRow("junction") << quint32(0xA0000003) << true;
    // OneDrive's placeholders, as a synced "Documents\My Games" holds them.
    QTest::newRow("cloud placeholder") << quint32(0x9000001A) << false;
    QTest::newRow("cloud placeholder, pinned") << quint32(0x9000101A) << false;
    QTest::newRow("deduplicated file") << quint32(0x80000013) << false;
    QTest::newRow("compressed system file") << quint32(0x80000017) << false;
}

void TestFileSwitch::onlyLinkTagsAreLinks()
{
    QFETCH(quint32, tag);
    QFETCH(bool, link);
    QCOMPARE(NativeFileSystem::isLinkReparseTag(tag), link);
}

void TestFileSwitch::recoversInterruptedSwitch_data()
{
    QTest::addColumn<QStringList>("moves");
    QTest::addColumn<FileSwitch::Recovery>("recovery");

    const QStringList allIn{"aside:a.txt",   "in:a.txt",           "aside:b.txt",    "in:b.txt",
                            "in:data/c.txt", "aside:settings.ini", "in:settings.ini"};
    QTest::newRow("journal written, nothing moved") << QStringList() << FileSwitch::Recovery::RolledBack;
    QTest::newRow("an old file set aside") << QStringList{"aside:a.txt"} << FileSwitch::Recovery::RolledBack;
    QTest::newRow("half-way") << QStringList(allIn.mid(0, 5)) << FileSwitch::Recovery::RolledBack;
    QTest::newRow("all but settings.ini") << QStringList(allIn.mid(0, 6)) << FileSwitch::Recovery::RolledBack;
    QTest::newRow("rollback cut short") << QStringList(allIn.mid(0, 5)
                                                       + QStringList{"restore:b.txt", "drop:data/c.txt"})
                                        << FileSwitch::Recovery::RolledBack;
    QTest::newRow("every file in") << allIn << FileSwitch::Recovery::Completed;
}

void TestFileSwitch::recoversInterruptedSwitch()
{
    QFETCH(QStringList, moves);
    QFETCH(FileSwitch::Recovery, recovery);

    const QStringList before = TestFiles::snapshot(mod->path());
    QString error;
    QVERIFY2(leaveInterruptedInstall(mod->path(), newFiles, moves, &error), qPrintable(error));

    FileSwitch fileSwitch(mod->path());
    QCOMPARE(fileSwitch.recover(), recovery);
    fileSwitch.removeLeftovers();
    // Either the old mod with its package for another try, or the new one; never a mix.
    QCOMPARE(TestFiles::snapshot(mod->path()),
             recovery == FileSwitch::Recovery::Completed ? TestFiles::snapshotOf(updatedMod) : before);
    QCOMPARE(FileSwitch(mod->path()).recover(), FileSwitch::Recovery::NothingToDo);
}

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
    QVERIFY(TestFiles::writeTree(mod->path(), {{UpdateFiles::journal, journal},
                                               {UpdateFiles::backup + "/a.txt", "older a"},
                                               {UpdateFiles::staging + "/a.txt", "new a"}}));
    const QStringList before = TestFiles::snapshot(mod->path());

    FileSwitch fileSwitch(mod->path());
    QCOMPARE(fileSwitch.recover(), FileSwitch::Recovery::Failed);
    QVERIFY(!fileSwitch.errorString().isEmpty());
    fileSwitch.removeLeftovers();
    // Nothing is guessed: the backup stays where a person can find it.
    QCOMPARE(TestFiles::snapshot(mod->path()), before);
    QCOMPARE(fileSwitch.install().failure, FileSwitch::Failure::Journal);
    QCOMPARE(TestFiles::snapshot(mod->path()), before);
}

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
    patch.append({"b.cfg", sha256Of("old config")});
    Files staged = patchFiles;
    staged.insert("b.cfg/main.cfg", "config, now in a folder");
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), staged));

    FileSwitch fileSwitch(mod->path());
    const FileSwitch::Result result = fileSwitch.install(patch);
    QVERIFY2(result.ok(), qPrintable(result.path + ": " + result.reason));
    QCOMPARE(result.kept, QStringList{"scripts/tweak.lua"});
    fileSwitch.removeLeftovers();
    Files expected = patchedMod;
    expected.insert("b.cfg/main.cfg", "config, now in a folder");
    // The emptied plugins folder goes with its plugin; the saves folder keeps the player's save.
    QCOMPARE(TestFiles::snapshot(mod->path()), TestFiles::snapshotOf(expected));
}

void TestFileSwitch::failedPatchPutsDroppedFilesBack()
{
    QVERIFY(TestFiles::writeTree(mod->path(), droppedFiles));
    // Found after the dropped files went out and a.txt came in.
    QVERIFY(TestFiles::write(path("data/c.txt/inside.txt"), "the player's file"));
    const QStringList before = TestFiles::snapshot(mod->path());
    QVERIFY(TestFiles::writeTree(path(UpdateFiles::staging), patchFiles));

    FileSwitch fileSwitch(mod->path());
    const FileSwitch::Result result = fileSwitch.install(removals);
    QCOMPARE(result.failure, FileSwitch::Failure::FolderInTheWay);
    QVERIFY(result.restored);
    fileSwitch.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(mod->path()), before);
}

void TestFileSwitch::recoversInterruptedPatch_data()
{
    QTest::addColumn<QStringList>("moves");
    QTest::addColumn<FileSwitch::Recovery>("recovery");

    const QStringList allIn{"aside:plugins/old.dll", "aside:saves/auto.sav", "aside:a.txt",    "in:a.txt",
                            "in:data/c.txt",         "aside:settings.ini",   "in:settings.ini"};
    QTest::newRow("a dropped file out") << QStringList(allIn.mid(0, 1)) << FileSwitch::Recovery::RolledBack;
    QTest::newRow("half-way") << QStringList(allIn.mid(0, 4)) << FileSwitch::Recovery::RolledBack;
    QTest::newRow("rollback cut short") << QStringList(allIn.mid(0, 4)
                                                       + QStringList{"restore:a.txt", "restore:saves/auto.sav"})
                                        << FileSwitch::Recovery::RolledBack;
    QTest::newRow("every file in") << allIn << FileSwitch::Recovery::Completed;
}

void TestFileSwitch::recoversInterruptedPatch()
{
    QFETCH(QStringList, moves);
    QFETCH(FileSwitch::Recovery, recovery);

    QVERIFY(TestFiles::writeTree(mod->path(), droppedFiles));
    const QStringList before = TestFiles::snapshot(mod->path());
    QString error;
    QVERIFY2(leaveInterruptedInstall(mod->path(), patchFiles, moves, &error, removals), qPrintable(error));

    FileSwitch fileSwitch(mod->path());
    QCOMPARE(fileSwitch.recover(), recovery);
    fileSwitch.removeLeftovers();
    QCOMPARE(TestFiles::snapshot(mod->path()),
             recovery == FileSwitch::Recovery::Completed ? TestFiles::snapshotOf(patchedMod) : before);
}

void TestFileSwitch::journalKeepsEveryName()
{
    // Names a mod may really hold, and the characters a journal must escape.
    InstallPlan plan;
    plan.createdFolders = QStringList{"data", QString::fromUtf8("данные/карты")};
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
    QCOMPARE(read.files.size(), plan.files.size());
    for (int i = 0; i < plan.files.size(); ++i) {
        QCOMPARE(read.files.at(i).path, plan.files.at(i).path);
        QCOMPARE(read.files.at(i).replaces, plan.files.at(i).replaces);
    }
}

QTEST_MAIN(TestFileSwitch)
#include "tst_fileswitch.moc"
