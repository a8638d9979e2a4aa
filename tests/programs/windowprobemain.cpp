// A second updater process for the tests: opens the real window offscreen in the
// current folder, in the system's language as the program does, and prints its log,
// then a line "captions:" with the form's title and the four buttons' captions, each
// after a "|", then a line "enabled:" naming the enabled buttons. With --update it first updates the mod
// as a player would (Search, Download, Install), so a copy of it in the mod folder is
// a program that replaces itself. With --hold it then prints "ready" and keeps the
// window open, holding what it took, until it is killed.

#include "processend.h"
#include "uilanguage.h"
#include "updater.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>

#include <cstdio>

namespace {

const int stepTimeoutMs = 20000;

QPushButton *button(const Updater &window, const char *name)
{
    return window.findChild<QPushButton *>(QString::fromLatin1(name));
}

// Runs the window's events until the button is enabled; false after the time-out.
bool waitForEnabled(const Updater &window, const char *name)
{
    const QDeadlineTimer deadline(stepTimeoutMs);
    while (!button(window, name)->isEnabled()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

bool update(Updater &window)
{
    button(window, "btnSearch")->click();
    if (!waitForEnabled(window, "btnDownload"))
        return false;
    button(window, "btnDownload")->click();
    if (!waitForEnabled(window, "btnInstall"))
        return false;
    button(window, "btnInstall")->click();
    return waitForEnabled(window, "btnSearch");
}

// What the probe does with the window; main ends the process as the updater's does once it has gone.
int probe(QApplication &app)
{
    const UiLanguage language;
    Updater window(QDir::currentPath());
    if (app.arguments().contains(QStringLiteral("--update")) && !update(window))
        return 1;
    QByteArray report = window.findChild<QTextEdit *>(QStringLiteral("textLog"))->toPlainText().toUtf8()
                        + "\ncaptions:|" + window.windowTitle().toUtf8();
    for (const char *name : {"btnSearch", "btnDownload", "btnInstall", "btnAbout"})
        report += "|" + button(window, name)->text().toUtf8();
    report += "\nenabled:";
    for (const char *name : {"btnSearch", "btnDownload", "btnInstall"}) {
        if (button(window, name)->isEnabled())
            report += QByteArray(" ") + name;
    }
    std::fputs(report.constData(), stdout);
    std::fputs("\n", stdout);
    if (!app.arguments().contains(QStringLiteral("--hold")))
        return 0;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    int exitCode = 0;
    {
        QApplication app(argc, argv);
        exitCode = probe(app);
    }
    return ProcessEnd::finish(exitCode);
}
