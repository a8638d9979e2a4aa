#include "childprocesses.h"
#include "uilanguage.h"
#include "updater.h"

#include <QApplication>
#include <QDir>

int main(int argc, char *argv[])
{
    ChildProcesses::endWithThisProcess();
    QApplication app(argc, argv);
    const UiLanguage language;
    Updater window(QDir::currentPath());
    window.setWindowTitle(Updater::titleFor(window.getModName()));
    window.show();
    return app.exec();
}
