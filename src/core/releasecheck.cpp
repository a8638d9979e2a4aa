#include "releasecheck.h"

#include "modsettings.h"
#include "updatefiles.h"

namespace ReleaseCheck {

namespace {

// The top-level folder every entry sits in, or nothing when a file lies at the top
// or the entries spread over several folders.
QString soleTopFolder(const ArchiveListing &listing)
{
    QString top;
    for (const ArchiveEntry &entry : listing.entries()) {
        const QString path = ArchiveListing::unpackedPath(entry.path);
        if (path.isEmpty())
            continue;
        const int slash = path.indexOf(QLatin1Char('/'));
        if (slash < 0 && !entry.folder)
            return QString();
        const QString first = slash < 0 ? path : path.left(slash);
        if (!top.isEmpty() && first != top)
            return QString();
        top = first;
    }
    return top;
}

} // namespace

Finding ofListing(const ArchiveListing &listing)
{
    const ArchiveEntry *settings = listing.fileAt(UpdateFiles::settings);
    if (!settings)
        return {Defect::NoSettings, soleTopFolder(listing), QString()};
    // Refused before anything is unpacked; the unpacked file is measured again, as a listed size may lie.
    if (settings->size > ModSettings::maxFileSize)
        return {Defect::SettingsTooLarge, QString(), QString()};
    return {};
}

Finding ofSettings(const QString &fileName, const QString &offeredVersion)
{
    const ModSettings settings = ModSettings::read(fileName);
    switch (settings.status) {
    case ModSettings::Status::Missing:
        return {Defect::NoSettings, QString(), QString()};
    case ModSettings::Status::Unreadable:
    case ModSettings::Status::NoGeneralSection:
        return {Defect::SettingsUnreadable, QString(), QString()};
    case ModSettings::Status::TooLarge:
        return {Defect::SettingsTooLarge, QString(), QString()};
    case ModSettings::Status::Read:
        break;
    }
    if (settings.version != offeredVersion)
        return {Defect::WrongVersion, settings.version, offeredVersion};
    return {};
}

Finding ofRemovals(const QVector<PatchManifest::Removal> &removals)
{
    for (const PatchManifest::Removal &removal : removals) {
        if (removal.path.compare(UpdateFiles::settings, Qt::CaseInsensitive) == 0)
            return {Defect::DropsSettings, removal.path, QString()};
    }
    return {};
}

} // namespace ReleaseCheck
