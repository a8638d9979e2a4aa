#ifndef INSTALLOUTCOME_H
#define INSTALLOUTCOME_H

#include "archivelisting.h"
#include "filemanifest.h"
#include "fileswitch.h"
#include "releasecheck.h"
#include "windowsnames.h"

#include <QMetaType>
#include <QString>

// How an install ended. Every kind but Installed leaves the mod folder as it
// was (unless switchResult.restored is false) and keeps the package for another try.
struct InstallOutcome
{
    enum class Kind {
        Installed,       // report: the archiver's output
        ArchiverMissing, // detail: the system's text
        ArchiverFailed,  // exitCode; report: the archiver's output and errors
        ArchiverCrashed, // report
        Refused,         // problem, path: the package holds something that must not be unpacked
        WindowsName,     // windowsName: the package holds a name Windows cannot unpack as it is
        NoSpace,         // needed, available: bytes
        SwitchFailed,    // switchResult
        PatchBroken,     // detail: why the patch's list of removed files cannot be used
        BaseDiffers,     // path: an installed file a patch's delta needs is not that of the version it is for
        DeltaBroken,     // path, detail: the file a patch's delta should make cannot be made
        WouldBreakMod,   // release: what the package lacks to be the offered version of the mod
        RepairMismatch,  // path: a repair's file is not the current list's; the repair's files are gone
    };

    Kind kind = Kind::Installed;
    QString report;
    QString detail;
    int exitCode = 0;
    ArchiveListing::Problem problem = ArchiveListing::Problem::None;
    QString path;
    WindowsNames::Finding windowsName;
    qint64 needed = 0;
    qint64 available = 0;
    ReleaseCheck::Finding release;
    FileSwitch::Result switchResult;      // also on success: kept lists the files a player changed
    QVector<FileManifest::File> repaired; // a repair's files switched in, with the SHA-256 read from them
    QStringList besidePlayerFiles;        // the player's files kept, the release's copy of each beside it as NAME.new
};

Q_DECLARE_METATYPE(InstallOutcome)

#endif // INSTALLOUTCOME_H
