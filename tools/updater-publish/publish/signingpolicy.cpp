/*
 * Checks that a publication's signatures will fit the keys its players hold, and makes those
 * signatures. checkKeyFiles() and checkPackage() look after the private keys themselves, on disk
 * and inside the package; checkReleaseKey() compares the public keys and stores the one of --key
 * in signingPublicKey. isCurrentKey(), acceptedBy() and the advice about a wrong key read that
 * member, so checkReleaseKey() has to run before them. A refusal goes through fail(), which keeps
 * the reason for errorString().
 */
#include "signingpolicy.h"

#include "archivecontent.h"
#include "privatefile.h"
#include "releasesignature.h"
#include "sha256.h"
#include "signingkey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

bool SigningPolicy::checkKeyFiles(QStringList *warnings)
{
    for (const QString &file : {keyFile, newKeyFile}) {
        // Either file may be left out: without --key nothing is signed, and --new-key is given
        // only on a key change.
        if (file.isEmpty())
            continue;
        const QFileInfo info(file);
        if (!info.isFile())
            return fail(QStringLiteral("Cannot sign with the key \"%1\": it is not a file.").arg(native(file)));
#ifdef Q_OS_UNIX
        // As ssh refuses such a key: whoever can read it can publish releases the players accept.
        const QFileDevice::Permissions exposed = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                 | QFileDevice::ReadOther | QFileDevice::WriteOther;
        // One of the four bits is enough to refuse: mode 0640 has ReadGroup set and fails, 0600
        // has none of them and passes.
        if (info.permissions() & exposed)
            return fail(QStringLiteral("The key file \"%1\" can be read or changed by other users: whoever reads it "
                                       "can sign releases your players accept. Make it yours alone: chmod 600 \"%1\"")
                            .arg(native(file)));
        Q_UNUSED(warnings)
#elif defined(Q_OS_WIN)
        // Only warned of: an access list often comes from a folder the author does not manage, and who is
        // in a group it names is not for the tool to judge.
        const QStringList readers = PrivateFile::otherReaders(file);
        if (!readers.isEmpty())
            warnings->append(QStringLiteral("The key file \"%1\" can be read by %2 as well: whoever reads it can "
                                            "sign releases your players accept. Make it yours alone: in its "
                                            "Properties, Security, Advanced, disable inheritance and remove every "
                                            "entry but your own, SYSTEM and Administrators.")
                                 .arg(native(file), readers.join(QStringLiteral(", "))));
#endif
    }
    return true;
}

bool SigningPolicy::checkPackage(const QString &package, const ArchiveContent &content)
{
    // Whoever downloads a mod that carries its author's private key can sign releases every
    // player accepts.
    QMap<QByteArray, QString> keyDigests;
    // The keys are compared by the SHA-256 of their bytes, the same digest the package's content
    // records for its files, so a copy is found under whatever name or folder it was packed.
    for (const QString &file : {keyFile, newKeyFile}) {
        QFile key(file);
        Sha256 hash;
        if (!file.isEmpty() && key.open(QIODevice::ReadOnly) && hash.addFile(&key))
            keyDigests.insert(hash.hexResult(), file);
    }
    const auto &files = content.files();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const auto key = keyDigests.constFind(it->sha256);
        if (key != keyDigests.cend())
            return fail(QStringLiteral("The package \"%1\" holds \"%2\", which is the private key \"%3\": "
                                       "anyone who downloads the mod could sign releases that every player accepts. "
                                       "Keep the key outside the mod folder, and pack the mod again without it.")
                            .arg(native(package), it.key(), native(*key)));
        // This catches keys other than the two given, by their PEM header: "-----BEGIN OPENSSH
        // PRIVATE KEY-----" matches both tests, while "-----BEGIN PUBLIC KEY-----" fails the
        // second and may be shipped. Trimming lets blank lines stand before the header.
        const QByteArray head = it->head.trimmed();
        if (head.startsWith("-----BEGIN ") && head.contains("PRIVATE KEY-----"))
            return fail(QStringLiteral("The package \"%1\" holds \"%2\", a private key: if it signs this mod's "
                                       "releases, anyone who downloads the mod could sign releases that every player "
                                       "accepts. Keep keys outside the mod folder, and pack the mod again without it.")
                            .arg(native(package), it.key()));
    }
    return true;
}

// Called once the package's key and the key of --key are known to differ, so the newest release's
// key can match at most one of them. Matching the package's means --key is wrong; matching --key
// means settings.ini is wrong, unless the key is being changed; matching neither means both are.
QString SigningPolicy::wrongKeyAdvice(const QByteArray &releaseKey, const QString &newestVersion,
                                      const QByteArray &newestKey) const
{
    // The key the players hold decides which of the two is wrong.
    const QString changeKey = QStringLiteral("If this release changes the mod's key, give the new key file with "
                                             "--new-key NEWKEYFILE.");
    if (newestKey.isEmpty())
        return QStringLiteral("If PublicKey=%1 is the mod's key, sign with the key file it belongs to. %2")
            .arg(QString::fromLatin1(releaseKey), changeKey);
    if (ReleaseSignature::samePublicKey(newestKey, releaseKey))
        return QStringLiteral("Players of version %1, the newest on the site, hold PublicKey=%2: --key must be the "
                              "key file it belongs to.")
            .arg(newestVersion, QString::fromLatin1(newestKey));
    if (ReleaseSignature::samePublicKey(newestKey, signingPublicKey))
        return QStringLiteral("Players of version %1, the newest on the site, hold PublicKey=%2, the key of --key: "
                              "put PublicKey=%2 in settings.ini. %3")
            .arg(newestVersion, QString::fromLatin1(newestKey), changeKey);
    return QStringLiteral("Players of version %1, the newest on the site, hold PublicKey=%2, which is neither: sign "
                          "with the key file it belongs to. %3")
        .arg(newestVersion, QString::fromLatin1(newestKey), changeKey);
}

