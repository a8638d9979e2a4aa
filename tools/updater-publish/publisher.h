#ifndef PUBLISHER_H
#define PUBLISHER_H

#include <QString>
#include <QStringList>

class ArchiveListing;
namespace UpdateSite {
struct Descriptor;
}

// Publishes version N of the mod into a site folder served as the updater's URL:
// the package goes where UpdateSite puts version N's package, and every older
// version V that should be offered it gets a descriptor pointing to N. Any other
// descriptor already offering N is rewritten too, so that none describes a
// package that is no longer there.
//
// Everything is checked before the first byte is written, so a refused call
// leaves the site as it was. Each file appears whole or not at all: the updater
// may fetch from the site while it is being published.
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
    // The 7-Zip console program that checks the package, and how long each of its runs may take.
    void setArchiver(const QString &program, int timeoutMs);
    // Mods are scripts, textures and sounds: a package that unpacks to more than this many
    // times its own size is far more likely a zip bomb than a mod, and is refused.
    static constexpr qint64 maxUnpackRatio = 100;
    // Accepts such a package anyway, for content that truly compresses that well.
    void setAllowRatio(bool allow);
    // Signs every descriptor written with the private key in keyFile. Without one, a site
    // that already holds a signed descriptor is refused: its players would reject the rest.
    void setSigningKey(const QString &keyFile);

    // Checks, then writes. On false, errorString() says why, and writtenFiles()
    // lists what was written before a failure (nothing when the call was refused).
    bool publish();

    QString errorString() const { return error; }
    QStringList writtenFiles() const { return written; }

    // The package size as a person reads it, 1024-based: "512 B", "980 KB",
    // "12.4 MB", "1.5 GB", "2.0 TB". Bytes and KB are whole numbers, larger
    // units have one decimal; a value that would round to 1024 moves up a unit.
    static QString sizeText(qint64 bytes);

private:
    bool check();
    bool checkNewVersion();
    bool checkSite();
    bool checkOptions();
    bool checkOlderVersions();
    bool checkOffers();
    bool checkSigning();
    bool checkTargets();
    bool checkPackage();
    bool checkArchive();
    bool checkEntries(const ArchiveListing &listing);
    struct ArchiverRun;
    bool runArchiver(QStringList arguments, ArchiverRun *run);
    bool failDamaged(const ArchiverRun &run);
    bool sign(UpdateSite::Descriptor *descriptor);
    bool writePackage(UpdateSite::Descriptor *descriptor);
    bool writeDescriptor(const QString &version, const UpdateSite::Descriptor &descriptor);
    bool makeFolders(const QString &filePath);
    void removeCreatedFolders();
    QString descriptorFile(const QString &version) const;
    QString packageFile(const QString &version) const;
    QString versionsFolder() const;
    QStringList versionFolders() const;
    bool fail(const QString &message);

    QString site;
    QString newVersionText;
    QString package;
    QStringList requestedVersions;
    bool allOlder = false;
    QString archiver;
    int archiverTimeoutMs;
    bool allowRatio = false;
    QString signingKey;

    int newVersion = 0;
    QStringList olderVersions;
    QStringList otherOffers;   // folders whose descriptor offers N without being asked to
    QStringList createdFolders;
    QStringList written;
    QString error;
};

#endif // PUBLISHER_H
