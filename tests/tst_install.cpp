/*
 * Drives the update window through installing a downloaded package and checks what the player then
 * sees and what is left in the mod folder. A test starts from a version 3 mod pointed at a local
 * HTTP server, gets version 4 offered and downloaded, then presses Install, so downloaded() has to
 * succeed before install() is of use. Tests of a refused or failed install take a snapshot between
 * those two steps and expect the folder to come back to it. Others kill or close the updater, or
 * lay out a half-done install by hand, and check what the next window makes of it. The server is
 * the state the tests share, and init() replaces it each time.
 */
#include "testmain.h"
#include "archiverpath.h"
#include "archiverprogram.h"
#include "expectedtexts.h"
#include "fileholder.h"
#include "httpserver.h"
#include "interruptedinstall.h"
#include "modsettings.h"
#include "nativefilesystem.h"
#include "processwatch.h"
#include "smalldisk.h"
#include "staticserver.h"
#include "testfiles.h"
#include "testwindow.h"
#include "updatefiles.h"
#include "windowprobe.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QUuid>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

namespace {

using Files = QMap<QString, QByteArray>;
using StandIn = ArchiverStandIn;

using ExpectedText::installError;
using ExpectedText::modUnchanged;

// The top of the mod folder once version 4 is in, and while the downloaded package still waits.
const QStringList installedEntries = {"data", "readme.txt", "saves", "settings.ini"};
// Both lists are compared whole with the folder's entries, so their order counts and a leftover
// staging or backup folder at the top fails the test. Version 4 adds files inside data alone,
// which is why an installed mod shows the same top-level names as before.
const QStringList waitingEntries = {"data", "readme.txt", "saves", "settings.ini", "update.zip", "version.ini"};

// The name hostile packages try to write outside the mod folder.
const QString escapeName = "escape-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".txt";

// Version 3 as installed, with a player's save beside the mod's files.
Files installedMod(const QString &url)
{
    // The save is in no package, so it must outlive an update. There is no data/sounds here, so
    // version 4 has to create that folder, and a test can put a link in its place.
    return {{"settings.ini", TestWindow::settingsIni("Demo", "3", url)},
            {"readme.txt", "version 3"},
            {"data/maps/level1.txt", "the old map"},
            {"saves/game1.sav", "the player's save"}};
}

// Version 4: a new settings.ini, a changed file, and new files in new and existing folders.
Files newVersion(const QString &url)
{
    // The address must be that of the test's own server if the mod is to search again after the
    // install, because this settings.ini replaces the one the window started with.
    return {{"settings.ini", TestWindow::settingsIni("Demo", "4", url)},
            {"readme.txt", "version 4"},
            {"data/maps/level1.txt", "a new map"},
            {"data/sounds/intro.txt", "a new sound"}};
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() before each test function and each data row, so request counts and
    // published files start afresh. It runs after the _data function, though: rows can't rely on
    // the server their test will use.
    void init();
    void installsNewVersion();
    void failedInstallLeavesModAsItWas_data();
    void failedInstallLeavesModAsItWas();
    void pathTooLongForWindows_data();
    void pathTooLongForWindows();
    void linkedFolderIsLeftAlone();
    void fileHeldOpenIsRolledBack();
    void replacesTheRunningProgram();
    void noRoomOnDisk();
    void oddArchivers_data();
    void oddArchivers();
    void windowStaysResponsive();
    void closingWindowStopsArchiver();
    void killedUpdaterLeavesNoArchiverAtWork();
    void archiverAbsent();
    void noInstallDuringDownload();
    void recoversInterruptedInstallOnStart_data();
    void recoversInterruptedInstallOnStart();

private:
    // A window in a version 3 mod that has downloaded this package for version 4.
    [[nodiscard]] bool downloaded(TestWindow &test, const QByteArray &package);
    // Presses Install and waits for it to end; nothing else can start meanwhile.
    [[nodiscard]] bool install(TestWindow &test);
    // Stays alive until the next init(), so it outlives the window a test keeps as a local. The
    // address may change with each new server, so settings and packages are built from baseUrl()
    // inside the test.
    QScopedPointer<HttpServer> server;
};

void TestInstall::init()
{
    server.reset(new HttpServer);
    // A failure here makes Qt Test skip the test function, so no test goes on without a listening
    // server.
    QVERIFY(server->listen());
}

bool TestInstall::downloaded(TestWindow &test, const QByteArray &package)
{
    if (!TestFiles::writeTree(test.path("."), installedMod(server->baseUrl())))
        return false;
    // The offer is looked up under the installed version and the package under the offered one: a
    // version 3 mod asks for /update/3/version.ini, reads 4 there and fetches
    // /update/4/update.zip.
    server->setBody("/update/3/version.ini", TestWindow::descriptorIni("4", "1 MB"));
    server->setBody("/update/4/update.zip", package);
    if (!test.searchUntilOffered())
        return false;
    // A click on a disabled button does nothing, so the offer must have come before this press.
    test.button("btnDownload")->click();
    return test.waitUntil([&] { return test.button("btnInstall")->isEnabled(); }, 5000, "a download enabling Install");
}

// True means the install has ended, not that it succeeded: callers read the log and the folder for
// the outcome. Install must be enabled on entry, or the press does nothing.
bool TestInstall::install(TestWindow &test)
{
    test.button("btnInstall")->click();
    // Checked before the event loop runs again, so the press itself must have disabled the
    // buttons. If Search were still enabled here, the wait below would end at once, before the
    // install had done anything.
    for (const char *button : {"btnInstall", "btnSearch", "btnDownload"}) {
        if (test.button(button)->isEnabled()) {
            qWarning("%s is enabled while the install runs", button);
            return false;
        }
    }
    // Search is the button to wait for since it comes back after success and failure alike.
    // Install stays disabled after a success, and after a failure that finds the package gone.
    return test.waitUntil([&] { return test.button("btnSearch")->isEnabled(); }, 10000,
                          "the install's end enabling Search");
}

void TestInstall::installsNewVersion()
{
    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    const Files package = newVersion(server->baseUrl());
    QVERIFY(downloaded(test, TestFiles::zipOf(package)));
    QVERIFY(install(test));

    // The archiver's own closing words, which shows that its output reaches the player's log ahead
    // of the updater's line.
    QVERIFY2(test.log()->toPlainText().contains("Everything is Ok"), qPrintable(test.log()->toPlainText()));
    QCOMPARE(test.logLines().last(), ExpectedText::installedVersion("4"));
    // The cursor at the end keeps the newest line in view.
    QVERIFY(test.log()->textCursor().atEnd());
    Files expected = package;
    // The expected folder is the package plus the save and nothing else. With update.zip and
    // version.ini left out, the comparison also proves that both are removed.
    expected.insert("saves/game1.sav", "the player's save");
    QTemporaryDir expectedFolder;
    // Written out as a real folder so that both sides are read by the same snapshot code.
    QVERIFY(TestFiles::writeTree(expectedFolder.path(), expected));
    // The backup, the staging folder and the package's data go in the background.
    QVERIFY(test.settlesTo(TestFiles::snapshot(expectedFolder.path())));
    // Nothing to install until the next download; the offer is used up.
    QVERIFY(!test.button("btnInstall")->isEnabled());
    QVERIFY(!test.button("btnDownload")->isEnabled());

    // The next check asks about the version just installed.
    server->setBody("/update/4/version.ini", TestWindow::descriptorIni("4", "1 MB"));
    // The new settings.ini must already be in use: the request goes to /update/4/ instead of
    // /update/3/, and since the descriptor there names 4, the version now installed, there is
    // nothing to offer.
    test.button("btnSearch")->click();
    QTRY_COMPARE_WITH_TIMEOUT(test.logLines(), QStringList(ExpectedText::noUpdates), 5000);
    QCOMPARE(server->requestedPaths().last(), QStringLiteral("/update/4/version.ini"));
}

// Each row gives the package to download, a step to run between download and install, and words
// the log must contain. The words may be a fragment, so a row can match the part of a message that
// doesn't vary.
void TestInstall::failedInstallLeavesModAsItWas_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<WindowStep>("beforeInstall");
    QTest::addColumn<QString>("expectedError");

