#ifndef PUBLISHER_H
#define PUBLISHER_H

#include "archiver.h"
#include "archivelisting.h"
#include "modsettings.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <limits>

class ArchiveContent;
class PatchBuilder;
namespace UpdateSite {
struct Descriptor;
}

// Publishes version N of the mod into a site folder served as the updater's URL:
// the package goes where UpdateSite puts version N's package, and every older
// version V that should be offered it gets a descriptor pointing to N. Any other
// descriptor already offering N is rewritten too, so that none describes a
// package that is no longer there.
//
// Each older version whose full package is at hand (its own on the site, or one
// given) also gets a patch beside N's package: only the files new or changed
// since that version, and the list of files to remove. Its players download that
// instead, while updaters that do not know patches still take the full package.
//
// Everything is checked, and every patch built and checked, before the first
// byte is written, so a refused call leaves the site as it was. Each file
// appears whole or not at all: the updater may fetch from the site while it is
// being published.
//
// Versions must be publishable as UpdateSite defines it; the text names the
// folder, since the updater asks for the one named exactly as its Version.
class Publisher
{
public:
    Publisher(const QString &siteFolder, const QString &newVersion, const QString &packageFile);

    // The versions to offer the update to, each below the new one.
    void setOlderVersions(const QStringList &versions);
    // Instead of a list: every version folder already on the site below the new one.
    void setAllOlder(bool allOlder);
    // The 7-Zip console program that checks and packs, and how long each of its runs may take;
    // a run over much data gets the time that data takes on top.
    void setArchiver(const QString &program, int timeoutMs);
    // Mods are scripts, textures and sounds: a package that unpacks to more than this many
    // times its own size is far more likely a zip bomb than a mod, and is refused.
    static constexpr qint64 maxUnpackRatio = 100;
    // Accepts such a package anyway, for content that truly compresses that well.
    void setAllowRatio(bool allow);
    // Signs every descriptor written with the private key in keyFile. Without one, a site
    // that already holds a signed descriptor is refused: its players would reject the rest.
    void setSigningKey(const QString &keyFile);
    // The full packages of older versions to build patches from, by version, instead of
    // the site's own; each version must be one that N is offered to.
    void setBasePackages(const QMap<QString, QString> &packagesByVersion);
    // Patches only for this many of the versions N is offered to, the highest ones.
    void setPatchLimit(int versions);

    // Checks, then writes. On false, errorString() says why, and writtenFiles()
    // lists what was written before a failure (nothing when the call was refused).
    bool publish();

    QString errorString() const { return error; }
    QStringList writtenFiles() const { return written; }
    // Patches of an earlier publication of N that no descriptor names any more, removed after the descriptors.
    QStringList removedFiles() const { return removed; }

    // The package size as a person reads it, 1024-based: "512 B", "980 KB",
    // "12.4 MB", "1.5 GB", "2.0 TB". Bytes and KB are whole numbers, larger
    // units have one decimal; a value that would round to 1024 moves up a unit.
    static QString sizeText(qint64 bytes);

private:
    struct BasePackage
    {
        QString version;
        QString file;
        ArchiveListing listing;
    };
    struct BuiltPatch
    {
        QString file;  // in the work folder until it is moved into place
        QByteArray sha256;
        qint64 size = 0;
    };

    bool check();
    bool checkNewVersion();
    bool checkSite();
    bool checkOptions();
    bool checkOlderVersions();
    bool checkOffers();
    bool checkSigning();
    bool checkBases();
    bool checkTargets();
    bool checkReadable(const QString &file);
    // testData: also have 7za decompress everything, unless a later full read checks the data anyway.
    bool checkArchive(const QString &file, const QStringList &reservedNames, ArchiveListing *listing,
                      bool testData = true);
    // The settings.ini at the top of a package; a package without one reads as Status::Missing.
    bool readSettings(const QString &file, const ArchiveListing &listing, ModSettings *settings);
    bool checkBaseArchives();
    bool listArchive(const QString &file, ArchiveListing *listing);
    bool checkSafe(const QString &file, const ArchiveListing &listing, const QStringList &reservedNames);
    bool checkEntries(const QString &file, const ArchiveListing &listing, const QStringList &reservedNames);
    bool buildPatches(PatchBuilder *builder);
    bool checkPatch(const QString &file, const QStringList &paths, const ArchiveContent &newContent);
    bool sign(const QByteArray &message, QByteArray *signature);
    bool writePackage(UpdateSite::Descriptor *descriptor);
    bool placePatch(const QString &version, const BuiltPatch &patch);
    bool writeDescriptor(const QString &version, UpdateSite::Descriptor descriptor);
    bool removeStalePatches();
    bool makeFolders(const QString &filePath);
    void removeCreatedFolders();
    QString descriptorFile(const QString &version) const;
    QString packageFile(const QString &version) const;
    QString patchFile(const QString &version) const;
    QString versionsFolder() const;
    QStringList versionFolders() const;
    bool fail(const QString &message);

    QString site;
    QString newVersionText;
    QString package;
    QStringList requestedVersions;
    bool allOlder = false;
    Archiver archiver;
    bool allowRatio = false;
    QString signingKey;
    QMap<QString, QString> givenBases;
    int patchLimit = std::numeric_limits<int>::max();

    int newVersion = 0;
    QStringList olderVersions;
    QStringList otherOffers;   // folders whose descriptor offers N without being asked to
    ArchiveListing packageListing;
    ModSettings release;       // the settings.ini the new package brings
    QVector<BasePackage> bases;
    QMap<QString, BuiltPatch> patches;  // by the version each updates
    QStringList createdFolders;
    QStringList written;
    QStringList removed;
    QString error;
};

#endif // PUBLISHER_H
