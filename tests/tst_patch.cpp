#include "testmain.h"
#include "expectedtexts.h"
#include "httpserver.h"
#include "interruptedinstall.h"
#include "filedelta.h"
#include "patchmanifest.h"
#include "smalldisk.h"
#include "testfiles.h"
#include "testwindow.h"
#include "updatefiles.h"
#include "updatesite.h"

#include <QCryptographicHash>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <algorithm>

namespace {

using Files = QMap<QString, QByteArray>;

QByteArray sha256Of(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
}

// Version 3 as its package installed it.
Files installedMod(const QString &url)
{
    return {{"settings.ini", TestWindow::settingsIni("Demo", "3", url)},
            {"readme.txt", "version 3"},
            {"data/maps/level1.txt", "the map"},
            {"plugins/old.dll", "the old plugin"},
            {"scripts/tweak.lua", "tweak as shipped"}};
}

// Version 4's full package: a changed readme, a new sound, the map as it was; the plugin and the script are gone.
Files newVersion(const QString &url)
{
    return {{"settings.ini", TestWindow::settingsIni("Demo", "4", url)},
            {"readme.txt", "version 4"},
            {"data/maps/level1.txt", "the map"},
            {"data/sounds/intro.txt", "a new sound"}};
}

PatchManifest manifestFrom(const QString &version)
{
    PatchManifest manifest;
    manifest.fromVersion = version;
    manifest.toVersion = "4";
    manifest.removed = {{"plugins/old.dll", sha256Of("the old plugin")},
                        {"scripts/tweak.lua", sha256Of("tweak as shipped")}};
    return manifest;
}

// What the patch from 3 to 4 brings: only the new and changed files, and its manifest.
Files patchFiles(const QString &url, const QByteArray &manifest)
{
    Files files = newVersion(url);
    files.remove("data/maps/level1.txt");
    if (!manifest.isNull())
        files.insert(UpdateFiles::patchManifest, manifest);
    return files;
}

// What version 3 had and a full install of version 4 leaves in place: it removes nothing.
const Files keptByFullPackage{{"plugins/old.dll", "the old plugin"}, {"scripts/tweak.lua", "tweak as shipped"}};

const QString patchPath = "/update/4/update-from-3.zip";
const QString packagePath = "/update/4/update.zip";

// The log ends in the full package's whole download, right under the line saying that the patch gave way,
// with the patch's failure, which names reason, above that.
bool fallbackEnding(const QStringList &lines, const QString &reason, const QString &fallback)
{
    const int fallbackAt = int(lines.size()) - 5;
    qint64 received = 0;
    qint64 total = 0;
    if (fallbackAt < 1 || lines.at(fallbackAt) != fallback || lines.at(fallbackAt + 1) != ExpectedText::downloadStarted
        || !ExpectedText::readProgress(lines.at(fallbackAt + 2), &received, &total) || received != total
        || lines.mid(fallbackAt + 3) != ExpectedText::completionLines)
        return false;
    return std::any_of(lines.cbegin(), lines.cbegin() + fallbackAt,
                       [&reason](const QString &line) { return line.contains(reason); });
}

} // namespace

// Updating by a patch: only what changed is fetched, and the folder ends as a full install would leave it.
class TestPatch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void patchLeavesWhatFullInstallLeaves_data();
    void patchLeavesWhatFullInstallLeaves();
    void unusablePatchFallsBackToFullPackage_data();
    void unusablePatchFallsBackToFullPackage();
    void unfetchablePatchFallsBackToFullPackage_data();
    void unfetchablePatchFallsBackToFullPackage();
    void interruptedPatchRestoresOldVersion();
    void deltaNeedsRoomForItsFile();
    void replacedReleaseIsFetchedAgain_data();
    void replacedReleaseIsFetchedAgain();

private:
    // Publishes version 4 for version 3: the full package (of release, newVersion()'s when empty), and
    // this patch named in the descriptor, unless it is null.
    void publish(const QByteArray &patch, const Files &release = Files());
    // The folder of a full install of version 4 with the player's own files kept.
    QStringList fullInstallWith(const Files &playerFiles) const;
    [[nodiscard]] bool install(TestWindow &test);

    QScopedPointer<HttpServer> server;
};

