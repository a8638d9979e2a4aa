#include "testmain.h"
#include "expectedtexts.h"
#include "filemanifest.h"
#include "publisher.h"
#include "signingkey.h"
#include "staticserver.h"
#include "testfiles.h"
#include "testwindow.h"
#include "updatefiles.h"
#include "updatesite.h"
#include "windowprobe.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

// A player's own config, which the author marked as the player's, through every way a release or a
// repair reaches the mod folder: the player's copy stays byte for byte, the release's copy goes beside
// it as NAME.new where it changed, a missing one comes from the release, and one the release no longer
// marks is the release's again.
class TestPlayerFiles : public QObject
{
    Q_OBJECT

public:
    enum class Route { Patch, FullPackage, RefusedPatch, Repair, RepairByFullPackage, Interrupted };

private slots:
    void keptOnEveryRoute_data();
    void keptOnEveryRoute();
    void missingOneIsInstalled_data();
    void missingOneIsInstalled();
    void unmarkedOneIsReplaced();
    void signedListOnlyWhenTheAuthors_data();
    void signedListOnlyWhenTheAuthors();
    void marksAndNotesCarryAcrossReleases();

private:
    struct Site
    {
        QTemporaryDir folder;
        QTemporaryDir packages;
        std::unique_ptr<StaticServer> server;
        QString keyFile; // when set, every release is signed with it and carries its public half
        QByteArray publicKey;
        QByteArray notes; // when set, the author's note on the next release published
    };
    // The mod's files at version, with defaultConfig as the release's config/player.cfg.
    // With fillers, that many small files more, the same in every version: a switch that takes a while.
    static QMap<QString, QByteArray> release(const Site &site, const QString &version, const QByteArray &defaultConfig,
                                             int fillers = 0);
    // Every release of the site signed with a new author's key, kept among its packages.
    static bool signWithNewKey(Site *site);
    // files packed and published as version, the globs the player's and the unmarked ones no longer;
    // patchLimit 0 publishes no patch.
    static bool publish(Site *site, const QString &version, const QMap<QString, QByteArray> &files,
                        const QStringList &globs, int patchLimit = 1, const QStringList &unmarked = {});
    // Presses Install, and Install again when a refused patch gave way to the full package, until the
    // log ends in line.
    static bool installUntil(TestWindow &test, const QString &line);
    // Updates the mod in a second window process, killed once its switch has begun: a crash mid-install.
    static bool updateKilledMidSwitch(TestWindow &test);
};

Q_DECLARE_METATYPE(TestPlayerFiles::Route)

namespace {

const QString config = QStringLiteral("config/player.cfg");
const QByteArray playerConfig = "volume=9\nname=Игрок\n";
const QByteArray firstDefault = "volume=5\n";
const QByteArray secondDefault = "volume=5\nsubtitles=on\n";
// Large enough that a patch carries its change as a delta from the installed copy, and that a repair
// fetches a small file alone rather than the whole package.
const int bigSize = 1024 * 1024;

// What the folder keeps of the updater's own besides the mod: not part of the comparison.
const QStringList updaterRecords{UpdateFiles::checkCache, UpdateFiles::installedRelease,
                                 UpdateFiles::playerFilesRecord};

} // namespace

QMap<QString, QByteArray> TestPlayerFiles::release(const Site &site, const QString &version,
                                                   const QByteArray &defaultConfig, int fillers)
{
    QByteArray big = TestFiles::randomBytes(bigSize, 7);
    big.replace(bigSize / 2, version.size(), version.toLatin1());
    QByteArray settings = TestWindow::settingsIni("Demo", version, site.server->baseUrl());
    if (!site.publicKey.isEmpty())
        settings += "PublicKey=" + site.publicKey + "\n";
    QMap<QString, QByteArray> files{{"settings.ini", settings},
                                    {"readme.txt", "version " + version.toUtf8() + "\n"},
                                    {"data/big.pak", big},
                                    {config, defaultConfig}};
    for (int i = 0; i < fillers; ++i)
        files.insert(QStringLiteral("data/filler/%1/%2.txt").arg(i / 100).arg(i), QByteArray::number(i));
    return files;
}

