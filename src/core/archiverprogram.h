#ifndef ARCHIVERPROGRAM_H
#define ARCHIVERPROGRAM_H

#include <QString>

// The 7-Zip console archiver's name: "7za.exe" on Windows, "7za" elsewhere
// (on Debian, from the p7zip-full package).
QString archiverProgram();

// The archiver to run: the one beside this program first, as Windows' own program
// search would, then the first on PATH. Never one in the current folder: that is the
// mod folder, which packages fill. When there is none, the path beside this program,
// where the player is told to put it, so that starting it fails as "not found".
QString archiverExecutable();

#endif // ARCHIVERPROGRAM_H
