#ifndef PUBLICATION_H
#define PUBLICATION_H

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// What the author asks of one publication: version N's package onto a site folder, and how.
// The command line fills it once; Publisher reads it and never changes it.
struct Publication
{
    Publication() = default;
    // Version N, of package, onto site, with nothing else asked.
    Publication(const QString &siteFolder, const QString &newVersion, const QString &packageFile)
        : site(siteFolder)
        , version(newVersion)
        , package(packageFile)
    {
    }

    QString site;
    QString version;
    QString package;
    // The versions to offer the update to, each below the new one. Empty: every version folder
    // already on the site below the new one.
    QStringList olderVersions;
    // Accepts a package that unpacks to more than PackageInspection::maxUnpackRatio times its
    // size, for content that truly compresses that well.
    bool allowRatio = false;
    // The private key whose public half the players of the older versions hold: it signs every
    // descriptor written. Empty: nothing is signed.
    QString keyFile;
    // A key change: the package carries this key's public half, which signs N's own descriptor and
    // every later release; the older versions are still signed with keyFile.
    QString newKeyFile;
    // The full packages of older versions to build patches from, by version, instead of the site's
    // own; each version must be one that N is offered to.
    QMap<QString, QString> basePackages;
    // Patches only for this many of the versions N is offered to, the highest ones.
    std::optional<int> patchLimit;
    // The mod moves: the package's URL differs from the newest release's on the site and must be
    // exactly this one. Empty: such a package is refused.
    QString newUrl;
    // The further base URLs of the site that players try in this order when URL does not answer
    // (--mirror): the package's Mirrors= must name exactly these.
    QStringList mirrors;
    // Puts another package in place of a version already on the site; without it, that is refused.
    bool replace = false;
    // Files matching any of these globs are the player's own (configs, say): the list of files marks
    // them, and a repair never reports or replaces them. See PlayerMarks::matches(). The globs in
    // force on the newest release are kept besides. A glob that takes the mod's settings.ini, or
    // matches no file of the package, is refused.
    QStringList playerFiles;
    // Globs in force on the newest release that no longer mark anything as the player's.
    QStringList noPlayerFiles;
    // The release's note for its players, from a UTF-8 text file: every descriptor written carries
    // it, signed. At most UpdateSite::maxNotesLines lines and UpdateSite::maxNotesBytes bytes.
    QString notesFile;
};

#endif // PUBLICATION_H
