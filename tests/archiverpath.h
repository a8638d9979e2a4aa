#ifndef ARCHIVERPATH_H
#define ARCHIVERPATH_H

#include <QByteArray>
#include <QTemporaryDir>

// Puts a folder first on PATH for as long as it lives, so a stand-in for the
// archiver can play the odd cases (a hang, a crash, a NUL byte) that the real one does not.
class ArchiverPath
{
public:
    ArchiverPath();
    ~ArchiverPath();

    // Makes "7za" a shell script that lists every package as holding just a
    // settings.ini and runs this body to extract one; $staging holds the folder given with -o.
    bool useStandIn(const QByteArray &script);
    // A line for that body: unpacks the listed settings.ini, saying this version.
    static QByteArray unpacksSettings(const QByteArray &version);
    // Leaves only the (empty) stand-in folder on PATH, so no archiver is found.
    void hideArchiver();

private:
    QTemporaryDir bin;
    QByteArray previousPath;
};

#endif // ARCHIVERPATH_H
