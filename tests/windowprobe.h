#ifndef WINDOWPROBE_H
#define WINDOWPROBE_H

#include <QProcess>
#include <QString>
#include <QStringList>

// Runs the window probe (windowprobemain.cpp), another updater process, in a mod folder.
class WindowProbe
{
public:
    explicit WindowProbe(const QString &folder);
    // Kills a holding probe, as a crash would end it.
    ~WindowProbe();

    // Opens the window, reads what it showed, and lets it end.
    [[nodiscard]] bool run();
    // Opens the window and leaves it open, holding what it took, until kill().
    [[nodiscard]] bool hold();
    // Ends it at once, without its destructors: what it held is left behind.
    [[nodiscard]] bool kill();

    // Its log, line by line, and the buttons it had enabled.
    QStringList logLines() const { return lines; }
    QStringList enabledButtons() const { return enabled; }

private:
    bool start(const QStringList &arguments);
    bool readReport(const QByteArray &report);

    QProcess process;
    QStringList lines;
    QStringList enabled;
};

#endif // WINDOWPROBE_H
