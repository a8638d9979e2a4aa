/*
 * Keeps a small INI record of the installed version and its publication time. write() composes the
 * text by hand and read() takes it back through Ini, so the group and key names in both must
 * agree.
 */
#include "installedrelease.h"

#include "inifile.h"
#include "updatefiles.h"
#include "updatesite.h"

#include <QDir>
#include <QSaveFile>

namespace {

QString recordPath(const QString &modFolder)
{
    return QDir(modFolder).filePath(UpdateFiles::installedRelease);
}

} // namespace

InstalledRelease InstalledRelease::read(const QString &modFolder, const QString &installedVersion)
{
    const auto ini = Ini::open(recordPath(modFolder));
    InstalledRelease record;
    if (ini->value(QStringLiteral("General/Version")).toString() != installedVersion)
        return record;
    // Borrowed only for its time parser, the counterpart of the publicationTimeText() that write()
    // uses.
    UpdateSite::Descriptor times;
    times.published = ini->value(QStringLiteral("General/Published")).toString();
    record.version = installedVersion;
    record.published = times.publicationTime();
    return record;
}

bool InstalledRelease::write(const QString &modFolder) const
{
    QSaveFile file(recordPath(modFolder));
    const QByteArray text = "[%General]\nVersion=" + version.toUtf8() + "\nPublished="
                            + (published.isValid() ? UpdateSite::Descriptor::publicationTimeText(published).toUtf8()
                                                   : QByteArray())
                            + "\n";
    // Each step runs only if the one before succeeded; without commit() QSaveFile drops the draft
    // and the former record stays.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}