    const WindowStep nothing = [](TestWindow &) { return true; };
    // Runs before the snapshot is taken, so the folder without the package is the state to come
    // back to, and Install must then end up disabled.
    const WindowStep removePackage = [](TestWindow &test) { return QFile::remove(test.path("update.zip")); };
    QByteArray large = TestFiles::zipOf({{"settings.ini", "[%General]\nVersion=4\n"},
                                         {"data/a.bin", TestFiles::randomBytes(64 * 1024, 7)},
                                         {"data/b.bin", TestFiles::randomBytes(64 * 1024, 7)}});
    // A zip keeps its directory at the end, so the first half has none. Random bytes hardly
    // compress: of roughly 128 KiB about 64 KiB remain, and the cut falls in the files' data.
    large.truncate(large.size() / 2);

    // The archiver says it in the system's words.
#ifdef Q_OS_WIN
    const std::error_code packageMissing(ERROR_FILE_NOT_FOUND, std::system_category());
#else
    const std::error_code packageMissing(ENOENT, std::system_category());
#endif
    // The bytes don't matter, as the file is deleted before the archiver could read it. The
    // expected text is made from the error code, so it follows the system's wording.
    QTest::newRow("package missing") << QByteArray("gone before the install") << removePackage
                                     << NativeFileSystem::errorText(packageMissing);
    QTest::newRow("not an archive") << QByteArray("PK\x03\x04 not really a zip") << nothing
                                    << "Cannot open the file as";
    QTest::newRow("damaged data") << TestFiles::zipWithCrcError(
        {{"settings.ini", "[%General]\nVersion=4\n"}, {"readme.txt", QByteArray("version 4 ").repeated(100)}},
        "readme.txt") << nothing << "CRC Failed";
    // Matched by the archiver's exit code, not by what it prints.
    QTest::newRow("truncated") << large << nothing << ExpectedText::archiverExited(2);
    // The package has to be refused by name of the locked file; a password prompt would have
    // nobody to answer it.
    QTest::newRow("encrypted") << TestFiles::zipOf({{"readme.txt", "secret"}}, {"-pSECRET"}) << nothing
                               << installError(QString::fromUtf8(
                                      "пакет защищён паролем («readme.txt»). Такой пакет установить нельзя."));
    QTest::newRow("a link") << TestFiles::craftedZip({"readme.txt", "link:data/link.txt"}) << nothing
                            << QString::fromUtf8("пакет содержит ссылку «data/link.txt»");
    // Unpacked in update.staging, "../name" would land in the mod folder, where the snapshot would
    // show it; unpacked in the mod folder, it would land beside it, where the test looks too. The
    // harmless first entry must not be installed on its own either.
    QTest::newRow("a path leaving the folder")
        << TestFiles::craftedZip({"inside/ok.txt", "../" + escapeName}) << nothing
        << QString::fromUtf8("путь «../%1» в пакете ведёт за пределы папки мода").arg(escapeName);
    // Aimed at the temporary folder, which the test searches for the name afterwards.
    QTest::newRow("an absolute path") << TestFiles::craftedZip({QDir::temp().filePath(escapeName)}) << nothing
                                      << QString::fromUtf8("ведёт за пределы папки мода");
    // A package may not bring a file under a name the updater uses for its own records, even when
    // the rest of it is ordinary.
    QTest::newRow("the updater's own file") << TestFiles::craftedZip({"readme.txt", "update.journal"}) << nothing
                                            << QString::fromUtf8("имя служебного файла");

