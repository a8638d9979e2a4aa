#ifndef WINDOWPROBE_H
#define WINDOWPROBE_H

#include <QProcess>
#include <QString>
#include <QStringList>

// Runs the window probe (windowprobemain.cpp), another updater process, in a mod folder.
class WindowProbe
{
public:
    // program: a copy of the probe to run instead (one placed in the mod folder, say).
    explicit WindowProbe(const QString &folder, const QString &program = QString());
    // Kills a holding probe, as a crash would end it.
    ~WindowProbe();

    // Opens the window, reads what it showed, and lets it end.
    [[nodiscard]] bool run();
    // Opens the window and updates the mod as a player would: Search, Download, Install.
    // The report follows the install's end.
    [[nodiscard]] bool update();
    // Starts it updating as update() does and returns at once, for a test that kills it midway.
    [[nodiscard]] bool startUpdate();
    // Opens the window and leaves it open, holding what it took, until kill().
    [[nodiscard]] bool hold();
    // Ends it at once, without its destructors: what it held is left behind.
    [[nodiscard]] bool kill();

    // Runs it with the system's language set to locale ("ru_RU.UTF-8", "C"), as a player's system
    // has it, whatever the language of the system running the tests; with languages, the languages
    // the player prefers, in order ("en_US:ru_RU").
    void setSystemLanguage(const QString &locale, const QString &languages = QString());

    // The probe program, for tests that copy it.
    static QString program();

    // Its log, line by line, the form's title and the four buttons' captions, and the buttons it had enabled.
    QStringList logLines() const { return lines; }
    QStringList captions() const { return shownCaptions; }
    QStringList enabledButtons() const { return enabled; }

private:
    bool runWith(const QStringList &arguments);
    bool start(const QStringList &arguments);
    bool readReport(const QByteArray &report);

    QProcess process;
    QStringList lines;
    QStringList shownCaptions;
    QStringList enabled;
};

#endif // WINDOWPROBE_H
