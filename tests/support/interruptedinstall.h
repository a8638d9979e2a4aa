#ifndef INTERRUPTEDINSTALL_H
#define INTERRUPTEDINSTALL_H

#include "patchmanifest.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Leaves a mod folder as an install stopped part-way through its switch would:
// the new files staged, the journal on disk, and then these moves done, in order:
//   "aside:PATH"    the old file (replaced or removed), or a folder a file replaces, moved to the backup
//   "in:PATH"       the staged file moved into the mod
//   "restore:PATH"  the old file moved back from the backup (a rollback under way)
//   "drop:PATH"     a new file removed again (a rollback under way)
// A patch's removals go into the journal as its install would put them.
// Returns false, with the reason in *error, when the state cannot be made.
bool leaveInterruptedInstall(const QString &modFolder, const QMap<QString, QByteArray> &newFiles,
                             const QStringList &moves, QString *error,
                             const QVector<PatchManifest::Removal> &removals = {});

#endif // INTERRUPTEDINSTALL_H
