#include "archiverprogram.h"

QString archiverProgram()
{
#ifdef Q_OS_WIN
    return QStringLiteral("7za.exe");
#else
    return QStringLiteral("7za");
#endif
}