    // The address merely fills in settings.ini. The server member can't supply it, because init()
    // makes the row's server after these rows are built.
    const QString nowhere = "http://127.0.0.1:1"; // none of them goes in
    // Packages Windows could not unpack as they are, refused wherever the updater runs.
    Files withTwin = newVersion(nowhere);
    // The map's keys are case-sensitive, so this adds a second entry and doesn't replace
    // readme.txt.
    withTwin.insert("README.txt", "a second readme");
    Files withDevice = newVersion(nowhere);
    // Windows reserves the device name with an extension too, so "nul.wav" is as unusable as
    // "nul".
    withDevice.insert("data/sounds/nul.wav", "silence");
    Files withColon = newVersion(nowhere);
    withColon.insert("data/maps/level1:old.txt", "the old map");
    QTest::newRow("case twins") << TestFiles::storedZipOf(withTwin) << nothing
                                << ExpectedText::unfitPackage(QString::fromUtf8(
                                       "пакет содержит «README.txt» и «readme.txt», а Windows не различает имена, "
                                       "которые отличаются только регистром букв"));
    QTest::newRow("a device name") << TestFiles::storedZipOf(withDevice) << nothing
                                   << ExpectedText::unfitPackage(QString::fromUtf8(
                                          "пакет содержит «data/sounds/nul.wav», а имя «nul.wav» в Windows "
                                          "зарезервировано для устройства"));
    // Names that would unpack with the character in them where "/" alone separates folders.
    Files withBackslash = newVersion(nowhere);
    // One map key with backslashes inside the name, not folders. The expected refusal is the same
    // on all platforms, though Windows would take the backslashes as separators.
    withBackslash.insert("data\\sub\\x.txt", "x");
    QTest::newRow("a backslash in a name")
        << TestFiles::storedZipOf(withBackslash) << nothing << ExpectedText::unsafeNameInPackage("data\\sub\\x.txt");
#ifndef Q_OS_WIN
    // 7za lists the line feed as "_": the unpacked name tells.
    Files withLineFeed = newVersion(nowhere);
    // The message spells the line feed as a backslash and an n, so the name stays on one line of
    // the log.
    withLineFeed.insert("data/a\nb.txt", "x");
    QTest::newRow("a line feed in a name")
        << TestFiles::storedZipOf(withLineFeed) << nothing << ExpectedText::unsafeNameInPackage("data/a\\nb.txt");
#endif
    QTest::newRow("a colon") << TestFiles::storedZipOf(withColon) << nothing
                             << ExpectedText::unfitPackage(QString::fromUtf8(
                                    "пакет содержит «data/maps/level1:old.txt», а в Windows символ «:» в именах "
                                    "файлов недопустим"));

    // Packages that would leave the mod unable to update, or offered the same release forever.
    Files withoutSettings = newVersion(nowhere);
    withoutSettings.remove("settings.ini");
    Files oldSettings = newVersion(nowhere);
    // Offered as 4 but saying 3: once installed, the mod would ask about version 3 again and be
    // offered 4 again, without end. The message names both versions.
    oldSettings.insert("settings.ini", TestWindow::settingsIni("Demo", "3", nowhere));
    Files plainGeneral = newVersion(nowhere);
    // QSettings writes a group that is really named General as [%General] and takes a plain
    // [General] for keys without a group, so the version here is not found where the mod's
    // settings keep it.
    plainGeneral.insert("settings.ini", "[General]\nVersion=4\n");
    const QString wrapper = QString::fromUtf8("Большой мод");
    // The folder's name has a space and Cyrillic letters, and -mcu=on makes 7-Zip store such names
    // in UTF-8. The message has to give the name back unharmed.
    QTest::newRow("packed inside its folder")
        << TestFiles::zipOf(TestFiles::inFolder(wrapper, newVersion(nowhere)), {"-mcu=on"}) << nothing
        << ExpectedText::packedInFolder(wrapper);
    QTest::newRow("no settings.ini") << TestFiles::zipOf(withoutSettings) << nothing
                                     << ExpectedText::noSettingsInPackage();
    // The name is present but belongs to a folder, so looking for the name alone would not do. The
    // player gets the same line as when there is no settings.ini.
    QTest::newRow("settings.ini a folder") << TestFiles::craftedZip({"folder:settings.ini", "readme.txt"}) << nothing
                                           << ExpectedText::noSettingsInPackage();
    QTest::newRow("settings.ini of the installed version")
        << TestFiles::zipOf(oldSettings) << nothing << ExpectedText::packageSaysVersion("3", "4");
    // One byte over the bound, padded with a comment: refused before anything is unpacked.
    Files largeSettings = newVersion(nowhere);
    QByteArray padded = largeSettings.value("settings.ini") + ';';
    // Fills up to exactly the bound, then the line feed goes one over. With a bound of 65536 and
    // 100 bytes so far, 65436 bytes are added, making 65536, and the line feed makes 65537.
    padded += QByteArray(int(ModSettings::maxFileSize - padded.size()), 'x') + '\n';
    largeSettings.insert("settings.ini", padded);
    QTest::newRow("settings.ini over 64 KiB")
        << TestFiles::zipOf(largeSettings) << nothing << ExpectedText::settingsTooLargeInPackage();
    QTest::newRow("settings.ini under [General]")
        << TestFiles::zipOf(plainGeneral) << nothing
        << ExpectedText::unfitPackage(QString::fromUtf8(
               "файл settings.ini из пакета не читается как настройки мода (нужен раздел [%General])"));
}

