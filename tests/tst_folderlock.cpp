#include "testmain.h"
#include "expectedtexts.h"
#include "interruptedinstall.h"
#include "smalldisk.h"
#include "testfiles.h"
#include "testwindow.h"
#include "windowprobe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>

namespace {

using Files = QMap<QString, QByteArray>;

const QByteArray installedSettings = TestWindow::settingsIni("Demo", "3", "http://127.0.0.1:1");

// Version 3 as installed, and the files of version 4 an install switches in.
const Files installedMod = {
    {"settings.ini", installedSettings}, {"readme.txt", "version 3"}, {"data/maps/level1.txt", "the old map"}};
const Files newVersion = {{"settings.ini", TestWindow::settingsIni("Demo", "4", "http://127.0.0.1:1")},
                          {"readme.txt", "version 4"},
                          {"data/maps/level1.txt", "a new map"}};

// Leaves the folder as the window holding it would be part-way through switching version 4 in:
// its journal live, readme.txt already swapped.
bool leaveSwitchUnderWay(const TestWindow &test)
{
    // The holder's own start-up tidying, which runs in the background, is long over by then.
    QTest::qWait(TestWindow::quietMs);
    QString error;
    if (leaveInterruptedInstall(test.path("."), newVersion, {"aside:readme.txt", "in:readme.txt"}, &error))
        return true;
    qWarning("cannot leave a switch under way: %s", qPrintable(error));
    return false;
}

QStringList enabledButtons(const TestWindow &test)
{
    QStringList enabled;
    for (const char *name : {"btnSearch", "btnDownload", "btnInstall"}) {
        if (test.button(name)->isEnabled())
            enabled << QString::fromLatin1(name);
    }
    return enabled;
}

} // namespace

// One updater per mod folder: a second window, in another process, keeps away from it.
class TestFolderLock : public QObject
{
    Q_OBJECT

private slots:
    void secondWindowLeavesSwitchUnderWay();
    void heldFolderIsLeftAloneUntilHolderDies();
    void lockLivesWithWindow();
    void outsideModFolderLeavesNothing();
    void unwritableFolder();
    void readOnlyStaleLockIsTakenOver();
    void irremovableLockNamesFileToDelete();
};

void TestFolderLock::secondWindowLeavesSwitchUnderWay()
{
    TestWindow test(installedSettings);
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), installedMod));
    const QStringList oldTree = test.snapshot();
    QVERIFY(leaveSwitchUnderWay(test));
    const QStringList midSwitch = test.snapshot();

    WindowProbe second(test.path("."));
    QVERIFY(second.run());
    QCOMPARE(second.logLines(), ExpectedText::startLines("Demo", "3") << ExpectedText::folderTaken);
    QCOMPARE(second.enabledButtons(), QStringList());
    // Neither rolled back nor tidied up: the first window's switch is as it left it.
    QCOMPARE(test.snapshot(), midSwitch);

    // Whatever ends the first window's switch leaves one version whole; here its next start undoes it.
    test.closeWindow();
    test.reopenWindow();
    QCOMPARE(test.logLines(), QStringList(ExpectedText::interruptedRolledBack) + ExpectedText::startLines("Demo", "3"));
    QVERIFY(test.settlesTo(oldTree));
}

void TestFolderLock::heldFolderIsLeftAloneUntilHolderDies()
{
    TestWindow test(installedSettings);
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), installedMod));
    const QStringList oldTree = test.snapshot();
    test.closeWindow();
    WindowProbe first(test.path("."));
    QVERIFY(first.hold());
    QCOMPARE(first.logLines(), ExpectedText::startLines("Demo", "3"));
    // What the first window is using: its switch under way, a descriptor it is saving.
    QVERIFY(leaveSwitchUnderWay(test));
    QVERIFY(test.writeFile("update.work/version.ini.Ab12Cd", "half a descriptor"));
    const QStringList inUse = test.snapshot();

    test.reopenWindow();
    QCOMPARE(test.logLines(), ExpectedText::startLines("Demo", "3") << ExpectedText::folderTaken);
    QCOMPARE(enabledButtons(test), QStringList());
    test.closeWindow();
    // Closing, the second window leaves everything, the first one's lock included.
    QCOMPARE(test.snapshot(), inUse);

    // Killed, the first one leaves its lock behind; the next window takes it over and recovers.
    QVERIFY(first.kill());
    QVERIFY(test.exists("update.lock"));
    test.reopenWindow();
    QCOMPARE(test.logLines(), QStringList(ExpectedText::interruptedRolledBack) + ExpectedText::startLines("Demo", "3"));
    QCOMPARE(enabledButtons(test), QStringList("btnSearch"));
    QVERIFY(test.settlesTo(oldTree));
}

