#ifndef PACKAGEFILELIST_H
#define PACKAGEFILELIST_H

#include <QByteArray>
#include <QString>

class ArchiveContent;
class PlayerMarks;

// The list of a package's files as it goes on the site (files.json): each file's size and digest,
// as the content read found them, where the zip keeps its entry, so that a repair fetches just that
// range, and whether it is the player's. The package's zip directory must describe each file as 7za
// read it, and the list stay within what players' updaters take.
class PackageFileList
{
public:
    // False with errorString() saying why.
    bool build(const QString &package, const QString &version, const ArchiveContent &content,
               const PlayerMarks &playerMarks);

    QByteArray json() const { return manifestJson; }
    // The package's SHA-256, as the list states it.
    QByteArray packageSha256() const { return sha256; }
    QString errorString() const { return error; }

private:
    bool fail(const QString &message);

    QByteArray manifestJson;
    QByteArray sha256;
    QString error;
};

#endif // PACKAGEFILELIST_H
