#ifndef TESTWINDOW_H
#define TESTWINDOW_H

#include <QByteArray>
#include <QScopedPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QPushButton;
class QTextEdit;
class Updater;

// An Updater window started in a fresh temporary working folder, the way a
// user starts it from the mod's folder; the previous folder is restored after.
class TestWindow
{
public:
    // settings.ini is written first unless settingsIni is null.
    explicit TestWindow(const QByteArray &settingsIni);
    ~TestWindow();

    static QByteArray settingsIni(const QString &modName, const QString &version, const QString &url);
    static QByteArray descriptorIni(const QString &newVersion, const QString &size,
                                    const QByteArray &sha256 = QByteArray());

    Updater &window() { return *updater; }
    // Closes and destroys the window, as the user closing it ends the program.
    void closeWindow();
    // Starts the program again in the same folder.
    void reopenWindow();
    QPushButton *button(const char *objectName) const;
    // Runs Search and waits until it offers an update, as a user would before downloading.
    void searchUntilOffered();
    QTextEdit *log() const;
    QStringList logLines() const;

    QString path(const QString &fileName) const { return folder.filePath(fileName); }
    void writeFile(const QString &fileName, const QByteArray &content) const;
    QByteArray readFile(const QString &fileName) const;
    bool exists(const QString &fileName) const;
    // Names of everything in the folder, for proving that no stray file was left.
    QStringList entries() const;
    // Everything below the folder with the content's digest, for proving it unchanged.
    QStringList snapshot() const;

private:
    QTemporaryDir folder;
    QString previousFolder;
    QScopedPointer<Updater> updater;
};

#endif // TESTWINDOW_H
