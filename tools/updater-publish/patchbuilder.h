#ifndef PATCHBUILDER_H
#define PATCHBUILDER_H

#include "archivecontent.h"
#include "patchmanifest.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

class Archiver;

// Builds the patches that bring older versions to the new one, in a work folder of its own that
// goes away with it: each a zip of the files that are new or changed since that version, plus the
// manifest of the files that version's package had and the new one has not. The new package is
// unpacked once, only the files some patch needs, and each patch is packed from those.
class PatchBuilder
{
public:
    struct Base
    {
        QString version;
        ArchiveContent content; // of that version's full package
    };
    struct Patch
    {
        QString fromVersion;
        QString file;      // in the work folder
        QStringList paths; // the files it brings, by path in the mod folder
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
