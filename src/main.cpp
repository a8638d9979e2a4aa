#include "childprocesses.h"
#include "processend.h"
#include "uilanguage.h"
#include "updater.h"

#include <QApplication>
#include <QDir>

int main(int argc, char *argv[])
{
    ChildProcesses::endWithThisProcess();
    int exitCode = 0;
    {
        QApplication app(argc, argv);
        const UiLanguage language;
        Updater window(QDir::currentPath());
        window.setWindowTitle(Updater::titleFor(window.getModName()));
        window.show();
        exitCode = app.exec();
    }
    // The window, its flow and the application are gone: nothing of the updater's is left to close.
    return ProcessEnd::finish(exitCode);
}
