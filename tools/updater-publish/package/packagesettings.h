#ifndef PACKAGESETTINGS_H
#define PACKAGESETTINGS_H

#include "modsettings.h"

#include <QString>

class Archiver;
class ArchiveListing;

// The settings.ini at the top of a package, streamed out by the archiver: what the mod will say
// about itself once the package is installed.
class PackageSettings
{
public:
    explicit PackageSettings(Archiver *archiver)
        : archiver(archiver)
    {
    }

    // A package without a settings.ini reads as Status::Missing. False, with errorString(),
    // only when the archiver cannot read it.
    bool read(const QString &package, const ArchiveListing &listing);
    ModSettings settings() const { return found; }
    // Why players cannot use a URL that ModSettings::urlProblem() refuses, in words for the author.
    static QString whyUnusable(ModSettings::Problem problem);
    QString errorString() const { return error; }

private:
    Archiver *archiver;
    ModSettings found;
    QString error;
};

#endif // PACKAGESETTINGS_H
