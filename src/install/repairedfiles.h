#ifndef REPAIREDFILES_H
#define REPAIREDFILES_H

#include "filemanifest.h"

#include <QString>
#include <QVector>

// What a repair download left in a folder, read again just before the switch: it must hold exactly the
// expected files of the current list, each with its listed size and SHA-256. A list the author replaced
// since, or a file written meanwhile, is caught here, before anything of it reaches the mod.
class RepairedFiles
{
public:
    struct Check
    {
        bool ok = false;
        QString path;                     // when not ok: a file that is missing, differs, or is none of those expected
        QVector<FileManifest::File> read; // when ok: the expected files with the size and SHA-256 read from them
    };

    static Check verify(const QString &folder, const QVector<FileManifest::File> &expected);
};

#endif // REPAIREDFILES_H