bool TestPlayerFiles::signWithNewKey(Site *site)
{
    site->keyFile = site->packages.filePath("author.key");
    SigningKey key(site->keyFile);
    if (!site->packages.isValid() || !key.generate())
        return false;
    site->publicKey = key.publicKey();
    return true;
}

bool TestPlayerFiles::publish(Site *site, const QString &version, const QMap<QString, QByteArray> &files,
                              const QStringList &globs, int patchLimit, const QStringList &unmarked)
{
    const QString package = site->packages.filePath(version + ".zip");
    if (!TestFiles::write(package, TestFiles::zipOf(files)))
        return false;
    Publication publication{site->folder.path(), version, package};
    publication.playerFiles = globs;
    publication.noPlayerFiles = unmarked;
    publication.patchLimit = patchLimit;
    publication.keyFile = site->keyFile;
    const QString notesFile = site->packages.filePath(version + "-notes.txt");
    if (!site->notes.isEmpty()) {
        if (!TestFiles::write(notesFile, site->notes))
            return false;
        publication.notesFile = notesFile;
    }
    Publisher publisher(publication);
    if (!publisher.publish()) {
        qWarning() << publisher.errorString();
        return false;
    }
    return true;
}

bool TestPlayerFiles::installUntil(TestWindow &test, const QString &line)
{
    test.button("btnInstall")->click();
    return test.waitUntil(
        [&] {
            if (test.button("btnInstall")->isEnabled())
                test.button("btnInstall")->click();
            return test.logLines().contains(line) && test.button("btnSearch")->isEnabled();
        },
        120000, "the install to end");
}

bool TestPlayerFiles::updateKilledMidSwitch(TestWindow &test)
{
    test.closeWindow();
    WindowProbe killed(test.path("."));
    if (!killed.startUpdate())
        return false;
    // The journal is written before the first move and goes after the last: between the two is the switch.
    QDeadlineTimer deadline(30000);
    while (!QFileInfo::exists(test.path(UpdateFiles::journal)) && !deadline.hasExpired())
        QThread::usleep(200);
    const bool switching = QFileInfo::exists(test.path(UpdateFiles::journal));
    if (!killed.kill() || !switching)
        return false;
    test.reopenWindow();
    return !QFileInfo::exists(test.path(UpdateFiles::journal));
}

void TestPlayerFiles::keptOnEveryRoute_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<bool>("defaultChanges"); // the new release's config/player.cfg is another
    // The player searched while version 1 was the newest: the updater knows what version 1 brought.
    QTest::addColumn<bool>("searchedBefore");
    QTest::addColumn<bool>("beside"); // the new release's copy is put beside the player's

    QTest::newRow("patch, default changed") << Route::Patch << true << true << true;
    QTest::newRow("patch, default unchanged") << Route::Patch << false << true << false;
    QTest::newRow("full package, default changed") << Route::FullPackage << true << true << true;
    QTest::newRow("full package, default unchanged") << Route::FullPackage << false << true << false;
    // Nothing tells that the release's copy is the one the player edited: it is offered beside.
    QTest::newRow("full package, earlier copy unknown") << Route::FullPackage << false << false << true;
    // The player also changed a byte of a game file: the patch's delta for it is refused.
    QTest::newRow("refused patch, default changed") << Route::RefusedPatch << true << true << true;
    QTest::newRow("refused patch, default unchanged") << Route::RefusedPatch << false << true << false;
#ifndef Q_OS_WIN
    // Under Wine the 20,000 files a switch needs to be caught midway outlast a test function's time limit.
    QTest::newRow("crash mid-install, default changed") << Route::Interrupted << true << true << true;
