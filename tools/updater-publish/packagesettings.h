#ifndef PACKAGESETTINGS_H
#define PACKAGESETTINGS_H

#include "modsettings.h"

#include <QString>

class Archiver;
class ArchiveListing;

// The settings.ini at the top of a package, streamed out by the archiver: what the mod will say
// about itself once the package is installed. A package without one reads as Status::Missing.
// False, with the reason, only when the archiver cannot read it.
bool readPackageSettings(Archiver *archiver, const QString &package, const ArchiveListing &listing,
                         ModSettings *settings, QString *error);

#endif // PACKAGESETTINGS_H