void TestInstall::failedInstallLeavesModAsItWas()
{
    QFETCH(QByteArray, package);
    QFETCH(WindowStep, beforeInstall);
    QFETCH(QString, expectedError);
    // An empty package means the helper that builds it failed; without this check the row would go
    // on to test a different failure.
    QVERIFY2(!package.isEmpty(), "the package could not be made");

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(downloaded(test, package));
    QVERIFY(beforeInstall(test));
    // Taken after the row's own step and before Install, so it holds the downloaded package and
    // descriptor as well as the mod. A failed install must lose neither.
    const QStringList before = test.snapshot();
    QVERIFY(install(test));

    const QString log = test.log()->toPlainText();
    QVERIFY2(log.contains(expectedError), qPrintable(log));
    QCOMPARE(test.logLines().last(), modUnchanged);
    QVERIFY(test.settlesTo(before));
    // The snapshot covers the mod folder alone, so the two places outside it that the hostile rows
    // aim at are looked at separately.
    QVERIFY(!QFile::exists(QDir(test.path("..")).filePath(escapeName)));
    QVERIFY(!QDir::temp().exists(escapeName));
    // The package stays for another try (the snapshot proves it is the same), and Install with it.
    QCOMPARE(test.button("btnInstall")->isEnabled(), test.exists("update.zip"));
}

void TestInstall::pathTooLongForWindows_data()
{
    // Chooses which of two refusals is expected: one blames where the mod folder lies, which the
    // player can change, the other blames the package.
    QTest::addColumn<bool>("fitsNearerTheRoot");
    // One character more than Windows takes, once unpacked into this mod folder's staging folder.
    QTest::newRow("the mod folder lies too deep") << true;
    // Too long even in a mod folder at a drive's root: the package is at fault.
    QTest::newRow("the package's path is too long") << false;
}

void TestInstall::pathTooLongForWindows()
{
#ifndef Q_OS_WIN
    QSKIP("Only Windows limits a whole path to 259 characters; elsewhere such a package installs.");
#else
    QFETCH(bool, fitsNearerTheRoot);
    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    // Absolute and with its closing separator, since its length is the part of the whole path that
    // the package has no say in.
    const QString staging = QDir::toNativeSeparators(QDir(test.path(".")).absolutePath() + "/update.staging/");
    const QString folders = "data/" + QString(100, 'a') + '/';
    // The folders take 5 + 100 + 1 = 106 characters. With a staging path of 60, the name gets 260
    // - 60 - 106 = 94, so the whole is 260, one over the 259 allowed. In the other row the
    // package's path alone is 106 + 200 = 306, too long wherever the mod lies.
    const int nameLength = fitsNearerTheRoot ? 260 - staging.size() - folders.size() : 200;
    // A single name may have at most 255 characters on Windows. A staging path of 154 or more
    // would leave nothing for the name, and the row could not test what it says.
    QVERIFY2(nameLength > 0 && nameLength < 256, qPrintable(staging));
    const QString path = folders + QString(nameLength, 'b');
    const int length = int(staging.size() + path.size());
    QVERIFY(downloaded(test, TestFiles::craftedZip({"settings.ini", path})));
    const QStringList before = test.snapshot();
    QVERIFY(install(test));

    const QString expected = fitsNearerTheRoot
                                 ? ExpectedText::modFolderTooDeep(path, length)
                                 : ExpectedText::unfitPackage(
                                     QString::fromUtf8(
                                         "путь «%1» в пакете слишком длинный для Windows: вместе с папкой "
                                         "мода в нём %2 символов, а допустимо не больше 259")
                                         .arg(path)
                                         .arg(length));
    const QString log = test.log()->toPlainText();
    QVERIFY2(log.contains(expected), qPrintable(log));
    QCOMPARE(test.logLines().last(), modUnchanged);
    QVERIFY(test.settlesTo(before));
#endif
}

