/*
 * Turns the site-relative paths that UpdateSite spells into paths below one root folder, and lists
 * the version folders found on disk; no path is checked, so a returned one may name nothing.
 */
#include "sitefolder.h"

#include "updatesite.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <utility>

SiteFolder::SiteFolder(const QString &root)
    : rootFolder(root)
{
}

QString SiteFolder::path(const QString &sitePath) const
{
    return QDir(rootFolder).filePath(sitePath);
}

QString SiteFolder::descriptorFile(const QString &version) const
{
    return path(UpdateSite::descriptorPath(version));
}

QString SiteFolder::packageFile(const QString &version) const
{
    return path(UpdateSite::packagePath(version));
}

QString SiteFolder::patchFile(const QString &newVersion, const QString &fromVersion) const
{
    return path(UpdateSite::patchPath(newVersion, UpdateSite::patchFileName(fromVersion)));
}

QString SiteFolder::versionsFolder() const
{
    // The version index lies beside the version folders.
    return QFileInfo(path(UpdateSite::versionIndexPath())).path();
}

QStringList SiteFolder::versionFolders() const
{
    QStringList names = QDir(versionsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    // The number decides first, so 10 follows 9, which plain text order would reverse. The name
    // breaks ties, since std::sort keeps no order among equals.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return std::make_pair(UpdateSite::versionNumber(a), a) < std::make_pair(UpdateSite::versionNumber(b), b);
    });
    return names;
}