void TestFolderLock::lockLivesWithWindow()
{
    TestWindow test(installedSettings);
    QVERIFY(test.isValid());
    QVERIFY(test.exists("update.lock"));
    test.closeWindow();
    QCOMPARE(test.entries(), QStringList("settings.ini"));
}

void TestFolderLock::outsideModFolderLeavesNothing()
{
    // Started from a folder that holds something, yet no settings.ini: the player's Downloads, say.
    TestWindow test{QByteArray()};
    QVERIFY(test.isValid());
    QVERIFY(test.writeFile("photo.jpg", "a photo"));
    test.reopenWindow();
    QCOMPARE(test.logLines(), ExpectedText::startLines("", "") << ExpectedText::settingsMissing);
    QVERIFY(!test.exists("update.lock"));
    QCOMPARE(enabledButtons(test), QStringList("btnSearch"));

    // Search says the same again and nothing else: no address to add to a file that is not there.
    test.button("btnSearch")->click();
    QTest::qWait(TestWindow::quietMs);
    QCOMPARE(test.logLines(), ExpectedText::startLines("", "")
                                  << ExpectedText::settingsMissing << ExpectedText::settingsMissing);
    QCOMPARE(enabledButtons(test), QStringList("btnSearch"));
    test.closeWindow();
    QCOMPARE(test.entries(), QStringList("photo.jpg"));
}

void TestFolderLock::unwritableFolder()
{
    TestWindow test(installedSettings);
    QVERIFY(test.isValid());
    if (!test.useSmallDisk(1))
        QSKIP(qPrintable(SmallDisk::whyNotMounted()
                         + QStringLiteral("; a folder the updater cannot write to is not tested")));
    QVERIFY(test.writeFile("settings.ini", installedSettings));
    QVERIFY(test.makeDiskReadOnly());

    test.reopenWindow();
    QCOMPARE(test.logLines(), ExpectedText::startLines("Demo", "3") << ExpectedText::folderNotWritable);
    QCOMPARE(enabledButtons(test), QStringList());
}

void TestFolderLock::readOnlyStaleLockIsTakenOver()
{
    TestWindow test(installedSettings);
    QVERIFY(test.isValid());
    test.closeWindow();
    WindowProbe first(test.path("."));
    QVERIFY(first.hold());
    QVERIFY(first.kill());
    // Read-only: Windows refuses to delete such a file unless its attribute is cleared first.
    QVERIFY(QFile::setPermissions(test.path("update.lock"), QFileDevice::ReadOwner | QFileDevice::ReadGroup));

    test.reopenWindow();
    QVERIFY2(test.logLines() == ExpectedText::startLines("Demo", "3"), qPrintable(test.logLines().join('\n')));
    QCOMPARE(enabledButtons(test), QStringList("btnSearch"));
}

void TestFolderLock::irremovableLockNamesFileToDelete()
{
    // A lock no process holds that cannot be removed, whoever runs the test: removing a file
    // cannot take a folder, not even for root (on Windows a read-only file does this).
    TestWindow test(installedSettings);
    QVERIFY(test.isValid());
    test.closeWindow();
    QVERIFY(QDir().mkdir(test.path("update.lock")));
    QVERIFY(test.writeFile("update.lock/left.txt", "x"));
    const QStringList before = test.snapshot();

    test.reopenWindow();
    const QString lockPath = QDir::toNativeSeparators(QFileInfo(test.path("update.lock")).absoluteFilePath());
    QCOMPARE(test.logLines(), ExpectedText::startLines("Demo", "3") << ExpectedText::folderLockStuck(lockPath));
    QCOMPARE(enabledButtons(test), QStringList());
    test.closeWindow();
    QCOMPARE(test.snapshot(), before);
}

UPDATER_TEST_MAIN(TestFolderLock)
#include "tst_folderlock.moc"
