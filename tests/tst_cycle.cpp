#include "testmain.h"
#include "expectedtexts.h"
#include "testfiles.h"
#include "inifile.h"
#include "publisher.h"
#include "sizetext.h"
#include "publishtool.h"
#include "staticserver.h"
#include "testwindow.h"
#include "updatefiles.h"
#include "updatesite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

// The whole update, from publishing to installing through the window's buttons, against a real web server.
class TestCycle : public QObject
{
    Q_OBJECT

private slots:
    void searchDownloadInstall();
    void patchUpdate_data();
    void patchUpdate();
};

void TestCycle::searchDownloadInstall()
{
    QTemporaryDir site;
    StaticServer server(site.path());
    QVERIFY(server.start());

    // Version 4: a package with a new settings.ini, a changed file and nested folders,
    // published for version 3 the way an author does it: with the built tool.
    QTemporaryDir source;
    QTemporaryDir packages;
    const QByteArray newSettings = TestWindow::settingsIni("Demo", "4", server.baseUrl());
    QVERIFY(TestFiles::writeTree(source.path(), {{"settings.ini", newSettings},
                                                 {"readme.txt", "version 4"},
                                                 {"data/maps/level1.txt", "a new map"},
                                                 {"data/sounds/intro.txt", "a new sound"}}));
    const QString package = packages.filePath("update.zip");
    QVERIFY(TestFiles::makeZip(source.path(), package));
    // With a note for the players, who see it once version 4 is in.
    const QString notes = packages.filePath("notes.txt");
    QVERIFY(TestFiles::write(notes, QString::fromUtf8("Новая карта\nНовый звук\n").toUtf8()));
    const ToolRun published = runPublishTool({site.path(), "4", package, "--from", "3", "--notes", notes});
    QVERIFY2(published.finished && published.exitCode == 0, qPrintable(published.out + published.err));
    QFile packageFile(package);
    QVERIFY(packageFile.open(QIODevice::ReadOnly));
    const QByteArray sha256 = QCryptographicHash::hash(packageFile.readAll(), QCryptographicHash::Sha256).toHex();

    TestWindow test(TestWindow::settingsIni("Demo", "3", server.baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(test.writeFile("readme.txt", "version 3"));
    QVERIFY(TestFiles::writeTree(test.path("."),
                                 {{"data/maps/level1.txt", "the old map"}, {"saves/game1.sav", "the player's save"}}));

    QVERIFY(test.searchUntilOffered());
    QCOMPARE(test.logLines(), ExpectedText::offerLines("4", SizeText::of(packageFile.size())));
    const auto descriptor = Ini::open(test.path("version.ini"));
    QCOMPARE(descriptor->value("General/SHA256").toByteArray(), sha256);

    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 10000);
    // The offer stays above the download's lines.
    QCOMPARE(test.logLines(), ExpectedText::offerLines("4", SizeText::of(packageFile.size()))
                                  << ExpectedText::downloadStarted
                                  << ExpectedText::progressLine(packageFile.size(), packageFile.size())
                                  << ExpectedText::completionLines);

    test.button("btnInstall")->click();
    QVERIFY(!test.button("btnSearch")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnSearch")->isEnabled(), 10000);
    QVERIFY2(test.log()->toPlainText().contains("Everything is Ok"), qPrintable(test.log()->toPlainText()));
    QCOMPARE(test.logLines().mid(test.logLines().size() - 4),
             QStringList({ExpectedText::installedVersion("4"), ExpectedText::releaseNoteLabel,
                          QString::fromUtf8("Новая карта"), QString::fromUtf8("Новый звук")}));
    QVERIFY(!test.button("btnInstall")->isEnabled());

    QCOMPARE(test.readFile("settings.ini"), newSettings);
    QCOMPARE(test.readFile("readme.txt"), QByteArray("version 4"));
    QCOMPARE(test.readFile("data/maps/level1.txt"), QByteArray("a new map"));
    QCOMPARE(test.readFile("data/sounds/intro.txt"), QByteArray("a new sound"));
    QCOMPARE(test.readFile("saves/game1.sav"), QByteArray("the player's save"));
    // With the time of the offer that led here, which later answers must not predate.
    QTRY_COMPARE_WITH_TIMEOUT(
        test.entries(), QStringList({"data", "readme.txt", "saves", "settings.ini", "update.installed.ini"}), 5000);

    // The window now checks for updates to the version it just installed: the site says
    // version 4 is the newest.
    test.button("btnSearch")->click();
    QTRY_VERIFY_WITH_TIMEOUT(server.requests().contains("GET /update/4/version.ini"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(test.logLines(), QStringList{ExpectedText::noUpdates}, 5000);
}

void TestCycle::patchUpdate_data()
{
    QTest::addColumn<bool>("bigFileChanges");
    QTest::addColumn<QByteArray>("playerEdit"); // what the player wrote into that file, if anything
    QTest::newRow("whole files") << false << QByteArray();
    QTest::newRow("a delta") << true << QByteArray();
    // The delta cannot start from that file: the full package comes instead.
    QTest::newRow("a delta, the base edited by the player") << true << QByteArray("the player's own archive");
}

void TestCycle::patchUpdate()
{
    QFETCH(bool, bigFileChanges);
    QFETCH(QByteArray, playerEdit);

    QTemporaryDir site;
    StaticServer server(site.path());
    QVERIFY(server.start());

    // Versions 3 and 4 published in turn: the site keeps version 3's package, the base of
    // the patch that version 3's players are offered. Version 4 changes the readme, adds a
    // sound and drops the old plugin; it may change a few bytes of a big file too.
    QTemporaryDir packages;
    const QString bigFile = "data/archive.pak";
    const QByteArray archive = TestFiles::randomBytes(2 * 1024 * 1024, 3);
    const QMap<QString, QByteArray> version3{{"settings.ini", TestWindow::settingsIni("Demo", "3", server.baseUrl())},
                                             {"readme.txt", "version 3"},
                                             {"data/maps/level1.txt", QByteArray("the map ").repeated(10000)},
                                             {bigFile, archive},
                                             {"plugins/old.dll", "the old plugin"}};
    QMap<QString, QByteArray> version4 = version3;
    version4.insert("settings.ini", TestWindow::settingsIni("Demo", "4", server.baseUrl()));
    version4.insert("readme.txt", "version 4");
    version4.insert("data/sounds/intro.txt", "a new sound");
    version4.remove("plugins/old.dll");
    if (bigFileChanges)
        version4[bigFile].replace(1000000, 9, "version 4");
    for (const auto &[version, files] :
         {std::pair<QString, QMap<QString, QByteArray>>{"3", version3}, {"4", version4}}) {
        const QString package = packages.filePath(version + ".zip");
        QVERIFY(TestFiles::write(package, TestFiles::zipOf(files)));
        Publication publication{site.path(), version, package};
        publication.olderVersions = QStringList{QString::number(version.toInt() - 1)};
        Publisher publisher(publication);
        QVERIFY2(publisher.publish(), qPrintable(publisher.errorString()));
    }
    const QString patchPath = UpdateSite::patchPath("4", UpdateSite::patchFileName("3"));
    const qint64 patchSize = QFileInfo(site.filePath(patchPath)).size();
    QVERIFY(patchSize > 0);
    // A changed big file travels as a delta, far smaller than the file.
    if (bigFileChanges)
        QVERIFY2(patchSize < archive.size() / 20, qPrintable(QString::number(patchSize)));

    TestWindow test(version3.value("settings.ini"));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), version3));
    QVERIFY(test.writeFile("saves/game1.sav", "the player's save"));
    if (!playerEdit.isNull())
        QVERIFY(test.writeFile(bigFile, playerEdit));

    QVERIFY(test.searchUntilOffered());
    QCOMPARE(test.logLines(), ExpectedText::offerLines("4", SizeText::of(patchSize)));
    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 10000);
    QVERIFY(test.lastLineHistory().contains(ExpectedText::progressLine(patchSize, patchSize)));
    QVERIFY(server.requests().contains("GET /" + patchPath));
    QVERIFY(!server.requests().contains("GET /" + UpdateSite::packagePath("4")));

    test.button("btnInstall")->click();
    if (!playerEdit.isNull()) {
        // Nothing of the patch went in; the full package is fetched at once, and installed next.
        QTRY_VERIFY_WITH_TIMEOUT(server.requests().contains("GET /" + UpdateSite::packagePath("4")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 10000);
        const QString history = test.logHistory().join('\n');
        QVERIFY2(history.contains(ExpectedText::baseDiffers(bigFile)) && history.contains(ExpectedText::patchFallback),
                 qPrintable(history));
        QCOMPARE(test.readFile(bigFile), playerEdit);
        test.button("btnInstall")->click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnSearch")->isEnabled(), 10000);
    QVERIFY2(test.log()->toPlainText().contains("Everything is Ok"), qPrintable(test.log()->toPlainText()));
    QCOMPARE(test.logLines().last(), ExpectedText::installedVersion("4"));
    // File by file what a full install of version 4 leaves, and the player's save; the full
    // package removes nothing, so the dropped plugin stays after a fallback.
    version4.insert("saves/game1.sav", "the player's save");
    if (!playerEdit.isNull())
        version4.insert("plugins/old.dll", "the old plugin");
    QTemporaryDir expected;
    QVERIFY(TestFiles::writeTree(expected.path(), version4));
    // Besides the record of the offer that led to version 4.
    QVERIFY(test.settlesTo(TestFiles::snapshot(expected.path()), {UpdateFiles::installedRelease}));
    QVERIFY(test.exists(UpdateFiles::installedRelease));
}

UPDATER_TEST_MAIN(TestCycle)
#include "tst_cycle.moc"
