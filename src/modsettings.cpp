/*
 * Reads a mod's settings from an INI file or from bytes in memory into a ModSettings whose status
 * tells how far the reading got. parse goes through a temporary file and read, so both apply the
 * same checks.
 */
#include "modsettings.h"

#include "inifile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>

ModSettings ModSettings::read(const QString &fileName)
{
    ModSettings settings;
    const QFileInfo info(fileName);
    if (!info.exists())
        return settings;
    // Holds for the early returns below until the section check or success replaces it.
    settings.status = Status::Unreadable;
    // Opened only to learn whether it can be read; QSettings reads the content below.
    QFile file(fileName);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return settings;
    file.close();

    const auto ini = Ini::open(fileName);
    if (ini->status() != QSettings::NoError)
        return settings;
    if (!ini->childGroups().contains(QStringLiteral("General"))) {
        settings.status = Status::NoGeneralSection;
        return settings;
    }
    settings.status = Status::Read;
    settings.modName = ini->value(QStringLiteral("General/ModName")).toString();
    settings.version = ini->value(QStringLiteral("General/Version")).toString();
    settings.url = ini->value(QStringLiteral("General/URL")).toString();
    settings.publicKey = ini->value(QStringLiteral("General/PublicKey")).toString().trimmed().toLatin1();
    settings.timeout = ini->value(QStringLiteral("General/Timeout")).toString();
    return settings;
}

ModSettings ModSettings::parse(const QByteArray &content)
{
    // QSettings reads INI only from files.
    QTemporaryFile file;
    if (!file.open() || file.write(content) != content.size() || !file.flush()) {
        ModSettings settings;
        settings.status = Status::Unreadable;
        return settings;
    }
    // Closing leaves the file on disk; it is deleted when the object goes, after read has
    // returned.
    file.close();
    return read(file.fileName());
}
