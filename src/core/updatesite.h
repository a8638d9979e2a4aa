#ifndef UPDATESITE_H
#define UPDATESITE_H

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

// The update site as the updater and the publishing tool both see it: where
// a version's descriptor and package live, what a descriptor holds, and how
// versions are written. Nothing else spells these paths or keys.
namespace UpdateSite {

// Paths below the site's root, with "/" between folders.
QString descriptorPath(const QString &version);
QString packagePath(const QString &version);
// While a publication is being written: it names the version, so that an
// interrupted one is found and finished by running it again.
QString pendingPublicationPath();
// The versions that have a descriptor, one per line in version order, so that
// a site can be checked over http, which lists no folders.
QString versionIndexPath();
// Held by a publication for its whole run, at the site's top, outside what is
// served below "update/": two publications into one site must not interleave.
QString publicationLockPath();
// The publishing tool's work folders and half-written files inside "update/"
// carry this prefix, so a run killed midway leaves nothing that the next run
// cannot tell from the site's own files and remove.
inline const QString publishingLeftoverPrefix = QStringLiteral(".updater-publish-");
bool isPublishingLeftover(const QString &fileName);
// The versions that have a descriptor in the site folder siteFolder, in version
// order: what the version index lists.
QStringList describedVersions(const QString &siteFolder);
// The same below a mod's URL setting (no trailing slash), parsed tolerantly.
QUrl descriptorUrl(const QString &baseUrl, const QString &version);
QUrl packageUrl(const QString &baseUrl, const QString &version);

// A patch lies beside the new version's package and is named after the version it
// updates: "update-from-V.zip". Only what changed since V is in it.
QString patchFileName(const QString &fromVersion);
QString patchPath(const QString &newVersion, const QString &fileName);
QUrl patchUrl(const QString &baseUrl, const QString &newVersion, const QString &fileName);
// A descriptor names its patch by a plain file name, so it can only point into
// the new version's folder: letters, digits, ".", "_" and "-", ending in ".zip".
bool isPatchFileName(const QString &name);
// Beside each version's package, the list of the files it installs (FileManifest), named by
// that version's own descriptor so its up-to-date players can check and repair their mod.
inline const QString filesManifestName = QStringLiteral("files.json");
QString filesManifestPath(const QString &version);
QUrl filesManifestUrl(const QString &baseUrl, const QString &version);

// How the updater compares versions: a signed 32-bit whole number; anything
// that is not one (empty, "1.2", out of range) counts as 0.
int versionNumber(const QString &text);
// How a version must be written on a site: decimal digits without a sign or
// leading zeros, within the signed 32-bit range. A folder named "08" is never
// asked for by a mod whose settings say 8.
bool isPublishableVersion(const QString &text, int *value = nullptr);

// A release's note for its players ("what's new"), shown after the install: UTF-8 text of at
// most this many lines and bytes, lines ending in a line feed.
constexpr int maxNotesLines = 20;
constexpr int maxNotesBytes = 4096;
// Whether the window shows c of a note as it is: text and line feeds. Not other control characters
// nor line breaks (VT, FF, U+0085, U+2028, U+2029: the log would break lines the count does not
// see), nor the controls that reorder text (U+202E shows "gpj.exe" as "exe.jpg").
bool isShownInNotes(QChar c);
// A player who skips releases sees the notes of each one after the installed version, newest first,
// but of at most this many releases: the offered one's and those just before it. Ten notes at their
// bound, in base64, take under 56 KiB of the 64 KiB a descriptor may have.
constexpr int maxReleasesNoted = 10;

// One release's note, as the player sees it.
struct ReleaseNote
{
    QString version;
    QString text;
};
// A release's note as descriptors carry it (base64 of its UTF-8 text), tagged with its version.
struct EncodedNote
{
    QString version;
    QByteArray notes;
};

// A version descriptor: what the server offers a version's players.
struct Descriptor
{
    QString newVersion;
    QString size;            // free text shown to the player, exactly as written
    QByteArray sha256;       // the package's digest, lower-case hex; optional
    qint64 packageSize = -1; // the package's bytes, when signed; -1 when absent
    QByteArray signature;    // base64 Ed25519 signature of signedMessage(); optional
    // The mod name the signatures are made for, so that a player's updater can tell a ModName
    // that differs from the author's from a forged release. Every signed message names it, so
    // the signatures cover it; optional, and ignored by updaters that do not know it.
    QString modName;

    // The patch from the version whose folder holds this descriptor, when the site
    // has one. size (above) then describes the patch: it is what the player fetches.
    // An updater that does not know these keys takes the full package as before.
    QString patch;             // its file name, beside the package
    qint64 patchSize = -1;     // its bytes
    QByteArray patchSha256;    // lower-case hex
    QByteArray patchSignature; // base64 Ed25519 signature of patchSignedMessage()

    // When the publication that wrote this descriptor ran, "yyyy-MM-ddTHH:mm:ssZ" in UTC, and
    // the base64 Ed25519 signature of publishedSignedMessage(). Kept apart from Signature, so
    // updaters that know nothing of it still verify the release. Both optional.
    QString published;
    QByteArray publishedSignature;

