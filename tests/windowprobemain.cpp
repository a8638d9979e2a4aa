// A second updater process for the tests: opens the real window offscreen in the
// current folder, as a player's second window would, and prints its log, then a
// line "enabled:" naming the enabled buttons. With --hold it then prints "ready"
// and keeps the window open, holding what it took, until it is killed.

#include "updater.h"

#include <QApplication>
#include <QPushButton>
#include <QTextEdit>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Updater window;
    QByteArray report = window.findChild<QTextEdit *>(QStringLiteral("textLog"))->toPlainText().toUtf8() + "\nenabled:";
    for (const char *name : {"btnSearch", "btnDownload", "btnInstall"}) {
        if (window.findChild<QPushButton *>(QString::fromLatin1(name))->isEnabled())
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