void TestPatch::init()
{
    server.reset(new HttpServer);
    QVERIFY(server->listen());
}

void TestPatch::publish(const QByteArray &patch, const Files &release)
{
    const QByteArray full = TestFiles::zipOf(release.isEmpty() ? newVersion(server->baseUrl()) : release);
    UpdateSite::Descriptor descriptor;
    descriptor.newVersion = "4";
    descriptor.size = QString::number(patch.size()) + " B";
    descriptor.sha256 = sha256Of(full);
    descriptor.packageSize = full.size();
    if (!patch.isNull()) {
        descriptor.patch = UpdateSite::patchFileName("3");
        descriptor.patchSize = patch.size();
        descriptor.patchSha256 = sha256Of(patch);
    }
    server->setBody("/update/3/version.ini", descriptor.toIni());
    server->setBody(packagePath, full);
    server->setBody(patchPath, patch);
}

QStringList TestPatch::fullInstallWith(const Files &playerFiles) const
{
    Files expected = newVersion(server->baseUrl());
    for (auto file = playerFiles.cbegin(); file != playerFiles.cend(); ++file)
        expected.insert(file.key(), file.value());
    QTemporaryDir folder;
    return TestFiles::writeTree(folder.path(), expected) ? TestFiles::snapshot(folder.path()) : QStringList();
}

bool TestPatch::install(TestWindow &test)
{
    test.button("btnInstall")->click();
    return test.waitUntil([&] { return test.button("btnSearch")->isEnabled(); }, 10000,
                          "the install's end enabling Search");
}

void TestPatch::patchLeavesWhatFullInstallLeaves_data()
{
    QTest::addColumn<Files>("playerFiles");
    QTest::addColumn<QStringList>("keptLines");
    const Files save{{"saves/game1.sav", "the player's save"}};
    QTest::newRow("as installed, with a save") << save << QStringList();
    Files tweaked = save;
    tweaked.insert("scripts/tweak.lua", "the player's own tweak");
    QTest::newRow("a dropped script the player changed")
        << tweaked << QStringList(ExpectedText::keptChangedFile("scripts/tweak.lua"));
}

void TestPatch::patchLeavesWhatFullInstallLeaves()
{
    QFETCH(Files, playerFiles);
    QFETCH(QStringList, keptLines);

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), installedMod(server->baseUrl())));
    QVERIFY(TestFiles::writeTree(test.path("."), playerFiles));
    const QByteArray patch = TestFiles::zipOf(patchFiles(server->baseUrl(), manifestFrom("3").toJson()));
    QVERIFY(!patch.isEmpty());
    publish(patch);

    QVERIFY(test.searchUntilOffered());
    QCOMPARE(test.logLines(), ExpectedText::offerLines("4", QString::number(patch.size()) + " B"));
    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 5000);
    // Only the patch travels, and the progress counts its bytes.
    QVERIFY(server->requestedPaths().contains(patchPath));
    QVERIFY(!server->requestedPaths().contains(packagePath));
    QVERIFY(test.lastLineHistory().contains(ExpectedText::progressLine(patch.size(), patch.size())));

    QVERIFY(install(test));
    const QStringList lines = test.logLines();
    QVERIFY2(test.log()->toPlainText().contains("Everything is Ok"), qPrintable(test.log()->toPlainText()));
    const QStringList ending = keptLines + QStringList(ExpectedText::installedVersion("4"));
    QCOMPARE(lines.mid(lines.size() - ending.size()), ending);
    // The emptied plugins folder goes; the backup and staging folders go in the background.
    QVERIFY(test.settlesTo(fullInstallWith(playerFiles)));
    QVERIFY(!test.button("btnInstall")->isEnabled());
}

