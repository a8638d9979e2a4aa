#ifndef PACKAGEINSPECTION_H
#define PACKAGEINSPECTION_H

#include "archivelisting.h"
#include "modsettings.h"

#include <QString>
#include <QStringList>

class Archiver;

// Looks into a package with 7za, as the updater will: its listing, whether every player's
// machine can unpack it safely and whole, and the settings.ini it brings. Nothing is unpacked.
class PackageInspection
{
public:
    explicit PackageInspection(Archiver *archiver);

    // Mods are scripts, textures and sounds: a package that unpacks to more than this many
    // times its own size is far more likely a zip bomb than a mod, and is refused.
    static constexpr qint64 maxUnpackRatio = 100;
    // Accepts such a package anyway, for content that truly compresses that well.
    void setAllowRatio(bool allow);

    // Each returns false with errorString() saying why.
    bool checkReadable(const QString &file);
    // False also for a file 7za cannot read to its end; archiverFailed() then tells whether
    // the archiver itself could not run or finish.
    bool list(const QString &file, ArchiveListing *listing);
    bool archiverFailed() const { return archiverFault; }
    // Lists file and refuses what the updater would refuse or could not unpack on Windows.
    // testData: also have 7za decompress everything, unless a later full read checks the data anyway.
    bool checkArchive(const QString &file, const QStringList &reservedNames, ArchiveListing *listing,
                      bool testData = true);
    // unpacked: false for a package only read, whose odd names a new release may be what repairs.
    bool checkSafe(const QString &file, const ArchiveListing &listing, const QStringList &reservedNames,
                   bool unpacked = true);
    // Refuses a listing holding a name Windows, where players unpack, cannot give as it is.
    bool checkWindowsNames(const QString &file, const ArchiveListing &listing);
    // The settings.ini at the top of a package; a package without one reads as Status::Missing.
    bool readSettings(const QString &file, const ArchiveListing &listing, ModSettings *settings);
    // The same, listing it first; Missing when the package cannot be read at all.
    ModSettings settingsOf(const QString &file);

    QString errorString() const { return error; }

private:
    bool checkEntries(const QString &file, const ArchiveListing &listing, const QStringList &reservedNames);
    bool fail(const QString &message);

    Archiver *archiver;
    bool allowRatio = false;
    bool archiverFault = false;
    QString error;
};

#endif // PACKAGEINSPECTION_H
