#include "packagesettings.h"

#include "archivelisting.h"
#include "archiver.h"
#include "updatefiles.h"

#include <QDir>
#include <QFileInfo>

#include <zlib.h>

#include <algorithm>

bool PackageSettings::read(const QString &package, const ArchiveListing &listing)
{
    // Only the entry at the top: that is the file the updater reads once the package is installed.
    const ArchiveEntry *entry = listing.fileAt(UpdateFiles::settings);
    found = ModSettings();
    if (!entry)
        return true;
    // Not streamed at all when listed as too large, and never held beyond the bound if the listing lies.
    if (entry->size > ModSettings::maxFileSize) {
        found.status = ModSettings::Status::TooLarge;
        return true;
    }
    QByteArray content;
    const Archiver::Sink bounded = [&content](const char *data, qint64 size) {
        content.append(data, int(std::min<qint64>(size, ModSettings::maxFileSize + 1 - content.size())));
        return content.size() <= ModSettings::maxFileSize;
    };
    Archiver::Run run;
    // -spd: the name is a path from the top, not a pattern that also matches deeper files.
    if (!archiver->read({QStringLiteral("x"), QStringLiteral("-so"), QStringLiteral("-spd"), QStringLiteral("--"),
                         QFileInfo(package).absoluteFilePath(), entry->path},
                        entry->size, &run, bounded)) {
        error = archiver->errorString();
        return false;
    }
    if (content.size() > ModSettings::maxFileSize) {
        found.status = ModSettings::Status::TooLarge;
        return true;
    }
    if (!run.clean) {
        error = archiver->damaged(package, run);
        return false;
    }
    // What 7za streamed must be the entry it listed, or the package is read wrongly.
    bool listed = false;
    const quint32 expected = entry->crc.toUInt(&listed, 16);
    const quint32 crc = quint32(
        crc32_z(0, reinterpret_cast<const Bytef *>(content.constData()), size_t(content.size())));
    if (!listed || crc != expected) {
        error = QStringLiteral("The settings.ini that %1 unpacked from \"%2\" does not match the CRC-32 in its "
                               "listing.")
                    .arg(archiver->program(), QDir::toNativeSeparators(package));
        return false;
    }
    found = ModSettings::parse(content);
    return true;
}

QString PackageSettings::whyUnusable(ModSettings::Problem problem)
{
    switch (problem) {
    case ModSettings::Problem::NoUrl:
        return QStringLiteral("it is empty");
    case ModSettings::Problem::UrlNotHttp:
        return QStringLiteral("it is not an http:// or https:// address");
    case ModSettings::Problem::UrlWithoutHost:
        return QStringLiteral("it names no server");
    case ModSettings::Problem::UrlQueryOrFragment:
        return QStringLiteral("it holds \"?\" or \"#\", inside which the update paths would land");
    case ModSettings::Problem::UrlWithSpace:
        return QStringLiteral("it holds a space");
    case ModSettings::Problem::NoVersion:
    case ModSettings::Problem::TimeoutOutOfRange:
        break; // not a problem of the address
    }
    return QString();
}
