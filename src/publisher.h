#ifndef PUBLISHER_H
#define PUBLISHER_H

#include <QByteArray>
#include <QString>
#include <QStringList>

class ArchiveListing;

// Publishes version N of the mod into a site folder served as the updater's URL:
// the package goes to SITE/update/N/update.zip, and every older version V that
// should be offered it gets SITE/update/V/version.ini pointing to N.
//
// Everything is checked before the first byte is written, so a refused call
// leaves the site as it was. Each file appears whole or not at all: the updater
// may fetch from the site while it is being published.
//
// A version is written as decimal digits only (no sign, no spaces) and must fit
// a signed 32-bit int, the updater's rule for comparing versions. The text is
// used as given for the folder name, since the updater asks for the folder
// named exactly as the Version in its settings.ini.
class Publisher
{
public:
    Publisher(const QString &siteFolder, const QString &newVersion, const QString &packageFile);

    // The versions to offer the update to, each below the new one.
    void setOlderVersions(const QStringList &versions);
    // Instead of a list: every version folder already in SITE/update below the new one.
    void setAllOlder(bool allOlder);
    // The 7-Zip console program that checks the package, and how long each of its runs may take.
    void setArchiver(const QString &program, int timeoutMs);
    // Mods are scripts, textures and sounds: a package that unpacks to more than this many
    // times its own size is far more likely a zip bomb than a mod, and is refused.
    static constexpr qint64 maxUnpackRatio = 100;
    // Accepts such a package anyway, for content that truly compresses that well.
    void setAllowRatio(bool allow);

    // Checks, then writes. On false, errorString() says why, and writtenFiles()
    // lists what was written before a failure (nothing when the call was refused).
    bool publish();

    QString errorString() const { return error; }
    QStringList writtenFiles() const { return written; }

    // The package size as a person reads it, 1024-based: "512 B", "980 KB",
    // "12.4 MB", "1.5 GB", "2.0 TB". Bytes and KB are whole numbers, larger
    // units have one decimal; a value that would round to 1024 moves up a unit.
    static QString sizeText(qint64 bytes);
    // Whether text is a version the updater can compare, and its value.
    static bool parseVersion(const QString &text, int *value);

private:
    bool check();
    bool checkVersions();
    bool checkTargets();
    bool checkPackage();
    bool checkArchive();
    bool checkEntries(const ArchiveListing &listing);
    struct ArchiverRun;
    bool runArchiver(QStringList arguments, ArchiverRun *run);
    bool failDamaged(const ArchiverRun &run);
    bool writePackage();
    bool writeDescriptor(const QString &olderVersion, const QString &scratchFolder);
    bool makeFolder(const QString &path);
    void removeCreatedFolders();
    QString updatePath(const QString &version, const QString &fileName = QString()) const;
    bool fail(const QString &message);

    QString site;
    QString newVersionText;
    QString package;
    QStringList requestedVersions;
    bool allOlder = false;
    QString archiver;
    int archiverTimeoutMs;
    bool allowRatio = false;

    int newVersion = 0;
    QStringList olderVersions;
    QByteArray sha256Hex;
    qint64 packageSize = 0;
    QStringList createdFolders;
    QStringList written;
    QString error;
};

#endif // PUBLISHER_H
