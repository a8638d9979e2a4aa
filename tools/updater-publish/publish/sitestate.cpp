/*
 * Takes stock of a site in one pass, so that later questions are answered from memory. read()
 * loads the descriptors first, then derives the highest and newest versions from them and the
 * package files, and last looks for the note of an unfinished publication. Only packageSettings()
 * goes back to the site, through the inspection it is given.
 */
#include "sitestate.h"

#include "packageinspection.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace {

QString versionNamedIn(const QString &noteFile)
{
    QFile note(noteFile);
    if (!note.open(QIODevice::ReadOnly))
        return QString();
    // Eight is the length of "version=", so "version=12" gives "12".
    const QByteArray text = note.read(1024).trimmed();
    return text.startsWith("version=") ? QString::fromUtf8(text.mid(8)) : QString();
}

} // namespace

SiteState::SiteState(const SiteFolder &siteFolder)
    : site(siteFolder)
{
}

void SiteState::read()
{
    versionFolders = site.versionFolders();
    for (const QString &folder : std::as_const(versionFolders)) {
        const QString file = site.descriptorFile(folder);
        if (!QFileInfo(file).isFile())
            continue;
        const UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(file);
        signedDescriptor = signedDescriptor || !descriptor.signature.isEmpty();
        descriptorsByFolder.insert(folder, descriptor);
    }
    // Folders come in version order, so the last packaged one is the newest. highest can exceed
    // it: with packages up to 4 and a descriptor offering 5, newest is "4" and highest 5.
    for (const QString &folder : std::as_const(versionFolders)) {
        int number = 0;
        const bool packaged = UpdateSite::isPublishableVersion(folder, &number)
                              && QFileInfo(site.packageFile(folder)).isFile();
        if (packaged) {
            highest = std::max(highest, number);
            newest = folder;
        }
        if (UpdateSite::isPublishableVersion(descriptor(folder).newVersion, &number))
            highest = std::max(highest, number);
    }
    const QString note = site.path(UpdateSite::pendingPublicationPath());
    if (QFileInfo::exists(note))
        pending = versionNamedIn(note);
}

ModSettings SiteState::packageSettings(const QString &version, PackageInspection *inspection) const
{
    if (!UpdateSite::isPublishableVersion(version))
        return ModSettings();
    return inspection->settingsOf(site.packageFile(version));
}
