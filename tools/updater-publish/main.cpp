// updater-publish: puts a new version of the mod on an update site, and makes the key that signs it.

#include "childprocesses.h"
#include "toolcommands.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    ChildProcesses::endWithThisProcess();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("updater-publish"));
    return ToolCommands::run(app);
}