void TestPatch::unusablePatchFallsBackToFullPackage_data()
{
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<QString>("expectedError");
    // None of these goes in, so the URL in the settings they bring does not matter.
    const QString url = "http://127.0.0.1:1";
    PatchManifest outside = manifestFrom("3");
    outside.removed.append({"../escape.txt", sha256Of("x")});
    QByteArray outsideJson = outside.toJson();
    QByteArray damaged = TestFiles::zipOf(patchFiles(url, manifestFrom("3").toJson()), {"-mx0"});
    damaged[damaged.indexOf("version 4") + 2] = 'X';

    QTest::newRow("no manifest") << TestFiles::zipOf(patchFiles(url, QByteArray())) << "(no update.patch.json)";
    QTest::newRow("manifest cut short") << TestFiles::zipOf(patchFiles(url, manifestFrom("3").toJson().left(40)))
                                        << QString::fromUtf8("в пакете изменений не годится");
    QTest::newRow("made for version 2") << TestFiles::zipOf(patchFiles(url, manifestFrom("2").toJson()))
                                        << "(made for version 2)";
    QTest::newRow("removes outside the mod") << TestFiles::zipOf(patchFiles(url, outsideJson)) << "../escape.txt";
    QTest::newRow("holds a link") << TestFiles::craftedZip({"readme.txt", "link:shortcut", UpdateFiles::patchManifest})
                                  << QString::fromUtf8("пакет содержит ссылку «shortcut»");
    QTest::newRow("damaged data") << damaged << ExpectedText::archiverExited(2);

    // Deltas: only under the patch's folder of them, and only one that makes the file the manifest names.
    PatchManifest deltaOutside = manifestFrom("3");
    deltaOutside.deltas.append(
        {"data/maps/level1.txt", "../level1.delta", sha256Of("the map"), sha256Of("the new map")});
    QTest::newRow("delta outside its folder")
        << TestFiles::zipOf(patchFiles(url, deltaOutside.toJson())) << "\"../level1.delta\"";
    PatchManifest garbled = manifestFrom("3");
    garbled.deltas.append({"data/maps/level1.txt", "update.deltas/1", sha256Of("the map"), sha256Of("the new map")});
    Files withGarbledDelta = patchFiles(url, garbled.toJson());
    withGarbledDelta.insert("update.deltas/1", "not a delta");
    QTest::newRow("delta that is not one")
        << TestFiles::zipOf(withGarbledDelta) << ExpectedText::deltaBroken("data/maps/level1.txt");

    // Patches that would leave the mod unable to update, or offered the same release forever.
    const QByteArray manifest = manifestFrom("3").toJson();
    const QString wrapper = QString::fromUtf8("Большой мод");
    Files withoutSettings = patchFiles(url, manifest);
    withoutSettings.remove("settings.ini");
    Files oldSettings = patchFiles(url, manifest);
    oldSettings.insert("settings.ini", TestWindow::settingsIni("Demo", "3", url));
    // Windows would take the name for the mod's own settings.ini.
    PatchManifest dropsSettings = manifestFrom("3");
    dropsSettings.removed.append({"SETTINGS.INI", sha256Of("any content")});
    QTest::newRow("packed inside its folder")
        << TestFiles::zipOf(TestFiles::inFolder(wrapper, patchFiles(url, manifest)), {"-mcu=on"})
        << ExpectedText::packedInFolder(wrapper);
    QTest::newRow("no settings.ini") << TestFiles::zipOf(withoutSettings) << ExpectedText::noSettingsInPackage();
    QTest::newRow("settings.ini of version 3")
        << TestFiles::zipOf(oldSettings) << ExpectedText::packageSaysVersion("3", "4");
    QTest::newRow("drops settings.ini") << TestFiles::zipOf(patchFiles(url, dropsSettings.toJson()))
                                        << ExpectedText::unfitPackage(QString::fromUtf8(
                                               "пакет изменений удаляет файл настроек мода «SETTINGS.INI»"));
}