// Without --key a release passes only if nothing about it is signed: no --new-key, no signed
// descriptor on the site, no PublicKey in the package. With --key the package must carry that
// key's public half or, on a key change, the one of --new-key.
bool SigningPolicy::checkReleaseKey(const QByteArray &releaseKey, bool siteSigned, const QString &newestVersion,
                                    const QByteArray &newestKey)
{
    // Cleared first, so that a run without --key, or one whose key does not load, leaves
    // publicKey() empty instead of holding the key of an earlier run.
    signingPublicKey.clear();
    if (keyFile.isEmpty()) {
        if (!newKeyFile.isEmpty())
            return fail(QStringLiteral("--new-key changes the key that signs releases: give the current one with "
                                       "--key too."));
        if (siteSigned)
            return fail(QStringLiteral("The site's releases are signed: give --key KEYFILE to sign this one too."));
        if (!releaseKey.isEmpty())
            return fail(QStringLiteral("The package's settings.ini has a PublicKey, so after installing it players "
                                       "take only releases signed with that key: sign this one too, with --key "
                                       "KEYFILE."));
        return true;
    }

    SigningKey key(keyFile);
    if (!key.load())
        return fail(QStringLiteral("Cannot sign with the key \"%1\": %2").arg(native(keyFile), key.errorString()));
    // Stored before the comparisons below, because wrongKeyAdvice() reads it from the member.
    signingPublicKey = key.publicKey();
    const QString signer = QString::fromLatin1(signingPublicKey);
    // arg() replaces only % followed by a digit (or L and a digit), so [%General] reaches the
    // author as written.
    if (releaseKey.isEmpty())
        return fail(QStringLiteral("The package's settings.ini has no PublicKey: after installing it, players would "
                                   "take unsigned releases from anyone. Put PublicKey=%1 in it, under [%General].")
                        .arg(signer));
    if (!ReleaseSignature::isPublicKey(releaseKey))
        return fail(QStringLiteral("The PublicKey in the package's settings.ini is not a public key: \"%1\".")
                        .arg(QString::fromLatin1(releaseKey)));

    // Differing keys are right only on a key change. With --key holding A and the package carrying
    // B, --new-key must hold B: A's signature convinces the players who update, and B is what they
    // hold afterwards.
    if (!ReleaseSignature::samePublicKey(releaseKey, signingPublicKey)) {
        if (newKeyFile.isEmpty())
            return fail(QStringLiteral("The package's settings.ini carries PublicKey=%1, but --key signs as %2: after "
                                       "installing it, players would refuse every release signed with --key. %3")
                            .arg(QString::fromLatin1(releaseKey), signer,
                                 wrongKeyAdvice(releaseKey, newestVersion, newestKey)));
        SigningKey newSigningKey(newKeyFile);
        if (!newSigningKey.load())
            return fail(QStringLiteral("Cannot sign with the key \"%1\": %2")
                            .arg(native(newKeyFile), newSigningKey.errorString()));
        const QByteArray newPublicKey = newSigningKey.publicKey();
        if (!ReleaseSignature::samePublicKey(releaseKey, newPublicKey))
            return fail(QStringLiteral("--new-key signs as %1, but the package's settings.ini carries PublicKey=%2.")
                            .arg(QString::fromLatin1(newPublicKey), QString::fromLatin1(releaseKey)));
    } else if (!newKeyFile.isEmpty()) {
        // If this passed, ownKey() would choose --new-key for N's own descriptor, although N's
        // players hold the public key of --key.
        return fail(QStringLiteral("--new-key is for a key change, but the package's settings.ini already carries "
                                   "the public key of --key."));
    }
    return true;
}

bool SigningPolicy::isCurrentKey(const QByteArray &publicKey) const
{
    return ReleaseSignature::samePublicKey(publicKey, signingPublicKey);
}

bool SigningPolicy::acceptedBy(const ModSettings &installed, const UpdateSite::Descriptor &existing,
                               const QString &modName) const
{
    // The installed settings are the best evidence, so they decide alone when they could be read:
    // players without a PublicKey have nothing to check against, the others need the very key that
    // signs now.
    if (installed.isRead())
        return installed.publicKey.isEmpty() || isCurrentKey(installed.publicKey);
    // With the settings unreadable, the old descriptor stands in for them: its players accepted
    // that signature, so if the current key verifies it, they hold this key.
    if (!existing.signature.isEmpty())
        return ReleaseSignature::verify(signingPublicKey, existing.signedMessage(modName), existing.signature);
    // Neither settings nor a signature speak against the key, so nothing shows that these players
    // would refuse.
    return true;
}

bool SigningPolicy::sign(const QString &file, const QByteArray &message, QByteArray *signature)
{
    // Success without a key leaves *signature as the caller passed it, so an unsigned publication
    // can take the same path as a signed one.
    if (file.isEmpty())
        return true;
    SigningKey key(file);
    if (!key.sign(message, signature))
        return fail(QStringLiteral("Cannot sign with the key \"%1\": %2").arg(native(file), key.errorString()));
    return true;
}

bool SigningPolicy::fail(const QString &message)
{
    error = message;
    return false;
}