#endif
    // The installed version repaired: its own copy is no news to the player.
    QTest::newRow("repair") << Route::Repair << false << false << false;
    QTest::newRow("repair by the full package") << Route::RepairByFullPackage << false << false << false;
}

void TestPlayerFiles::keptOnEveryRoute()
{
    QFETCH(Route, route);
    QFETCH(bool, defaultChanges);
    QFETCH(bool, searchedBefore);
    QFETCH(bool, beside);
    const bool repair = route == Route::Repair || route == Route::RepairByFullPackage;
    Site site;
    site.server = std::make_unique<StaticServer>(site.folder.path(), route == Route::RepairByFullPackage
                                                                         ? StaticServer::Ranges::Ignored
                                                                         : StaticServer::Ranges::Served);
    QVERIFY(site.folder.isValid() && site.packages.isValid() && site.server->start());
    const bool patched = route == Route::Patch || route == Route::RefusedPatch;
    const int fillers = route == Route::Interrupted ? 20000 : 0;
    const QMap<QString, QByteArray> first = release(site, "1", firstDefault, fillers);
    const QMap<QString, QByteArray> second = release(site, "2", defaultChanges ? secondDefault : firstDefault, fillers);
    QVERIFY(publish(&site, "1", first, {config}));
    const QMap<QString, QByteArray> installed = repair ? second : first;
    TestWindow test(installed.value("settings.ini"));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), installed));
    QVERIFY(test.writeFile(config, playerConfig));
    if (searchedBefore) {
        test.button("btnSearch")->click();
        // Reading the 20,000 files of a switch caught midway takes a while on a busy machine.
        QVERIFY(test.waitUntil([&] { return test.logLines() == QStringList{ExpectedText::noUpdates}; }, 120000,
                               "nothing to update or repair"));
    }
    QVERIFY(publish(&site, "2", second, {config}, patched ? 1 : 0));
    if (route == Route::RefusedPatch) {
        QByteArray big = installed.value("data/big.pak");
        big[0] = char(big[0] ^ 1);
        QVERIFY(test.writeFile("data/big.pak", big));
    }
    if (repair)
        QVERIFY(test.writeFile("readme.txt", "damaged\n"));

    if (route == Route::Interrupted) {
        QVERIFY(updateKilledMidSwitch(test));
        // Finished or undone with the rest: either way the player's copy is there, as it was.
        QCOMPARE(test.readFile(config), playerConfig);
    }
    // A switch that the crash cut short after its last move was finished by the start.
    if (route != Route::Interrupted || !test.readFile("settings.ini").contains("Version=2")) {
        QVERIFY(test.searchUntilOffered());
        test.button("btnDownload")->click();
        QVERIFY(test.waitUntil([&] { return test.button("btnInstall")->isEnabled(); }, 20000, "the download"));
        QVERIFY(installUntil(
            test, repair ? (route == Route::Repair ? ExpectedText::repaired(1) : ExpectedText::installedVersion("2"))
                         : ExpectedText::installedVersion("2")));
        // The way asked for was the way taken.
        const QString requests = site.server->requests();
        const bool patchFetched = requests.contains("update-from-1.zip");
        const bool packageFetched = requests.contains(UpdateSite::packagePath("2"));
        QCOMPARE(patchFetched, patched);
        QCOMPARE(packageFetched, route != Route::Patch);
        if (route == Route::RefusedPatch)
            QVERIFY(test.logHistory().join('\n').contains(ExpectedText::patchFallback));
        QCOMPARE(test.logLines().contains(ExpectedText::playerFileKept(config)), beside);
    }

    QMap<QString, QByteArray> expected = second;
    expected.insert(config, playerConfig);
    if (beside)
        expected.insert(config + ".new", second.value(config));
    QVERIFY(test.settlesTo(TestFiles::snapshotOf(expected), updaterRecords));
}

