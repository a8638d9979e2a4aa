#ifndef PLAYERFILES_H
#define PLAYERFILES_H

#include "filemanifest.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

// The files a release leaves to the player (configs the game writes): an install, whatever its path,
// never replaces the player's copy. When the release's copy differs from the one the installed release
// brought, it goes beside the player's as NAME.new; a player's file the folder lacks comes from the
// release. Which files they are is what the release being installed marks, when its list is known,
// and otherwise what the installed release marked. What each install brought of them is recorded in
// the mod folder (UpdateFiles::playerFilesRecord): the next release's list no longer describes it.
class PlayerFiles
{
public:
    struct File
    {
        QString path;           // relative to the mod folder, "/" between folders
        QByteArray releaseCopy; // SHA-256 of the release's copy, from its list; empty when unknown
        QByteArray installed;   // SHA-256 of the copy the installed release brought; empty when unknown
    };

    // What an install brought beside the player's own files.
    struct Staged
    {
        QStringList beside;                // the player's files whose release copy is staged as NAME.new
        QHash<QString, QByteArray> copies; // each player's file's release copy, for the record
    };

    static QString besideName(const QString &path) { return path + QStringLiteral(".new"); }

    // The player's files for installing a release over installedVersion in modFolder: releaseList is
    // the release's list, or null when it is not known.
    static PlayerFiles forInstall(const QString &modFolder, const QString &installedVersion,
                                  const FileManifest *releaseList);
    // Records the installed version's own list: what it brought of its player's files.
    static bool remember(const QString &modFolder, const FileManifest &installedList);

    bool isEmpty() const { return files.isEmpty(); }
    QVector<File> list() const { return files; }

    // In modFolder's staging folder, before the switch moves it in: a player's file the folder has is
    // taken out of the staged tree, or staged as NAME.new when the release's copy is another than both
    // the installed release's and the player's own. Files work that fails leaves the player's copy in
    // place all the same.
    Staged stage(const QString &modFolder) const;
    // After the switch: records the copies the release brought, as that version's.
    static bool record(const QString &modFolder, const QString &version, const QHash<QString, QByteArray> &copies);

private:
    // The recorded copies of version's player files, by path; empty when the record is another version's.
    static QHash<QString, QByteArray> recorded(const QString &modFolder, const QString &version);

    QVector<File> files;
};

#endif // PLAYERFILES_H
