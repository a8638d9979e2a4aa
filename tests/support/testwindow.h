#ifndef TESTWINDOW_H
#define TESTWINDOW_H

#include <QByteArray>
#include <QMetaType>
#include <QScopedPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QPushButton;
class QTextEdit;
class SmallDisk;
class Updater;

// An Updater window started in a fresh temporary working folder, the way a
// user starts it from the mod's folder; the previous folder is restored after.
// The helpers that can fail return false; the test checks them, and isValid()
// right after construction, so a broken fixture fails the test instead of letting it run on.
class TestWindow
{
public:
    // settings.ini is written first unless settingsIni is null.
    explicit TestWindow(const QByteArray &settingsIni);
    ~TestWindow();

    // How long a test lets the event loop run to prove that nothing more follows an
    // outcome: queued signals, zero timers and replies already sent arrive well within it.
    static constexpr int quietMs = 100;
    // How long the tidying in the background may take: settlesTo().
    static constexpr int settleMs = 5000;

    static QByteArray settingsIni(const QString &modName, const QString &version, const QString &url);
    static QByteArray descriptorIni(const QString &newVersion, const QString &size,
                                    const QByteArray &sha256 = QByteArray());

    // The folder was made, settings.ini written and the window, with its log, started in it.
    bool isValid() const { return valid; }
    Updater &window() { return *updater; }
    // Closes and destroys the window, as the user closing it ends the program.
    void closeWindow();
    // Starts the program again in the same folder.
    void reopenWindow();
    // Closes the window and mounts a disk of this size over the folder, empty, until the
    // fixture ends; reopenWindow() opens the window on it. False when mounting is not
    // possible here (it needs root, and Linux): the test then skips.
    [[nodiscard]] bool useSmallDisk(int mebibytes);
    // Makes that disk read-only, keeping what was written to it.
    [[nodiscard]] bool makeDiskReadOnly();
    QPushButton *button(const char *objectName) const;
    // Lets the event loop run until the condition holds, for timeoutMs at most. On time-out
    // it says what it waited for, with the log, since the test fails at the call site.
    [[nodiscard]] bool waitUntil(const std::function<bool()> &condition, int timeoutMs, const char *what) const;
    // Runs Search and waits until it offers an update, as a user would before downloading.
    [[nodiscard]] bool searchUntilOffered();
    QTextEdit *log() const;
    QStringList logLines() const;
    // Every text the log showed, once per change, since the window first opened:
    // lines that were shown and then replaced stay visible here.
    QStringList logHistory() const { return history; }
    // The last line of each of those texts: where the download's progress line shows, under what came before.
    QStringList lastLineHistory() const;

    QString path(const QString &fileName) const { return folder.filePath(fileName); }
    [[nodiscard]] bool writeFile(const QString &fileName, const QByteArray &content) const;
    QByteArray readFile(const QString &fileName) const;
    bool exists(const QString &fileName) const;
    // Names of everything in the folder, for proving that no stray file was left.
    // The lock an open window holds is the program's, not the mod's, and left out;
    // once the window is closed, a lock left behind shows.
    QStringList entries() const;
    // Everything below the folder with the content's digest, for proving it unchanged;
    // without the open window's lock, as entries().
    QStringList snapshot() const;
    // Whether the folder comes to equal expected (a snapshot(), without the top-level files named in
    // ignored) once the window's tidying in the background ends: TestFiles::settlesTo.
    bool settlesTo(const QStringList &expected, const QStringList &ignored = QStringList()) const;

private:
    void openWindow();

    QTemporaryDir folder;
    std::unique_ptr<SmallDisk> disk; // unmounted before the folder goes, after the window
    QString previousFolder;
    QScopedPointer<Updater> updater;
    QStringList history;
    bool valid = false;
};

// A step a data row asks of the test's window, such as putting something in the
// way; false when it cannot be done.
using WindowStep = std::function<bool(TestWindow &)>;
Q_DECLARE_METATYPE(WindowStep)

#endif // TESTWINDOW_H
