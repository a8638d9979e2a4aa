#ifndef PATCHBUILDER_H
#define PATCHBUILDER_H

#include "archivecontent.h"
#include "patchmanifest.h"

#include <QString>
#include <QStringList>
#include <QSet>
#include <QTemporaryDir>
#include <QVector>

class Archiver;

// Builds the patches that bring older versions to the new one, in a work folder of its own that
// goes away with it: each a zip of the files that are new or changed since that version, plus the
// manifest of the files that version's package had and the new one has not. The new package is
// unpacked once, only the files some patch needs, and each patch is packed from those. A changed
// file of some size goes as a binary delta from the older version's file when that is smaller than the file.
class PatchBuilder
{
public:
    struct Base
    {
        QString version;
        QString package;        // that version's full package, for the files deltas start from
        ArchiveContent content; // of it
    };
    struct Patch
    {
        QString fromVersion;
        QString file;      // in the work folder
        QStringList paths; // the files it brings whole, by path in the mod folder
        QStringList emptyFolders;
        PatchManifest manifest;
    };

    // The work folder is made in parentFolder: on the site's file system, the patches move
    // into place by renaming.
    PatchBuilder(Archiver *tool, const QString &parentFolder);

    // False, with errorString(), when a patch cannot be built.
    bool build(const QString &newVersion, const QString &newPackage, const ArchiveContent &newContent,
               const QVector<Base> &bases);
    const QVector<Patch> &patches() const { return built; }
    QString errorString() const { return error; }

private:
    Patch plan(const QString &newVersion, const ArchiveContent &newContent, const Base &base) const;
    bool unpack(const QString &newPackage, const ArchiveContent &newContent);
    // Unpacks these files of the package into folder, each at its path in the mod folder.
    bool extract(const QString &package, const ArchiveContent &content, const QSet<QString> &paths,
                 const QString &folder);
    // Turns the changed files that are smaller as deltas from the base's files into deltas.
    bool makeDeltas(Patch *patch, const Base &base, const ArchiveContent &newContent);
    bool pack(const Patch &patch, const ArchiveContent &newContent);
    bool writeList(const QString &listFile, const QStringList &names);
    QString filesFolder() const;
    bool fail(const QString &message);

    Archiver *archiver;
    QString parent;
    QTemporaryDir workFolder;
    QVector<Patch> built;
    QString error;
};

#endif // PATCHBUILDER_H
