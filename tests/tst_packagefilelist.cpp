// The list of a package's files: its bounds, and the player's files it marks, kept from one release to the next.

#include "testmain.h"
#include "filemanifest.h"
#include "publisher.h"
#include "publishsupport.h"
#include "testfiles.h"
#include "updatesite.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Publishes made-up releases into a temporary site folder and checks what the file list written
// for each version holds. One test calls Publisher directly to hit the size bound. The others run
// the publish tool through the fixture, then read the list back with FileManifest or compare the
// tool's messages. Each test makes its own site, so none depends on another's releases, but within
// a test the order of versions matters, because each release takes its player marks from the one
// before it.
class TestPackageFileList : public QObject, public PublishFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusesListUpdatersRefuse();
    void playerMarksCarryOver();
    void playerMarksFromAnOlderList();
    void playerMarksRefused_data();
    void playerMarksRefused();
};

void TestPackageFileList::initTestCase()
{
    // Qt Test runs none of the tests below if this check fails.
    QVERIFY(makeFixtures());
}

// Updaters refuse a list of files larger than FileManifest::maxBytes: published, its players could
// never check nor repair the mod. 240,000 empty files make about 69 MB of list.
void TestPackageFileList::refusesListUpdatersRefuse()
{
#ifdef Q_OS_WIN
    // Under Wine 7za takes over the tool's minute to list so many entries; the bound is the same code everywhere.
    QSKIP("Listing 240,000 entries outlasts the archiver's time limit under Wine.");
#endif
    Tree files{{QStringLiteral("settings.ini"), settingsIni(QStringLiteral("1"))}};
    // Names run from f/000000 to f/239999. The files are empty, so the length of the list comes
    // from the number of entries, at roughly 290 bytes each. If FileManifest::maxBytes grows past
    // what they make, publishing succeeds and the next check fails: raise the count with it.
    for (int file = 0; file < 240000; ++file)
        files.insert(QStringLiteral("f/%1").arg(file, 6, 10, QLatin1Char('0')), QByteArray());
    QVERIFY(TestFiles::write(package(QStringLiteral("many-files.zip")), TestFiles::storedZipOf(files)));
    QTemporaryDir site;
    QVERIFY(site.isValid());

    Publisher publisher({site.path(), QStringLiteral("1"), package(QStringLiteral("many-files.zip"))});
    QVERIFY(!publisher.publish());
    // The limit in the expected text comes from the constant, so a changed bound needs no edit
    // here.
    QVERIFY2(publisher.errorString().contains(
                 QStringLiteral("holds more files than players' updaters take in a list of files: the list would be "
                                "larger than %1 bytes")
                     .arg(FileManifest::maxBytes)),
             qPrintable(publisher.errorString()));
    // The refusal has to come before anything reaches the site: the publisher reports no written
    // file, and the version's list is not on disk either.
    QVERIFY(publisher.writtenFiles().isEmpty());
    QVERIFY(!QFileInfo::exists(QDir(site.path()).filePath(UpdateSite::filesManifestPath(QStringLiteral("1")))));
}

