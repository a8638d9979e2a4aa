#ifndef SITESTATE_H
#define SITESTATE_H

#include "modsettings.h"
#include "sitefolder.h"
#include "updatesite.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class PackageInspection;

// What a site holds before a publication writes anything: its version folders and the
// descriptors among them, read once, since every check and the plan look at the same ones.
class SiteState
{
public:
    explicit SiteState(const SiteFolder &site);
    void read();

    // The version folders, in version order.
    const QStringList &folders() const { return versionFolders; }
    bool hasDescriptor(const QString &folder) const { return descriptorsByFolder.contains(folder); }
    // The folder's descriptor; an empty one where it has none.
    UpdateSite::Descriptor descriptor(const QString &folder) const { return descriptorsByFolder.value(folder); }
    // One signed descriptor means players hold the key.
    bool isSigned() const { return signedDescriptor; }
    // The highest version that has a package, or that a descriptor offers; -1 for none.
    int highestVersion() const { return highest; }
    // The newest version with a package, the release its players ask about now; empty for none.
    QString newestRelease() const { return newest; }
    // The version a cut-short publication's note names: nothing without a note, empty when the
    // note names none.
    std::optional<QString> pendingVersion() const { return pending; }
    // What the site's package of version brings in its settings.ini; Missing when unreadable.
    ModSettings packageSettings(const QString &version, PackageInspection *inspection) const;

private:
    SiteFolder site;
    QStringList versionFolders;
    QMap<QString, UpdateSite::Descriptor> descriptorsByFolder;
    bool signedDescriptor = false;
    int highest = -1;
    QString newest;
    std::optional<QString> pending;
};

#endif // SITESTATE_H
