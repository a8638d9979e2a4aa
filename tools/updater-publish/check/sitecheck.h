#ifndef SITECHECK_H
#define SITECHECK_H

#include "archiver.h"
#include "modsettings.h"
#include "updatesite.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVector>

#include <memory>

class QNetworkAccessManager;

// Checks an update site as players meet it, a folder or an http(s) address (what was uploaded):
// every descriptor names a package, and a patch if any, that exist with the size, SHA-256 and
// signature it states; every package is a release of the mod with the version it is offered as;
// the newest version has its own descriptor, and the address its release gives leads back to this
// site, as every mirror it gives serves the same files over http; no publication was cut short.
// Signatures are checked with the key and mod name each version's players hold: those of its own
// package on the site. A folder must hold nothing below "update/" that the site does not account
// for. Every fetch is bounded in bytes and in time, so a server that never ends its answer, or
// trickles it, can neither fill the disk nor hold the check.
class SiteCheck
{
public:
    explicit SiteCheck(const QString &site);
    ~SiteCheck();

    void setArchiver(const QString &program, int timeoutMs);
    // A fetch is given up when nothing came for stallTimeoutMs, or when it is not whole within
    // stallTimeoutMs plus what its bound takes at slowestBytesPerSecond. Shorter for tests.
    void setPace(int stallTimeoutMs, qint64 slowestBytesPerSecond);

    // False when something is wrong, or the site cannot be read; findings() lists each.
    bool run();
    // For a folder: the newest release that has a package, and the addresses its players ask, its URL
    // first and then each of its mirrors in order. False, with errorString(), when the site holds none.
    bool readNewestAddresses();
    QString newestVersion() const { return newest; }
    QStringList newestAddresses() const { return addresses; }
    // For a folder, once its addresses are read: whether the address-th of them serves the folder's
    // version list and descriptors, byte for byte, as an upload should have put them there. False, with
    // errorString() naming the address and what it serves instead; findings() says so when it does.
    bool checkServed(int address);
    QStringList findings() const { return lines; }
    QString errorString() const { return error; }

    // The most a descriptor, the version list or the note of a publication under way may hold:
    // the updater refuses a larger descriptor.
    static constexpr qint64 smallFileLimit = 64 * 1024;

private:
    enum class Fetched {
        Whole,       // all of it, within the bound
        Missing,     // not there (404)
        TooLarge,    // it passed the bound; the transfer was stopped there
        Unreachable, // the network failed; see the reason
        Failed,      // it could not be kept; errorString() says why
    };
    struct Package
    {
        bool present = false;
        bool cutOff = false; // larger than its bound: stopped, so its size and SHA-256 are unknown
        QString file;        // local copy or the site's own file
        qint64 size = 0;
        QByteArray sha256;
        ModSettings settings;
        QString problem; // why it is not a release, when it is not
    };
    struct Listed
    {
        QByteArray bytes;
        UpdateSite::Descriptor descriptor;
    };
    // A file of the site, as every copy of the site must serve it.
    struct SiteFile
    {
        QString path;
        qint64 size = 0;
        QByteArray sha256;
    };

    QStringList versions();
    void readDescriptors(const QStringList &found);
    Fetched fetch(const QString &path, qint64 limit, QString *localFile);
    Fetched download(const QUrl &url, qint64 limit, const QString &localFile, QString *reason);
    const Package &packageOf(const QString &version);
    qint64 statedPackageSize(const QString &version) const;
    bool fileFacts(const QString &path, qint64 statedSize, Package *facts);
    void checkDescriptor(const QString &version, const UpdateSite::Descriptor &descriptor, int *newest);
    // The list of files a version's own descriptor names: there, as stated, and describing its package.
    void checkFilesManifest(const QString &path, const UpdateSite::Descriptor &descriptor, const Package &target);
    void checkNextAddress(const QStringList &found);
    void checkLeadsBack(const QString &version, const ModSettings &settings);
    // Every mirror of the newest release serves what this site does.
    void checkMirrors(const QString &version, const ModSettings &settings);
    static SiteFile fileOf(const QString &path, const QByteArray &bytes);
    // Each of files that address, a copy of this site, does not serve as this site does, as the address
    // fetched and why, in words; up to the first it cannot fetch at all, since the others would wait as long.
    QStringList unserved(const QString &address, const QVector<SiteFile> &files);
    // Why url does not serve expected, this site's file, in words that follow the address; empty when it
    // does, or when the check itself failed (errorString() then says why). unreachable: nothing was fetched.
    QString whyNotServed(const QUrl &url, const SiteFile &expected, bool *unreachable = nullptr);
    void checkStrays();
    void checkVersionFolder(const QString &version);
    void stray(const QString &path, bool isFolder, const QString &version);
    void problem(const QString &text);

    QString site;
    QUrl base; // set for an http(s) site
    int stallMs = 60000;
    // The updater's own downloads give up below this rate too (HttpTransfer::minimumBytesPerSecond).
    qint64 minimumBytesPerSecond = 1024;
    Archiver archiver;
    std::unique_ptr<QNetworkAccessManager> network;
    QTemporaryDir downloads;
    QMap<QString, Listed> descriptors; // by the version whose folder holds it
    QSet<QString> namedPatches;        // the paths of the patches some descriptor names
    QMap<QString, Package> packages;
    QVector<SiteFile> readWhole; // every file of the site read whole, in the order read: what mirrors must serve
    QString newest;              // for a folder, by readNewestAddresses()
    QStringList addresses;
    QStringList lines;
    int problems = 0;
    QString error;
};

#endif // SITECHECK_H
