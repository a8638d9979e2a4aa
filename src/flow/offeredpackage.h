#ifndef OFFEREDPACKAGE_H
#define OFFEREDPACKAGE_H

#include <QByteArray>
#include <QLatin1Char>
#include <QString>

// A package the download fetches: a version's full package, or its patch for the installed version.
struct OfferedPackage
{
    QString version;     // empty: none
    QString patch;       // the patch's file name; empty for the full package
    bool repair = false; // the damaged files of the installed version, fetched as ranges of its package
    // The SHA-256 its offer gives: the package's, the patch's, or a repair's list of files. A release
    // the author replaced under the same version is another package.
    QByteArray digest;

    bool isPatch() const { return !patch.isEmpty(); }
    // As the package download names it: what a cut-off transfer left continues only the same.
    QString release() const { return isPatch() ? version + QLatin1Char('/') + patch : version; }
    bool operator==(const OfferedPackage &other) const
    {
        return version == other.version && patch == other.patch && repair == other.repair && digest == other.digest;
    }
};

#endif // OFFEREDPACKAGE_H