    // In the offered version's own descriptor: its list of files, beside its package, with its size,
    // SHA-256 and the base64 Ed25519 signature of filesSignedMessage(). Updaters that do not know
    // these keys ignore them.
    QString files;
    qint64 filesSize = -1;
    QByteArray filesSha256;
    QByteArray filesSignature;
    // The release's note as written: base64 of its UTF-8 text, so that one value holds its lines;
    // and the base64 Ed25519 signature of notesSignedMessage(). Apart from Signature for the same
    // reason as the time. Both optional.
    QByteArray notes;
    QByteArray notesSignature;
    // The notes of the releases between the version whose folder holds this descriptor and
    // newVersion, newest first, at most maxReleasesNoted - 1: "VERSION:BASE64" each, separated by
    // spaces; and the base64 Ed25519 signature of earlierNotesSignedMessage(). A player who skips
    // those releases reads their notes too; an updater that does not know these keys shows the
    // newest note alone. Both optional.
    QByteArray earlierNotes;
    QByteArray earlierNotesSignature;

    // Keys are read as the format spells them; one written in another case
    // ("sha256", "NewVersion") would be missed without a word, its check or
    // offer lost. The first such key as written, and as it is meant; empty when none.
    QString miscasedKey;
    QString meantKey;

    // The INI text of the descriptor, under "[%General]".
    QByteArray toIni() const;
    // Reads a descriptor file; a missing or unreadable one gives empty fields.
    static Descriptor read(const QString &fileName);

    // What the signature covers, as UTF-8 bytes: one line each, in this order,
    //   "mod-updater release 2\n" "mod=NAME\n" "version=N\n" "sha256=HEX\n" "size=BYTES\n"
    // so a signature holds only for this version of this very package, offered to
    // players of the mod named NAME (their settings.ini's ModName): two mods signed
    // with one key cannot be served each other's releases.
    QByteArray signedMessage(const QString &modName) const;

    // What the publication time's signature covers, as UTF-8 bytes:
    //   "mod-updater published 1\n" "mod=NAME\n" "version=N\n" "sha256=HEX\n" "size=BYTES\n" "published=TIME\n"
    // Bound to the release, so a time cannot be moved onto another version's descriptor.
    QByteArray publishedSignedMessage(const QString &modName) const;
    // The publication time, invalid when absent or not written as the format says.
    QDateTime publicationTime() const;
    static QString publicationTimeText(const QDateTime &time);

    // What the note's signature covers, as UTF-8 bytes:
    //   "mod-updater notes 1\n" "mod=NAME\n" "version=N\n" "sha256=HEX\n" "size=BYTES\n" "notes=BASE64\n"
    // Bound to the release, so a note cannot be moved onto another version's descriptor.
    QByteArray notesSignedMessage(const QString &modName) const;
    // The note as the player sees it: only what isShownInNotes() lets through, and empty when
    // there is none or it is not one (not base64 of UTF-8, or beyond the bounds above).
    QString releaseNote() const;
    static QByteArray encodeNotes(const QString &text);
    // What the earlier notes' signature covers, as UTF-8 bytes:
    //   "mod-updater earlier notes 1\n" "mod=NAME\n" "version=N\n" "from=V\n" "sha256=HEX\n" "size=BYTES\n"
    //   "notes=VALUE\n"
    // Bound to the release and to the version V they are offered to, whose players skip those releases.
    QByteArray earlierNotesSignedMessage(const QString &modName, const QString &fromVersion) const;
    // The earlier notes as the player sees them, newest first: only releases before newVersion, each
    // version once and in descending order, each note as releaseNote() reads one; at most
    // maxReleasesNoted - 1. Nothing of a value that is not written as the format says.
    QVector<ReleaseNote> earlierReleaseNotes() const;
    // The value of earlierNotes for these notes, newest first.
    static QByteArray encodeEarlierNotes(const QVector<EncodedNote> &notes);

    // True when any patch key is present, well-formed or not.
    bool mentionsPatch() const;
    // True when the patch keys name a patch the updater can fetch and check.
    bool offersPatch() const;
    // What the patch signature covers, as UTF-8 bytes:
    //   "mod-updater patch 2\n" "mod=NAME\n" "version=N\n" "from=V\n" "name=FILE\n" "sha256=HEX\n"
    //   "size=BYTES\n"
    // Naming V binds it to the version it was built against: a patch moved to
    // another version's folder does not verify.
    QByteArray patchSignedMessage(const QString &modName, const QString &fromVersion) const;

    // True when any key of the list of files is present, well-formed or not.
    bool mentionsFiles() const;
    // True when those keys name a list the updater can fetch and check.
    bool offersFiles() const;
    // What the list's signature covers, as UTF-8 bytes:
    //   "mod-updater files 1\n" "mod=NAME\n" "version=N\n" "name=FILE\n" "sha256=HEX\n" "size=BYTES\n"
    QByteArray filesSignedMessage(const QString &modName) const;

    // The descriptor's signature keys that key does not verify for the mod modName, as offered to
    // players of fromVersion, in the order Signature, PatchSignature, FilesSignature,
    // PublishedSignature, NotesSignature, EarlierNotesSignature; empty when every signed part is the author's.
    QStringList unverifiedSignatures(const QByteArray &key, const QString &modName, const QString &fromVersion) const;
};

} // namespace UpdateSite

#endif // UPDATESITE_H
