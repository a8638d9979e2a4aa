#ifndef UPDATESITE_H
#define UPDATESITE_H

#include <QByteArray>
#include <QString>
#include <QUrl>

// The update site as the updater and the publishing tool both see it: where
// a version's descriptor and package live, what a descriptor holds, and how
// versions are written. Nothing else spells these paths or keys.
namespace UpdateSite {

// Paths below the site's root, with "/" between folders.
QString descriptorPath(const QString &version);
QString packagePath(const QString &version);
// The same below a mod's URL setting (no trailing slash), parsed tolerantly.
QUrl descriptorUrl(const QString &baseUrl, const QString &version);
QUrl packageUrl(const QString &baseUrl, const QString &version);

// How the updater compares versions: a signed 32-bit whole number; anything
// that is not one (empty, "1.2", out of range) counts as 0.
int versionNumber(const QString &text);
// How a version must be written on a site: decimal digits without a sign or
// leading zeros, within the signed 32-bit range. A folder named "08" is never
// asked for by a mod whose settings say 8.
bool isPublishableVersion(const QString &text, int *value = nullptr);

// A version descriptor: what the server offers a version's players.
struct Descriptor
{
    QString newVersion;
    QString size;          // free text shown to the player, exactly as written
    QByteArray sha256;     // the package's digest, lower-case hex; optional
    qint64 packageSize = -1; // the package's bytes, when signed; -1 when absent
    QByteArray signature;  // base64 Ed25519 signature of signedMessage(); optional

    // The INI text of the descriptor, under "[%General]".
    QByteArray toIni() const;
    // Reads a descriptor file; a missing or unreadable one gives empty fields.
    static Descriptor read(const QString &fileName);

    // What the signature covers, as UTF-8 bytes: one line each, in this order,
    //   "mod-updater release 1\n" "version=N\n" "sha256=HEX\n" "size=BYTES\n"
    // so a signature holds only for this version of this very package.
    QByteArray signedMessage() const;
};

} // namespace UpdateSite

#endif // UPDATESITE_H