void TestPatch::unusablePatchFallsBackToFullPackage()
{
    QFETCH(QByteArray, patch);
    QFETCH(QString, expectedError);
    QVERIFY(!patch.isEmpty());

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    const Files save{{"saves/game1.sav", "the player's save"}};
    QVERIFY(TestFiles::writeTree(test.path("."), installedMod(server->baseUrl())));
    QVERIFY(TestFiles::writeTree(test.path("."), save));
    publish(patch);

    QVERIFY(test.searchUntilOffered());
    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 5000);
    // The folder but the downloaded package, which the fallback replaces with the full one.
    const QStringList before = TestFiles::withoutFiles(test.snapshot(), {"update.zip"});
    test.button("btnInstall")->click();
    // The full package follows at once, and nothing of the patch went in.
    QTRY_VERIFY_WITH_TIMEOUT(server->requestedPaths().contains(packagePath), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 5000);
    // Why the patch gave way stays in view above the full package's download.
    QVERIFY2(fallbackEnding(test.logLines(), expectedError, ExpectedText::patchFallback),
             qPrintable(test.logLines().join('\n')));
    QVERIFY(test.settlesTo(before, {"update.zip"}));

    // The full package replaces every file it has and removes nothing.
    QVERIFY(install(test));
    // The whole log on failure: the line before the last says why an install failed.
    QVERIFY2(test.logLines().last() == ExpectedText::installedVersion("4"), qPrintable(test.logLines().join('\n')));
    Files expected = save;
    expected.insert(keptByFullPackage);
    QVERIFY(test.settlesTo(fullInstallWith(expected)));
}

void TestPatch::unfetchablePatchFallsBackToFullPackage_data()
{
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<HttpServer::Response>("served");
    QTest::addColumn<QString>("expectedError");
    const QByteArray patch = TestFiles::zipOf(patchFiles("http://127.0.0.1:1", manifestFrom("3").toJson()));
    HttpServer::Response changed;
    changed.body = patch;
    changed.body[changed.body.size() / 2] = char(changed.body.at(changed.body.size() / 2) ^ 1);
    HttpServer::Response grown;
    grown.body = patch + QByteArray(100, 'x');
    QTest::newRow("not on the server") << patch << HttpServer::notFound() << patchPath + " - HTTP 404";
    QTest::newRow("checksum differs") << patch << changed << ExpectedText::checksumMismatch;
    QTest::newRow("size differs") << patch << grown << QString::fromUtf8("Ошибка: размер файла update.zip");
}

void TestPatch::unfetchablePatchFallsBackToFullPackage()
{
    QFETCH(QByteArray, patch);
    QFETCH(HttpServer::Response, served);
    QFETCH(QString, expectedError);
    QVERIFY(!patch.isEmpty());

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), installedMod(server->baseUrl())));
    publish(patch);
    server->setResponse(patchPath, served);

    QVERIFY(test.searchUntilOffered());
    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 5000);
    QVERIFY2(fallbackEnding(test.logLines(), expectedError, ExpectedText::patchDownloadFallback),
             qPrintable(test.logLines().join('\n')));
    // One try of the patch, then the full package.
    QCOMPARE(server->requestedPaths().count(patchPath), 1);
    QCOMPARE(server->requestedPaths().count(packagePath), 1);

    QVERIFY(install(test));
    // The whole log on failure: the line before the last says why an install failed.
    QVERIFY2(test.logLines().last() == ExpectedText::installedVersion("4"), qPrintable(test.logLines().join('\n')));
    QVERIFY(test.settlesTo(fullInstallWith(keptByFullPackage)));
}

void TestPatch::interruptedPatchRestoresOldVersion()
{
    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), installedMod(server->baseUrl())));
    QVERIFY(test.writeFile("update.zip", "the patch"));
    const QStringList before = test.snapshot();
    test.closeWindow();
    // Killed after the dropped plugin went out and the readme came in.
    Files staged = patchFiles(server->baseUrl(), QByteArray());
    QString error;
    QVERIFY2(leaveInterruptedInstall(test.path("."), staged,
                                     {"aside:plugins/old.dll", "aside:readme.txt", "in:readme.txt"}, &error,
                                     manifestFrom("3").removed),
             qPrintable(error));

    test.reopenWindow();
    QCOMPARE(test.logLines(), QStringList(ExpectedText::interruptedRolledBack) + ExpectedText::startLines("Demo", "3"));
    QVERIFY(test.settlesTo(before));
}