// Marked once, a player's file stays the player's in every later release until the author takes the
// mark back.
void TestPackageFileList::playerMarksCarryOver()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    // Each version holds the same two files, and only readme.txt changes its content. A difference
    // in the marks between versions therefore comes from the options, which go after the site,
    // version and package.
    const auto publish = [&](int version, const QStringList &options) {
        const QString text = QString::number(version);
        return runPublishTool(QStringList{site.path(), text,
                                          releaseOf(text, {{"config/player.cfg", "volume=5\n"},
                                                           {"readme.txt", "version " + text.toUtf8()}})}
                              + options);
    };
    // Which files version's list marks as the player's, and by which globs.
    const auto marks = [&](int version, QStringList *globs) {
        FileManifest list;
        QStringList marked;
        // A list that can't be read yields a word no expected list contains, so the comparison
        // fails instead of passing as "nothing marked". The globs keep their former value in that
        // case.
        if (!list.read(TestFiles::read(dir.filePath(UpdateSite::filesManifestPath(QString::number(version))))))
            return QStringList{QStringLiteral("unreadable")};
        for (const FileManifest::File &file : std::as_const(list.files)) {
            if (file.playerFile)
                marked.append(file.path);
        }
        *globs = list.playerGlobs;
        return marked;
    };
    const QStringList config{QStringLiteral("config/player.cfg")};
    const QStringList configGlob{QStringLiteral("config/*.cfg")};
    QStringList globs;

    ToolRun run = publish(1, {QStringLiteral("--player-files"), configGlob.first()});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(marks(1, &globs), config);
    // Version 3 is the telling one: version 2 was given no option, so its list must itself have
    // stored the glob. The message names the release just before, "kept from version 2", not
    // version 1 where the mark was given.
    for (const int version : {2, 3}) {
        run = publish(version, {});
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains(
                     QStringLiteral("Player files (kept from version %1): \"config/*.cfg\"\n").arg(version - 1)),
                 qPrintable(run.out));
        QCOMPARE(marks(version, &globs), config);
        QCOMPARE(globs, configGlob);
    }

    // A new mark joins the kept ones; taking one back makes its files the release's again.
    run = publish(4, {QStringLiteral("--player-files"), QStringLiteral("*.txt")});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(marks(4, &globs), QStringList({QStringLiteral("config/player.cfg"), QStringLiteral("readme.txt")}));
    // Order counts in this comparison: kept globs come first, new ones after them.
    QCOMPARE(globs, QStringList({QStringLiteral("config/*.cfg"), QStringLiteral("*.txt")}));
    // A mark is taken back by its glob as it was given, not by the path of a file.
    // config/player.cfg is still in version 5, only unmarked.
    run = publish(5, {QStringLiteral("--no-player-files"), configGlob.first()});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("No longer the player's files: \"config/*.cfg\"\n")), qPrintable(run.out));
    QCOMPARE(marks(5, &globs), QStringList{QStringLiteral("readme.txt")});
    QCOMPARE(globs, QStringList{QStringLiteral("*.txt")});
    run = publish(6, {});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(marks(6, &globs), QStringList{QStringLiteral("readme.txt")});
}

// A list published before the globs were kept marks files only: each stays the player's, and no
// other file of the same name.
void TestPackageFileList::playerMarksFromAnOlderList()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    // Two files share the name user.cfg. The glob "/user.cfg" marks the one at the root and leaves
    // maps/user.cfg alone.
    const Tree files{{"user.cfg", "name=me\n"}, {"maps/user.cfg", "the map's\n"}, {"config/player.cfg", "volume=5\n"}};
    ToolRun run = runPublishTool({site.path(), QStringLiteral("1"), releaseOf(QStringLiteral("1"), files),
                                  QStringLiteral("--player-files"), QStringLiteral("/user.cfg"),
                                  QStringLiteral("--player-files"), QStringLiteral("config/*.cfg")});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    const QString firstList = dir.filePath(UpdateSite::filesManifestPath(QStringLiteral("1")));
    FileManifest list;
    QVERIFY(list.read(TestFiles::read(firstList)));
    // Without globs in the list, clearing them would change nothing and the test would prove
    // nothing.
    QVERIFY(!list.playerGlobs.isEmpty());
    // Only the globs go. Each file's own playerFile flag stays and is all that version 2 has to
    // work from.
    list.playerGlobs.clear();
    QVERIFY(TestFiles::write(firstList, list.toJson()));

    Tree next = files;
    next.insert(QStringLiteral("config/new.cfg"), "not marked before\n");
    run = runPublishTool({site.path(), QStringLiteral("2"), releaseOf(QStringLiteral("2"), next)});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    // The marked paths now serve as globs. The file at the root comes back with a leading slash,
    // which ties it to the root.
    QVERIFY2(
        run.out.contains(QStringLiteral("Player files (kept from version 1): \"config/player.cfg\", \"/user.cfg\"\n")),
        qPrintable(run.out));
    QVERIFY(list.read(TestFiles::read(dir.filePath(UpdateSite::filesManifestPath(QStringLiteral("2"))))));
    QMap<QString, bool> marked;
    for (const FileManifest::File &file : std::as_const(list.files))
        marked.insert(file.path, file.playerFile);
    // The whole map is compared, so an extra or missing file fails too. settings.ini is listed
    // although the tree above doesn't name it.
    const QMap<QString, bool> expected{{QStringLiteral("config/new.cfg"), false},
                                       {QStringLiteral("config/player.cfg"), true},
                                       {QStringLiteral("maps/user.cfg"), false},
                                       {QStringLiteral("settings.ini"), false},
                                       {QStringLiteral("user.cfg"), true}};
    QCOMPARE(marked, expected);
}

