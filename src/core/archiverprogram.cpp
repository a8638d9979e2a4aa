#include "archiverprogram.h"

#include <QCoreApplication>
#include <QDir>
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
    QString found = QStandardPaths::findExecutable(name, {QCoreApplication::applicationDirPath()});
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name);
    // Never the bare name: Windows would look for it in the current folder too.
    return found.isEmpty() ? QDir(QCoreApplication::applicationDirPath()).filePath(name) : found;
}