void TestPatch::deltaNeedsRoomForItsFile()
{
    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    // The installed 20 MiB file leaves room to unpack the small patch, not for the file its delta makes.
    // The window opens again once the disk and the mod are in place.
    if (!test.useSmallDisk(64))
        QSKIP(qPrintable(SmallDisk::whyNotMounted() + QStringLiteral(": a full disk is not tested")));
    const QByteArray base = TestFiles::randomBytes(20 * 1024 * 1024, 5);
    QByteArray changed = base;
    changed.replace(1000, 9, "version 4");
    QVERIFY(TestFiles::writeTree(test.path("."), installedMod(server->baseUrl())));
    QVERIFY(test.writeFile("data/big.pak", base));
    test.reopenWindow();

    QTemporaryDir work;
    QVERIFY(TestFiles::write(work.filePath("changed"), changed));
    FileDelta delta;
    QVERIFY2(delta.create(test.path("data/big.pak"), work.filePath("changed"), work.filePath("delta")),
             qPrintable(delta.errorString()));
    PatchManifest manifest = manifestFrom("3");
    manifest.deltas.append({"data/big.pak", "update.deltas/1", sha256Of(base), sha256Of(changed), changed.size()});
    Files files = patchFiles(server->baseUrl(), manifest.toJson());
    files.insert("update.deltas/1", TestFiles::read(work.filePath("delta")));
    const QByteArray patch = TestFiles::zipOf(files);
    QVERIFY(!patch.isEmpty());
    publish(patch);

    QVERIFY(test.searchUntilOffered());
    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 5000);
    const QStringList before = test.snapshot();
    QVERIFY(install(test));
    // The full package would need more room still: it is not fetched, and the patch stays for another try.
    const QString history = test.logHistory().join('\n');
    QVERIFY2(history.contains(ExpectedText::installError(QString::fromUtf8("недостаточно места на диске: нужно "))),
             qPrintable(history));
    QVERIFY(!history.contains(ExpectedText::patchFallback));
    QVERIFY(!server->requestedPaths().contains(packagePath));
    QVERIFY(test.settlesTo(before));
}

void TestPatch::replacedReleaseIsFetchedAgain_data()
{
    QTest::addColumn<bool>("viaPatch");

    QTest::newRow("patch") << true;
    QTest::newRow("full package") << false;
}

void TestPatch::replacedReleaseIsFetchedAgain()
{
    // Version 4 is downloaded; its author then replaces it under the same version, with another readme.
    QFETCH(bool, viaPatch);
    const QString url = server->baseUrl();
    TestWindow test(TestWindow::settingsIni("Demo", "3", url));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), installedMod(url)));
    const auto release = [&](const QByteArray &readme) {
        Files files = newVersion(url);
        files.insert("readme.txt", readme);
        Files patch = patchFiles(url, manifestFrom("3").toJson());
        patch.insert("readme.txt", readme);
        publish(viaPatch ? TestFiles::zipOf(patch) : QByteArray(), files);
        return files;
    };
    release("version 4");
    QVERIFY(test.searchUntilOffered());
    test.button("btnDownload")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnInstall")->isEnabled(); }, 5000, "the download"));

    const Files replaced = release("version 4, replaced");
    QVERIFY(test.searchUntilOffered());
    QVERIFY2(!test.logLines().contains(ExpectedText::packageAlreadyDownloaded), qPrintable(test.logLines().join('\n')));
    QVERIFY(!test.button("btnInstall")->isEnabled());
    test.button("btnDownload")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnInstall")->isEnabled(); }, 5000, "the download again"));
    QVERIFY(install(test));
    QVERIFY2(test.logLines().endsWith(ExpectedText::installedVersion("4")), qPrintable(test.logLines().join('\n')));
    QCOMPARE(test.readFile("readme.txt"), replaced.value("readme.txt"));
}

UPDATER_TEST_MAIN(TestPatch)
#include "tst_patch.moc"