void TestPackageFileList::playerMarksRefused_data()
{
    QTest::addColumn<QStringList>("firstMarks"); // version 1's --player-files, on the site
    QTest::addColumn<bool>("withConfig");        // version 2 still has config/player.cfg
    QTest::addColumn<QStringList>("options");    // version 2's
    QTest::addColumn<QString>("message");

    // The misspelt folder is intended: config/player.cfg is in the package, so the glob alone is
    // at fault.
    QTest::newRow("a glob that matches nothing")
        << QStringList() << true << QStringList{"--player-files", "confg/player.cfg"}
        << "--player-files \"confg/player.cfg\" matches no file in the package";
    // Version 2 gets no options and is refused for the inherited glob alone, its one matching file
    // having left the package.
    QTest::newRow("a kept glob that matches nothing")
        << QStringList{"config/*.cfg"} << false << QStringList()
        << "The player files \"config/*.cfg\", marked since version 1, match no file in the package";
    QTest::newRow("taking back a glob not in force")
        << QStringList{"config/*.cfg"} << true << QStringList{"--no-player-files", "*.cfg"}
        << "--no-player-files \"*.cfg\" is not a mark in force: version 1 marks \"config/*.cfg\".";
    QTest::newRow("taking back where nothing is marked")
        << QStringList() << true << QStringList{"--no-player-files", "*.cfg"}
        << "is not a mark in force: the newest release marks no player files.";
    // readme.txt matches *.txt, so the clash is the only reason to refuse.
    QTest::newRow("giving and taking back one glob")
        << QStringList{"config/*.cfg"} << true << QStringList{"--player-files", "*.txt", "--no-player-files", "*.txt"}
        << "--player-files and --no-player-files both give \"*.txt\"";
}

void TestPackageFileList::playerMarksRefused()
{
    QFETCH(QStringList, firstMarks);
    QFETCH(bool, withConfig);
    QFETCH(QStringList, options);
    QFETCH(QString, message);

    QTemporaryDir site;
    QVERIFY(site.isValid());
    QStringList marking;
    // An empty list gives no options, and version 1 then goes out with nothing marked.
    for (const QString &glob : std::as_const(firstMarks))
        marking << QStringLiteral("--player-files") << glob;
    const Tree config{{"config/player.cfg", "volume=5\n"}};
    const ToolRun first = runPublishTool(
        QStringList{site.path(), QStringLiteral("1"), releaseOf(QStringLiteral("1"), config)} + marking);
    // Version 1 has to succeed, or version 2's refusal would not be about the marks under test.
    QVERIFY2(first.finished && first.exitCode == 0, qPrintable(first.err));
    // readme.txt is always there, so version 2 still has a file when the config is left out.
    Tree files{{"readme.txt", "version 2"}};
    if (withConfig)
        files.insert(QStringLiteral("config/player.cfg"), config.first());
    checkToolRefuses(site.path(),
                     QStringList{site.path(), QStringLiteral("2"), releaseOf(QStringLiteral("2"), files)} + options, 1,
                     message);
}

UPDATER_TEST_GUILESS_MAIN(TestPackageFileList)
#include "tst_packagefilelist.moc"