void TestInstall::linkedFolderIsLeftAlone()
{
    // An account may lack the right to create symbolic links; the test is then skipped with the
    // reason.
    if (!TestFiles::symbolicLinksRefused().isEmpty())
        QSKIP(qPrintable(TestFiles::symbolicLinksRefused()));
    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(downloaded(test, TestFiles::zipOf(newVersion(server->baseUrl()))));
    // The player moved the sounds to another drive and left a link.
    QTemporaryDir elsewhere;
    QVERIFY(TestFiles::write(QDir(elsewhere.path()).filePath("theirs.txt"), "the player's sound"));
    // Version 3 has no data/sounds, so the path is free for the link. Version 4's
    // data/sounds/intro.txt would have to be written through it, into the player's other folder.
    QVERIFY(TestFiles::makeSymbolicLink(elsewhere.path(), test.path("data/sounds")));
    const QStringList before = test.snapshot();
    QVERIFY(install(test));

    const QStringList lines = test.logLines();
    // The size is checked first because at() must not be given a negative index. The error is
    // matched by its beginning, as the line goes on after these words.
    QVERIFY2(lines.size() >= 2
                 && lines.at(lines.size() - 2)
                        .startsWith(installError(QString::fromUtf8("папка «data/sounds» — ссылка на другое место"))),
             qPrintable(lines.join('\n')));
    QCOMPARE(lines.last(), modUnchanged);
    QVERIFY(test.settlesTo(before));
    // Neither a new file nor a changed one may turn up behind the link.
    QCOMPARE(TestFiles::snapshot(elsewhere.path()), TestFiles::snapshotOf({{"theirs.txt", "the player's sound"}}));
}

void TestInstall::fileHeldOpenIsRolledBack()
{
#ifndef Q_OS_WIN
    // QSKIP returns from the test, so the rest is still compiled elsewhere but not run.
    QSKIP("only Windows keeps a file another program has open from being moved");
#endif
    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(downloaded(test, TestFiles::zipOf(newVersion(server->baseUrl()))));
    // The game reads its readme while running; it moves in after the two maps.
    FileHolder game;
    // By the time readme.txt refuses to move, the new level1.txt and intro.txt are already in
    // place. The install therefore has real moves to undo, which a file held at the very start
    // would not give.
    QVERIFY(game.hold(test.path("readme.txt")));
    const QStringList before = test.snapshot();
    QVERIFY(install(test));

    QCOMPARE(test.logLines().mid(test.logLines().size() - 2),
             QStringList({ExpectedText::fileHeld(QStringLiteral("readme.txt")), modUnchanged}));
    QVERIFY(test.settlesTo(before));

    // Once the game is closed, Install again goes through.
    QVERIFY(game.release());
    // Works without another download: the failed try left the package in the folder and Install
    // enabled.
    QVERIFY(install(test));
    QCOMPARE(test.logLines().last(), ExpectedText::installedVersion("4"));
}

