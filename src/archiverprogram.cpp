/*
 * Names the 7za archiver for the platform and finds which copy to run.
 */
#include "archiverprogram.h"

#include <QCoreApplication>
#include <QStandardPaths>

QString archiverProgram()
{
#ifdef Q_OS_WIN
    return QStringLiteral("7za.exe");
#else
    return QStringLiteral("7za");
#endif
}

QString archiverExecutable()
{
    const QString name = archiverProgram();
    // With a folder list given, PATH is not searched, so a copy beside the program wins.
    QString found = QStandardPaths::findExecutable(name, {QCoreApplication::applicationDirPath()});
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? name : found;
}
