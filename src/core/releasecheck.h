#ifndef RELEASECHECK_H
#define RELEASECHECK_H

#include "archivelisting.h"
#include "patchmanifest.h"

#include <QString>
#include <QVector>

// What a package must bring to become the mod's next version, whoever put it on
// the site. Once it is in, the updater takes the mod's name, version, site and
// key from settings.ini: a package without one at its top, or whose one names
// another version, leaves a mod that can no longer update or that is offered
// the same release forever.
namespace ReleaseCheck {

enum class Defect {
    None,
    NoSettings,         // no settings.ini file at the package's top
    SettingsUnreadable, // settings.ini cannot be read, or has no "[%General]" section
    SettingsTooLarge,   // settings.ini is larger than any mod's settings: not a release
    WrongVersion,       // settings.ini says another version than the one offered
    DropsSettings,      // a patch's manifest removes settings.ini
};

struct Finding
{
    Defect defect = Defect::None;
    // NoSettings: the one folder that holds every entry, when there is one (a mod
    // packed with its folder); WrongVersion: the version settings.ini says;
    // DropsSettings: the path as the manifest writes it.
    QString detail;
    QString offeredVersion; // WrongVersion: what settings.ini should say

    bool ok() const { return defect == Defect::None; }
};

// From the archiver's listing, before anything is unpacked.
Finding ofListing(const ArchiveListing &listing);
// The unpacked settings.ini, before it is switched in.
Finding ofSettings(const QString &fileName, const QString &offeredVersion);
// A patch's list of removed files; names are compared without regard to case, as Windows does.
Finding ofRemovals(const QVector<PatchManifest::Removal> &removals);

} // namespace ReleaseCheck

#endif // RELEASECHECK_H
