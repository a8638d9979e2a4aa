#ifndef REPAIRFOLDER_H
#define REPAIRFOLDER_H

#include "filemanifest.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// Keeps the repair folder (UpdateFiles::repair) to the installed version and list of files it was
// fetched for, which a stamp in it names: files fetched for another version, or for a list the author
// has since replaced, are never added to nor switched in. None of these may run while a repair
// download writes there.
class RepairFolder
{
public:
    // At start: a folder fetched for another version than the installed one goes.
    static void discardUnlessFor(const QString &modFolder, const QString &version);
    // At a check that found files damaged: a folder stamped for another version or list goes, and of
    // one stamped for these, every file that is not one of files.
    static void keepOnly(const QString &modFolder, const QString &version, const QByteArray &filesSha256,
                         const QVector<FileManifest::File> &files);
    // Before a repair download of files: the folder is kept as keepOnly() leaves it when stamped for
    // these, else made afresh with their stamp. False, with the system's reason in *error, when the
    // stamp cannot be written.
    static bool prepare(const QString &modFolder, const QString &version, const QByteArray &filesSha256,
                        const QVector<FileManifest::File> &files, QString *error);
    static void discard(const QString &modFolder);
};

#endif // REPAIRFOLDER_H
