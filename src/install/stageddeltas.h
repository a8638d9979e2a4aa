#ifndef STAGEDDELTAS_H
#define STAGEDDELTAS_H

#include "patchmanifest.h"

#include <QString>
#include <QVector>

// Makes the files a patch carries as deltas: each from the installed file of the version the patch
// is for, into the staging folder where the rest of the patch lies, so that the switch moves it in
// with them. Only a result with the size and content the manifest names is kept, and nothing is
// written past that size; when one is not made, the installed file is compared with that version's
// to tell an edited file from a broken delta.
// Blocking: runs off the window's thread.
class StagedDeltas
{
public:
    enum class Failure {
        None,
        BaseDiffers, // path: the installed file is not the one the patch was made from (edited, damaged, gone)
        Broken,      // path, detail: the delta cannot be read or applied, or makes something else
    };
    struct Result
    {
        Failure failure = Failure::None;
        QString path;
        QString detail;
        bool ok() const { return failure == Failure::None; }
    };

    // The patch's deltas go from staging in any case: they are not files of the mod.
    static Result apply(const QString &modFolder, const QVector<PatchManifest::Delta> &deltas);
};

#endif // STAGEDDELTAS_H
