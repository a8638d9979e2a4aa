#ifndef ARCHIVERPROGRAM_H
#define ARCHIVERPROGRAM_H

#include <QString>

// The 7-Zip console archiver, found through PATH: "7za.exe" on Windows,
// "7za" elsewhere (on Debian, from the p7zip-full package).
QString archiverProgram();

#endif // ARCHIVERPROGRAM_H
