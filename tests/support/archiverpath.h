#ifndef ARCHIVERPATH_H
#define ARCHIVERPATH_H

#include "archiverstandin.h"

#include <QByteArray>
#include <QByteArrayList>

// Puts the folder of an archiver stand-in first on PATH for as long as it lives, so the
// updater runs the stand-in (see ArchiverStandIn) in place of the real archiver.
class ArchiverPath
{
public:
    ArchiverPath();
    ~ArchiverPath();

    // Makes the archiver on PATH the stand-in: it lists every package as holding just a
    // settings.ini, and does these actions (ArchiverStandIn's) to extract one.
    [[nodiscard]] bool useStandIn(const QByteArrayList &extraction);
    // Leaves only the stand-in's folder on PATH: with no stand-in made, no archiver is found.
    void hideArchiver();

private:
    ArchiverStandIn standIn;
    QByteArray previousPath;
};

#endif // ARCHIVERPATH_H
