#ifndef SIGNINGPOLICY_H
#define SIGNINGPOLICY_H

#include "modsettings.h"
#include "updatesite.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class ArchiveContent;

// Which key signs what in a publication, and whether the players it is for will accept it.
// The older versions' descriptors are signed with --key, the key their players hold; N's own
// with --new-key on a key change, since N's players hold the key N's package carries. Once a
// release carries a key, every later one must be signed.
class SigningPolicy
{
public:
    // The author's private key files; empty: none given.
    void setKeyFile(const QString &file) { keyFile = file; }
    void setNewKeyFile(const QString &file) { newKeyFile = file; }
    QString currentKey() const { return keyFile; }
    QString newKey() const { return newKeyFile; }
    // What signs N's own descriptor and its list of files.
    QString ownKey() const { return newKeyFile.isEmpty() ? keyFile : newKeyFile; }
    bool signs() const { return !keyFile.isEmpty(); }

    // Each returns false with errorString() saying why.
    // The key files are files, and on Unix the author's alone; what only looks exposed on
    // Windows goes to warnings.
    bool checkKeyFiles(QStringList *warnings);
    // The package carries neither key file, nor any other private key.
    bool checkPackage(const QString &package, const ArchiveContent &content);
    // The package's PublicKey fits the keys given. siteSigned: the site holds a signed descriptor;
    // newestVersion and newestKey: the newest release on the site and the key its players hold.
    bool checkReleaseKey(const QByteArray &releaseKey, bool siteSigned, const QString &newestVersion,
                         const QByteArray &newestKey);
    // The public half of currentKey(), once checkReleaseKey() has loaded it.
    QByteArray publicKey() const { return signingPublicKey; }
    bool isCurrentKey(const QByteArray &publicKey) const;
    // Whether players who installed a release with these settings, or who are unknown but accepted
    // existing, take what currentKey() signs. modName: the name their settings.ini gives.
    bool acceptedBy(const ModSettings &installed, const UpdateSite::Descriptor &existing, const QString &modName) const;
    // Signs message with keyFile; nothing to do without one.
    bool sign(const QString &keyFile, const QByteArray &message, QByteArray *signature);

    QString errorString() const { return error; }

private:
    QString wrongKeyAdvice(const QByteArray &releaseKey, const QString &newestVersion,
                           const QByteArray &newestKey) const;
    bool fail(const QString &message);

    QString keyFile;
    QString newKeyFile;
    QByteArray signingPublicKey;
    QString error;
};

#endif // SIGNINGPOLICY_H
