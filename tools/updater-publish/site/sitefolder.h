#ifndef SITEFOLDER_H
#define SITEFOLDER_H

#include <QString>
#include <QStringList>

// Where the files of an update site lie in its folder on disk.
class SiteFolder
{
public:
    explicit SiteFolder(const QString &root);

    QString root() const { return rootFolder; }
    // A path below the root, as UpdateSite spells it.
    QString path(const QString &sitePath) const;
    QString descriptorFile(const QString &version) const;
    QString packageFile(const QString &version) const;
    QString patchFile(const QString &newVersion, const QString &fromVersion) const;
    // The folder that holds each version's folder.
    QString versionsFolder() const;
    // The names of the folders in it, in version order, so that versions are offered and listed
    // as a person expects.
    QStringList versionFolders() const;

private:
    QString rootFolder;
};

#endif // SITEFOLDER_H