void TestInstall::replacesTheRunningProgram()
{
    // The player's updater lives in the mod folder, and a release brings a new build of it: on Windows
    // with a DLL it has loaded, since the program's own folder is searched first. The copies carry
    // a mark after the image, which leaves them runnable.
#ifdef Q_OS_WIN
    const QString program = "updater.exe";
    const QStringList loaded = {program, QStringLiteral("Qt%1Core.dll").arg(QT_VERSION_MAJOR)};
    const QString binaries = QLibraryInfo::path(QLibraryInfo::BinariesPath);
#else
    const QString program = "updater";
    const QStringList loaded = {program};
    const QString binaries;
#endif
    // Appends the mark to the real file's bytes. Reading the end of a file later tells which build
    // lies there, while both builds do the same.
    auto build = [&](const QString &name, const QByteArray &mark) {
        const QString original = name == program ? WindowProbe::program() : QDir(binaries).filePath(name);
        return TestFiles::read(original) + mark;
    };
    QTemporaryDir site;
    // Hides the member of the same name for the rest of this test. It serves files from the site
    // folder, so the offer and the package are written there instead of being set as bodies.
    StaticServer server(site.path());
    QVERIFY(server.start());
    TestWindow test(TestWindow::settingsIni("Demo", "3", server.baseUrl()));
    QVERIFY(test.isValid());
    Files installed = installedMod(server.baseUrl());
    Files release = newVersion(server.baseUrl());
    for (const QString &name : loaded) {
        installed.insert(name, build(name, "old build"));
        release.insert(name, build(name, "new build"));
    }
    QVERIFY(TestFiles::writeTree(test.path("."), installed));
    // A file just written has no execute permission on Unix, and the program could not be started
    // from the mod folder.
    QVERIFY(QFile::setPermissions(test.path(program), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray package = TestFiles::zipOf(release);
    QVERIFY(TestFiles::writeTree(site.path(), {{"update/3/version.ini", TestWindow::descriptorIni("4", "1 MB")},
                                               {"update/4/update.zip", package}}));

    // The copy in the mod folder updates the mod, and with it itself.
    test.closeWindow();
    // The window had to close first: a mod folder serves one updater at a time, and a second one
    // is told that it is taken.
    WindowProbe player(test.path("."), test.path(program));
    QVERIFY(player.update());
    // The log may be empty if the program never got going, and last() must not be called on an
    // empty list.
    QVERIFY2(!player.logLines().isEmpty() && player.logLines().last() == ExpectedText::installedVersion("4"),
             qPrintable(player.logLines().join('\n')));
    for (const QString &name : loaded)
        QVERIFY2(test.readFile(name).endsWith("new build"), qPrintable(name));
#ifdef Q_OS_WIN
    // The running files were renamed aside; Windows keeps them from being deleted while in use.
    for (const QString &name : loaded)
        QVERIFY2(test.readFile(UpdateFiles::backup + '/' + name).endsWith("old build"), qPrintable(name));
#endif

    // The next start clears them away.
    test.reopenWindow();
    // By now the old program has ended, so its renamed files can be deleted. The window does it in
    // the background, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(!test.exists(UpdateFiles::backup), 5000);
    QCOMPARE(test.readFile("readme.txt"), QByteArray("version 4"));
}

void TestInstall::noRoomOnDisk()
{
    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    if (!test.useSmallDisk(40))
        QSKIP(qPrintable(SmallDisk::whyNotMounted() + QStringLiteral("; the check for free space is not tested")));
    // The window was started before the mount; start it again on the small file system.
    QVERIFY(test.writeFile("settings.ini", TestWindow::settingsIni("Demo", "3", server->baseUrl())));
    // settings.ini has to be on the small disk before this, as the window reads the mod's version
    // and address from it when it starts.
    test.reopenWindow();

    // 24 MiB of zeros: a tiny download, with room to spare on the disk, that would not fit unpacked.
    QVERIFY(downloaded(test, TestFiles::zipOf({{"settings.ini", "[%General]\nVersion=4\n"},
                                               {"data/zeros.bin", QByteArray(24 * 1024 * 1024, '\0')}})));
    const QStringList before = test.snapshot();
    QVERIFY(install(test));
    const QStringList lines = test.logLines();
    // The refusal is the first line of the log, with no archiver output before it: the space is
    // checked before unpacking begins.
    QVERIFY2(lines.first().startsWith(installError(QString::fromUtf8("недостаточно места на диске: нужно "))),
             qPrintable(lines.join('\n')));
    QCOMPARE(lines.last(), modUnchanged);
    // Compared at once, with no time given for tidying, since a refusal this early must leave
    // nothing to tidy.
    QCOMPARE(test.snapshot(), before);
}

void TestInstall::oddArchivers_data()
{
    QTest::addColumn<QByteArrayList>("actions");
    QTest::addColumn<QString>("expectedLog");
    QTest::addColumn<QStringList>("expectedEntries");

    // What the archiver printed, then the install's failure.
    const auto failed = [](const QString &output, const QString &reason) {
        // The whole log of a failed run: the archiver's output, the reason, and the line saying
        // that the mod is unchanged.
        return QStringList({output, installError(reason), modUnchanged}).join('\n');
    };
    const QString installed = ExpectedText::installedVersion("4");
    // The %1 stands for the mod folder and is filled in by the test. The "--" ends 7-Zip's
    // switches, so the package's path can't be taken for one, and -aoa overwrites without asking.
    QTest::newRow("arguments in order") << QByteArrayList{StandIn::unpacksSettings("4"), StandIn::printsArguments()}
                                        << "x -aoa -sccUTF-8 -o%1/update.staging -- %1/update.zip\n" + installed
                                        << installedEntries;
    // The length is given because the constructor would otherwise stop at the NUL: 6 + 1 + 5 = 12
    // bytes. The log must show just "before".
    QTest::newRow("output ends at NUL") << QByteArrayList{StandIn::unpacksSettings("4"),
                                                          StandIn::prints(QByteArray("before\0after", 12))}
                                        << "before\n" + installed << installedEntries;
    // Standard output comes first in the log, then the error stream, then the install's own
    // reason.
    QTest::newRow("non-zero exit shows stderr")
        << QByteArrayList{StandIn::prints("out"), StandIn::printsError("err"), StandIn::exits(2)}
        << failed("out\nerr", ExpectedText::archiverExited(2)) << waitingEntries;
    // Leaves a half-written file behind; the expected entries have no staging folder, so it must
    // be cleared although the archiver died.
    QTest::newRow("killed mid-run") << QByteArrayList{StandIn::writes("data/a.txt", "half\n"),
                                                      StandIn::prints("started"), StandIn::crashes()}
                                    << failed("started", ExpectedText::archiverCrashed) << waitingEntries;
    // A prompt must meet the end of input, not wait for an answer forever.
    QTest::newRow("prompt gets no input")
        << QByteArrayList{StandIn::prompts(), StandIn::prints("no input"), StandIn::exits(3)}
        << failed("no input", ExpectedText::archiverExited(3)) << waitingEntries;
}

void TestInstall::oddArchivers()
{
    QFETCH(QByteArrayList, actions);
    QFETCH(QString, expectedLog);
    QFETCH(QStringList, expectedEntries);

    ArchiverPath path;
    QVERIFY(path.useStandIn(actions));
    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(downloaded(test, "package"));
    QVERIFY(install(test));

    // The whole text is compared, so an extra or reordered line fails. The mod folder is the
    // current one here, which gives the paths the archiver was called with.
    QCOMPARE(test.log()->toPlainText(), expectedLog.replace(QStringLiteral("%1"), QDir::currentPath()));
    QTRY_COMPARE_WITH_TIMEOUT(test.entries(), expectedEntries, 5000);
}

void TestInstall::windowStaysResponsive()
{
    ArchiverPath path;
    QVERIFY(path.useStandIn({StandIn::unpacksSettings("4"), StandIn::sleeps(1000), StandIn::prints("done")}));
    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(downloaded(test, "package"));

    // The press returns at once; the result arrives later through the event loop.
    test.button("btnInstall")->click();
    // Read right after the click returns, with no events handled in between, so it holds what the
    // press itself has shown.
    const QStringList linesBefore = test.logLines();
    // Nothing shows meanwhile: long enough for the stand-in's listing run to end, well short of its 1 s extraction.
    QTest::qWait(300);
    QCOMPARE(test.logLines(), linesBefore);
    for (const char *button : {"btnInstall", "btnSearch", "btnDownload"})
        QVERIFY2(!test.button(button)->isEnabled(), button);
    // Both lines arrive together at the end: the archiver's output is shown when it has finished,
    // not while it runs.
    QTRY_COMPARE_WITH_TIMEOUT(test.log()->toPlainText(), "done\n" + ExpectedText::installedVersion("4"), 10000);
    QVERIFY(test.button("btnSearch")->isEnabled());
}

void TestInstall::closingWindowStopsArchiver()
{
    ArchiverPath path;
    QVERIFY(path.useStandIn(
        {StandIn::writes("data/a.txt", "half\n"), StandIn::writesPid("archiver.pid"), StandIn::hangs()}));
    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(downloaded(test, "package"));
    const QStringList before = test.snapshot();
    test.button("btnInstall")->click();
    // The line feed ends the number; waiting for it keeps a partly written pid from being read.
    QTRY_VERIFY_WITH_TIMEOUT(test.readFile("archiver.pid").endsWith('\n'), 5000);
    const qint64 pid = test.readFile("archiver.pid").trimmed().toLongLong();
    QVERIFY(pid > 0);
    // The watch has to start while the process lives. A bare pid looked up later could belong to
    // another process by then.
    const ProcessWatch archiver(pid);
    QVERIFY(archiver.isWatching());
    QVERIFY(!archiver.hasEnded());
    // The snapshot was taken before this file appeared, so it has to go for the folder to match
    // again.
    QVERIFY(QFile::remove(test.path("archiver.pid")));

    test.closeWindow();
    // Asked without a wait: closing the window must not return while the archiver is still
    // running.
    QVERIFY(archiver.hasEnded());
    // The program ends without waiting for what the archiver unpacked: the next start removes it.
    test.reopenWindow();
    QVERIFY(test.settlesTo(before));
}

void TestInstall::killedUpdaterLeavesNoArchiverAtWork()
{
#ifdef Q_OS_WIN
    QSKIP("There the job ends the archiver and every program it started with the updater.");
#else
    // Killed while its archiver unpacks, by Task Manager or SIGKILL: the archiver must end with it,
    // and until whatever it started has ended too, the next window must not take the folder and
    // tidy away what is still being written.
    QTemporaryDir pids;
    // The pid files lie outside the mod folder, so they don't mix with what the updater finds or
    // tidies there.
    QVERIFY(pids.isValid());
    const QString archiverPid = pids.filePath("archiver.pid");
    const QString lingeringPid = pids.filePath("lingering.pid");
    ArchiverPath path;
    // Both processes last 60 s, longer than the waits before they are checked, so neither ends on
    // its own first. The lingering one is started before the archiver's pid is written, so the
    // wait for that pid covers both.
    QVERIFY(path.useStandIn(
        {StandIn::leavesRunning(lingeringPid, 60000), StandIn::writesPid(archiverPid), StandIn::sleeps(60000)}));
    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    // Set up by hand and not with downloaded(), because the separate updater process does the
    // search and the download itself.
    QVERIFY(TestFiles::writeTree(test.path("."), installedMod(server->baseUrl())));
    server->setBody("/update/3/version.ini", TestWindow::descriptorIni("4", "1 MB"));
    server->setBody("/update/4/update.zip", TestFiles::zipOf(newVersion(server->baseUrl())));
    test.closeWindow();

    WindowProbe killed(test.path("."));
    QVERIFY(killed.startUpdate());
    // The time covers the program's start, the search, the download and the start of the
    // unpacking.
    QTRY_VERIFY_WITH_TIMEOUT(TestFiles::read(archiverPid).endsWith('\n'), 20000);
    const ProcessWatch archiver(TestFiles::read(archiverPid).trimmed().toLongLong());
    const qint64 lingering = TestFiles::read(lingeringPid).trimmed().toLongLong();
    const ProcessWatch lingers(lingering);
    // Both must be under watch before the kill, or an end that came too early could pass for the
    // one tested.
    QVERIFY(archiver.isWatching());
    QVERIFY(lingers.isWatching());
    QVERIFY(killed.kill());
    QTRY_VERIFY_WITH_TIMEOUT(archiver.hasEnded(), 10000);

    test.reopenWindow();
    // The archiver is gone but the process it started still counts as work in the folder: the
    // window says the folder is taken and keeps Search disabled.
    QCOMPARE(test.logLines(), ExpectedText::startLines("Demo", "3") << ExpectedText::folderTaken);
    QVERIFY(!test.button("btnSearch")->isEnabled());
    test.closeWindow();

    // Zero means that the signal was sent, so the process was still alive while the window refused
    // the folder.
    QCOMPARE(::kill(pid_t(lingering), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(lingers.hasEnded(), 10000);
    test.reopenWindow();
    // Just the usual start lines: the install was killed while unpacking, before any of the mod's
    // files moved, so there is no interrupted install to report.
    QCOMPARE(test.logLines(), ExpectedText::startLines("Demo", "3"));
    QVERIFY(test.button("btnSearch")->isEnabled());
#endif
}

void TestInstall::archiverAbsent()
{
    ArchiverPath path;
    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(downloaded(test, "package"));
    path.hideArchiver();
    QProcess probe;
    // Starts the same program the updater would, after it was hidden, to learn the system's own
    // error text. The log must repeat that text word for word as its second line.
    probe.start(archiverExecutable(), QStringList());
    QVERIFY(!probe.waitForStarted(5000));

    QVERIFY(install(test));
#ifdef Q_OS_WIN
    // Windows finds a program beside the one that starts it first: the player is told to put it there.
    const char *missing = "не найден архиватор 7za.exe; положите 7za.exe из пакета 7-Zip Extra (www.7-zip.org) "
                          "рядом с программой обновления.";
#else
    const char *missing = "не найден архиватор 7za; установите 7-Zip (в Debian и Ubuntu: пакет p7zip-full).";
#endif
    QCOMPARE(test.logLines(),
             QStringList({installError(QString::fromUtf8(missing)), probe.errorString(), modUnchanged}));
    // No staging folder is left, and the package waits for another try once the archiver is there.
    QCOMPARE(test.entries(), waitingEntries);
}

void TestInstall::noInstallDuringDownload()
{
    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(downloaded(test, TestFiles::zipOf(newVersion(server->baseUrl()))));
    // Pressed again, Download fetches nothing: the offered package is in.
    test.button("btnDownload")->click();
    QTRY_COMPARE(test.logLines().last(), ExpectedText::packageAlreadyDownloaded);
    QVERIFY(test.button("btnInstall")->isEnabled());
    // Counts what the server was asked for, so a second download would show even if it brought the
    // same file.
    QCOMPARE(server->requestedPaths().count("/update/4/update.zip"), 1);

    // A newer offer: the package on disk is not the one to install, nor while the next one downloads.
    server->setBody("/update/3/version.ini", TestWindow::descriptorIni("5", "1 MB"));
    HttpServer::Response slow;
    slow.body = TestFiles::zipOf(newVersion(server->baseUrl()));
    // Holds the answer back long enough to look at the buttons while the download is under way.
    slow.pauseMs = 500;
    server->setResponse("/update/5/update.zip", slow);
    QVERIFY(test.searchUntilOffered());
    QVERIFY(!test.button("btnInstall")->isEnabled());
    test.button("btnDownload")->click();
    QVERIFY(!test.button("btnInstall")->isEnabled());
    // Waiting for the request to arrive makes sure the next check falls within the download and
    // not before it.
    QTRY_COMPARE_WITH_TIMEOUT(server->requestedPaths().count("/update/5/update.zip"), 1, 5000);
    QVERIFY(!test.button("btnInstall")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 5000);
    QCOMPARE(test.readFile("update.zip"), slow.body);
}

void TestInstall::recoversInterruptedInstallOnStart_data()
{
    QTest::addColumn<QStringList>("moves");
    QTest::addColumn<QString>("expectedLine");
    QTest::addColumn<QString>("expectedVersion");

    // An "aside" move takes the mod's old file away and an "in" move puts the new one in its
    // place. Two files are replaced here but intro.txt and settings.ini are not, so the start must
    // go back to version 3.
    QTest::newRow("killed half-way") << QStringList{"aside:data/maps/level1.txt", "in:data/maps/level1.txt",
                                                    "aside:readme.txt", "in:readme.txt"}
                                     << ExpectedText::interruptedRolledBack << "3";
    // All four files are in, settings.ini last, and what remained was tidying up. The start must
    // therefore keep version 4. There is no "aside" for intro.txt because version 3 has no such
    // file.
    QTest::newRow("killed after the last move") << QStringList{"aside:data/maps/level1.txt",
                                                               "in:data/maps/level1.txt",
                                                               "in:data/sounds/intro.txt",
                                                               "aside:readme.txt",
                                                               "in:readme.txt",
                                                               "aside:settings.ini",
                                                               "in:settings.ini"}
                                                << ExpectedText::interruptedCompleted << "4";
}

void TestInstall::recoversInterruptedInstallOnStart()
{
    QFETCH(QStringList, moves);
    QFETCH(QString, expectedLine);
    QFETCH(QString, expectedVersion);

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), installedMod(server->baseUrl())));
    QVERIFY(test.writeFile("update.zip", "the package"));
    QVERIFY(test.writeFile("version.ini", TestWindow::descriptorIni("4", "1 MB")));
    // Includes the package and its descriptor: after a rollback both must still be there for
    // another try.
    const QStringList before = test.snapshot();
    // The folder is changed behind the window's back next, so no updater may be running in it.
    test.closeWindow();
    QString error;
    QVERIFY2(leaveInterruptedInstall(test.path("."), newVersion(server->baseUrl()), moves, &error), qPrintable(error));

    test.reopenWindow();
    // The recovery has to come before the settings are read: its line stands first, and the start
    // lines then name the version that the recovery settled on.
    QCOMPARE(test.logLines(), QStringList(expectedLine) + ExpectedText::startLines("Demo", expectedVersion));
    // The staging and backup folders go in the background.
    if (expectedVersion == "3")
        QVERIFY(test.settlesTo(before));
    else
        QTRY_COMPARE_WITH_TIMEOUT(test.entries(), installedEntries, 5000);
    // Checked for both outcomes, since this file decides which version the next search asks about.
    QCOMPARE(test.readFile("settings.ini"), TestWindow::settingsIni("Demo", expectedVersion, server->baseUrl()));
}

UPDATER_TEST_MAIN(TestInstall)
#include "tst_install.moc"