void TestPlayerFiles::missingOneIsInstalled_data()
{
    QTest::addColumn<int>("patchLimit");
    QTest::newRow("patch") << 1;
    QTest::newRow("full package") << 0;
}

void TestPlayerFiles::missingOneIsInstalled()
{
    QFETCH(int, patchLimit);
    Site site;
    site.server = std::make_unique<StaticServer>(site.folder.path());
    QVERIFY(site.folder.isValid() && site.packages.isValid() && site.server->start());
    const QMap<QString, QByteArray> first = release(site, "1", firstDefault);
    const QMap<QString, QByteArray> second = release(site, "2", secondDefault);
    QVERIFY(publish(&site, "1", first, {config}));
    QVERIFY(publish(&site, "2", second, {config}, patchLimit));

    TestWindow test(first.value("settings.ini"));
    QVERIFY(test.isValid());
    QMap<QString, QByteArray> withoutConfig = first;
    withoutConfig.remove(config);
    QVERIFY(TestFiles::writeTree(test.path("."), withoutConfig));
    QVERIFY(test.searchUntilOffered());
    test.button("btnDownload")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnInstall")->isEnabled(); }, 20000, "the download"));
    QVERIFY(installUntil(test, ExpectedText::installedVersion("2")));
    QVERIFY(!test.logLines().contains(ExpectedText::playerFileKept(config)));
    QVERIFY(test.settlesTo(TestFiles::snapshotOf(second), updaterRecords));
}

void TestPlayerFiles::unmarkedOneIsReplaced()
{
    // Version 2 takes config/player.cfg back and leaves another file to the player: it is the release's again.
    Site site;
    site.server = std::make_unique<StaticServer>(site.folder.path());
    QVERIFY(site.folder.isValid() && site.packages.isValid() && site.server->start());
    const QMap<QString, QByteArray> first = release(site, "1", firstDefault);
    QMap<QString, QByteArray> second = release(site, "2", secondDefault);
    second.insert("config/keys.cfg", "jump=space\n");
    QVERIFY(publish(&site, "1", first, {config}));
    QVERIFY(publish(&site, "2", second, {"config/keys.cfg"}, 1, {config}));

    TestWindow test(first.value("settings.ini"));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), first));
    QVERIFY(test.writeFile(config, playerConfig));
    QVERIFY(test.searchUntilOffered());
    test.button("btnDownload")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnInstall")->isEnabled(); }, 20000, "the download"));
    QVERIFY(installUntil(test, ExpectedText::installedVersion("2")));
    QVERIFY(test.settlesTo(TestFiles::snapshotOf(second), updaterRecords));
}

void TestPlayerFiles::signedListOnlyWhenTheAuthors_data()
{
    QTest::addColumn<bool>("forged");
    QTest::newRow("the author's list") << false;
    // Someone on the way serves a list that leaves a game file to the player, with its digest.
    QTest::newRow("a forged list") << true;
}

