/*
 * Runs one Updater in a temporary folder that is also the process's current folder, and lets a
 * test drive and inspect it. The constructor prepares the folder before openWindow(), which also
 * records the log's changes in history. Helpers that reach into the window, such as button(),
 * log() and waitUntil(), need it open; the file helpers work on the folder without it. Folder
 * listings and comparisons leave out the lock only while a window exists.
 */
#include "testwindow.h"

#include "smalldisk.h"
#include "testfiles.h"

#include "updatefiles.h"
#include "updater.h"
#include "updatesite.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

TestWindow::TestWindow(const QByteArray &settingsIni)
    : previousFolder(QDir::currentPath())
{
    // A null settingsIni skips the file, while an empty one that is not null still writes it.
    // Returning here leaves updater null and valid false.
    if (!folder.isValid() || (!settingsIni.isNull() && !writeFile(QStringLiteral("settings.ini"), settingsIni))
        || !QDir::setCurrent(folder.path()))
        return;
    openWindow();
    valid = log() != nullptr;
}

TestWindow::~TestWindow()
{
    // The window goes first, then the process leaves the folder, since Windows refuses to remove a
    // current folder.
    updater.reset();
    QDir::setCurrent(previousFolder);
}

void TestWindow::closeWindow()
{
    updater.reset();
}

void TestWindow::reopenWindow()
{
    // Entered anew, in case something was mounted over it meanwhile.
    QDir::setCurrent(folder.path());
    openWindow();
}

bool TestWindow::useSmallDisk(int mebibytes)
{
    closeWindow();
    // The mounted disk hides the settings.ini written earlier, so a test that needs one writes it
    // again before reopenWindow().
    disk = std::make_unique<SmallDisk>(folder.path(), mebibytes);
    return disk->isMounted();
}

bool TestWindow::makeDiskReadOnly()
{
    return disk && disk->makeReadOnly();
}

void TestWindow::openWindow()
{
    // The new Updater is constructed before reset() destroys an old one, so an earlier window is
    // to be closed first.
    updater.reset(new Updater(folder.path()));
    // With the log as context, the connection ends with its window; history lives on and spans
    // reopened windows.
    if (QTextEdit *shown = log())
        QObject::connect(shown, &QTextEdit::textChanged, shown, [this, shown] { history << shown->toPlainText(); });
}

QByteArray TestWindow::settingsIni(const QString &modName, const QString &version, const QString &url)
{
    // One arg() call fills all three places at once, so a modName of "A%2" stays as it is.
    return QStringLiteral("[%General]\nModName=%1\nVersion=%2\nURL=%3\n").arg(modName, version, url).toUtf8();
}

QByteArray TestWindow::descriptorIni(const QString &newVersion, const QString &size, const QByteArray &sha256)
{
    UpdateSite::Descriptor descriptor;
    descriptor.newVersion = newVersion;
    descriptor.size = size;
    descriptor.sha256 = sha256;
    return descriptor.toIni();
}

QPushButton *TestWindow::button(const char *objectName) const
{
    return updater->findChild<QPushButton *>(QString::fromLatin1(objectName));
}

bool TestWindow::waitUntil(const std::function<bool()> &condition, int timeoutMs, const char *what) const
{
    if (QTest::qWaitFor(condition, timeoutMs))
        return true;
    qWarning("waited %d ms in vain for: %s\n--- log ---\n%s", timeoutMs, what, qPrintable(log()->toPlainText()));
    return false;
}

bool TestWindow::searchUntilOffered()
{
    button("btnSearch")->click();
    return waitUntil([this] { return button("btnDownload")->isEnabled(); }, 5000, "an offer enabling Download");
}

QTextEdit *TestWindow::log() const
{
    return updater->findChild<QTextEdit *>(QStringLiteral("textLog"));
}

QStringList TestWindow::logLines() const
{
    const QString text = log()->toPlainText();
    // Splitting an empty text would give one empty line rather than none.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

bool TestWindow::writeFile(const QString &fileName, const QByteArray &content) const
{
    return TestFiles::write(path(fileName), content);
}

QByteArray TestWindow::readFile(const QString &fileName) const
{
    return TestFiles::read(path(fileName));
}

bool TestWindow::exists(const QString &fileName) const
{
    return QFile::exists(path(fileName));
}

bool TestWindow::settlesTo(const QStringList &expected, const QStringList &ignored) const
{
    return TestFiles::settlesTo(folder.path(), expected, settleMs,
                                updater ? ignored + QStringList(UpdateFiles::folderLock) : ignored);
}

QStringList TestWindow::snapshot() const
{
    const QStringList found = TestFiles::snapshot(folder.path());
    return updater ? TestFiles::withoutFiles(found, {UpdateFiles::folderLock}) : found;
}

QStringList TestWindow::lastLineHistory() const
{
    QStringList lines;
    // Section -1 counts from the end: "a\nb" gives "b", and a text ending in a line break gives an
    // empty string.
    for (const QString &text : history)
        lines << text.section(QLatin1Char('\n'), -1);
    return lines;
}

QStringList TestWindow::entries() const
{
    QStringList found =
        QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    if (updater)
        found.removeOne(UpdateFiles::folderLock);
    return found;
}