void TestPlayerFiles::signedListOnlyWhenTheAuthors()
{
    QFETCH(bool, forged);
    Site site;
    QVERIFY(signWithNewKey(&site));
    site.server = std::make_unique<StaticServer>(site.folder.path());
    QVERIFY(site.folder.isValid() && site.packages.isValid() && site.server->start());
    const QMap<QString, QByteArray> first = release(site, "1", firstDefault);
    const QMap<QString, QByteArray> second = release(site, "2", secondDefault);
    QVERIFY(publish(&site, "1", first, {config}));
    TestWindow test(first.value("settings.ini"));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), first));
    QVERIFY(test.writeFile(config, playerConfig));
    // Version 1's marks are known from its check: they hold where version 2's list is not taken.
    test.button("btnSearch")->click();
    QVERIFY(test.waitUntil([&] { return test.logLines() == QStringList{ExpectedText::noUpdates}; }, 20000,
                           "nothing to update or repair"));
    QVERIFY(publish(&site, "2", second, {config}, 0));
    if (forged) {
        const QString list = site.folder.filePath(UpdateSite::filesManifestPath("2"));
        FileManifest manifest;
        QVERIFY(manifest.read(TestFiles::read(list)));
        for (FileManifest::File &file : manifest.files)
            file.playerFile = file.playerFile || file.path == "data/big.pak";
        const QByteArray altered = manifest.toJson();
        QVERIFY(TestFiles::write(list, altered));
        const QString descriptorFile = site.folder.filePath(UpdateSite::descriptorPath("2"));
        UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(descriptorFile);
        descriptor.filesSize = altered.size();
        descriptor.filesSha256 = QCryptographicHash::hash(altered, QCryptographicHash::Sha256).toHex();
        QVERIFY(TestFiles::write(descriptorFile, descriptor.toIni()));
    }

    QVERIFY(test.searchUntilOffered());
    test.button("btnDownload")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnInstall")->isEnabled(); }, 20000, "the download"));
    QVERIFY(installUntil(test, ExpectedText::installedVersion("2")));
    QVERIFY(test.logLines().contains(ExpectedText::playerFileKept(config)));
    QMap<QString, QByteArray> expected = second;
    expected.insert(config, playerConfig);
    expected.insert(config + ".new", secondDefault);
    QVERIFY(test.settlesTo(TestFiles::snapshotOf(expected), updaterRecords));
}

void TestPlayerFiles::marksAndNotesCarryAcrossReleases()
{
    // The author marks the config once, at version 1, and writes a note on each later release; a
    // player of version 1 skips version 2.
    Site site;
    QVERIFY(signWithNewKey(&site));
    site.server = std::make_unique<StaticServer>(site.folder.path());
    QVERIFY(site.folder.isValid() && site.packages.isValid() && site.server->start());
    const QMap<QString, QByteArray> first = release(site, "1", firstDefault);
    const QByteArray thirdDefault = secondDefault + "music=off\n";
    const QMap<QString, QByteArray> third = release(site, "3", thirdDefault);
    QVERIFY(publish(&site, "1", first, {config}));
    site.notes = "Субтитры.\n";
    QVERIFY(publish(&site, "2", release(site, "2", secondDefault), {}));
    site.notes = "Музыка выключается.\n";
    QVERIFY(publish(&site, "3", third, {}));

    TestWindow test(first.value("settings.ini"));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), first));
    QVERIFY(test.writeFile(config, playerConfig));
    QVERIFY(test.searchUntilOffered());
    test.button("btnDownload")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnInstall")->isEnabled(); }, 20000, "the download"));
    QVERIFY(installUntil(test, ExpectedText::installedVersion("3")));

    // Both notes, the newest first, each under its version.
    const QStringList lines = test.logLines();
    const int installed = int(lines.indexOf(ExpectedText::installedVersion("3")));
    QVERIFY2(lines.mid(installed + 1)
                 == (QStringList{ExpectedText::releaseNoteHeading("3"), QString::fromUtf8("Музыка выключается."),
                                 ExpectedText::releaseNoteHeading("2"), QString::fromUtf8("Субтитры.")}),
             qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(ExpectedText::playerFileKept(config)));
    QMap<QString, QByteArray> expected = third;
    expected.insert(config, playerConfig);
    expected.insert(config + ".new", thirdDefault);
    QVERIFY(test.settlesTo(TestFiles::snapshotOf(expected), updaterRecords));

    // Version 3's list still marks the config: the next check finds nothing to repair.
    test.button("btnSearch")->click();
    QVERIFY(test.waitUntil([&] { return test.logLines() == QStringList{ExpectedText::noUpdates}; }, 20000,
                           "nothing to update or repair"));
    QCOMPARE(test.readFile(config), playerConfig);
}

UPDATER_TEST_MAIN(TestPlayerFiles)
#include "tst_playerfiles.moc"
