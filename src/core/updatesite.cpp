/*
 * Builds the paths and addresses of an update site and turns a release's descriptor into INI text
 * and back. The path functions are relative to the site's root; the URL functions put the same
 * paths behind a base address, so what is published and what is fetched agree. Descriptor::read()
 * takes values in without judging them: the offers and notes functions decide later what is
 * usable, and unverifiedSignatures() what is signed. Each signature covers a text built here from
 * the descriptor's fields, so signing and checking must both go through these message functions
 * with the same mod name and starting version.
 */
#include "updatesite.h"

#include "filemanifest.h"
#include "inifile.h"
#include "releasesignature.h"
#include "sha256.h"
#include "updatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <algorithm>

namespace UpdateSite {

namespace {

// Relative, with its slash at the end: underBase() puts in the slash before it, and the paths
// below append a version or a file name directly.
const QString updateFolder = QStringLiteral("update/");

// Every key a descriptor may hold, as written.
const QStringList descriptorKeys = {
    QStringLiteral("newVersion"),
    QStringLiteral("Size"),
    QStringLiteral("SHA256"),
    QStringLiteral("PackageSize"),
    QStringLiteral("Signature"),
    QStringLiteral("Patch"),
    QStringLiteral("PatchSize"),
    QStringLiteral("PatchSHA256"),
    QStringLiteral("PatchSignature"),
    QStringLiteral("Published"),
    QStringLiteral("PublishedSignature"),
    QStringLiteral("Files"),
    QStringLiteral("FilesSize"),
    QStringLiteral("FilesSHA256"),
    QStringLiteral("FilesSignature"),
    QStringLiteral("Notes"),
    QStringLiteral("NotesSignature"),
    QStringLiteral("EarlierNotes"),
    QStringLiteral("EarlierNotesSignature"),
    QStringLiteral("ModName"),
};

// T and Z are quoted, so they are plain letters to Qt: parsing does not take the Z as a time zone,
// and publicationTime() has to set UTC itself.
const QString publicationTimeFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");

// Joined as text, not resolved as a relative link, which would drop the last folder of a base
// written without a final slash. A "?" or "#" in the base would take the path into the query or
// fragment.
QUrl underBase(const QString &baseUrl, const QString &path)
{
    return QUrl(baseUrl + QLatin1Char('/') + path, QUrl::TolerantMode);
}

// A descriptor's value for key as written. QSettings reads an unquoted comma
// as a list separator, which would turn "12,4 МБ" into two values; the line
// itself is taken then.
QString valueAsWritten(const QString &fileName, const QSettings &ini, const QString &key)
{
    // The section "[%General]" is the group "General" to QSettings, while a plain "[General]"
    // would hold keys without a group. Hence the prefix on each key read here.
    const QVariant value = ini.value(QStringLiteral("General/") + key);
    if (value.userType() != QMetaType::QStringList)
        return value.toString();
    // For "Size=12,4 МБ" QSettings yields the list "12" and "4 МБ", and the exact text between
    // them is gone, so the file is read a second time.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The match is on bytes, with the case as given and no blank before "=". The first such line
    // in the file is taken, whatever section it stands in; without one the value is empty.
    const QByteArray prefix = key.toUtf8() + '=';
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith(prefix))
            return QString::fromUtf8(trimmed.mid(prefix.size())).trimmed();
    }
    return QString();
}

// A note as the player sees it: only what isShownInNotes() lets through, and empty when base64 is not
// a note (not base64 of UTF-8, or beyond the bounds).
QString shownNote(const QByteArray &base64)
{
    // Strict decoding: a single foreign character makes the note empty instead of being skipped.
    // The size limit applies to the decoded bytes, before the characters not shown are dropped.
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() > maxNotesBytes || !Ini::isUtf8(decoded.decoded))
        return QString();
    QString text;
    for (const QChar c : QString::fromUtf8(decoded.decoded)) {
        if (isShownInNotes(c))
            text.append(c);
    }
    // Trailing blanks go before the lines are counted, so closing line breaks do not use up the
    // limit.
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    // A text with n line breaks has n + 1 lines, so "less than" allows exactly maxNotesLines
    // lines.
    return text.count(QLatin1Char('\n')) < maxNotesLines ? text : QString();
}

// A byte count as written, or -1 when absent or not one.
qint64 byteCount(const QVariant &value)
{
    // "0" stays 0, a real size, while "-5", "12 KB" and a number too large for qint64 all give -1.
    // A value split at a comma turns into an empty string, and so into -1 as well.
    bool ok = false;
    const qint64 bytes = value.toString().toLongLong(&ok);
    return ok && bytes >= 0 ? bytes : -1;
}

} // namespace

// For version "12" this is "update/12/version.ini". The version goes in unchecked;
// isPublishableVersion() is the test that keeps it to digits.
QString descriptorPath(const QString &version)
{
    return updateFolder + version + QLatin1Char('/') + UpdateFiles::descriptor;
}

QString packagePath(const QString &version)
{
    return updateFolder + version + QLatin1Char('/') + UpdateFiles::package;
}

// The name is no publishable version, so describedVersions() cannot take it for a release.
QString pendingPublicationPath()
{
    return updateFolder + QStringLiteral(".publishing");
}

QString versionIndexPath()
{
    return updateFolder + QStringLiteral("versions.txt");
}

// Lies at the site's top, not under the update folder like the other paths here.
QString publicationLockPath()
{
    return QStringLiteral(".updater-publish.lock");
}

bool isPublishingLeftover(const QString &fileName)
{
    return fileName.startsWith(publishingLeftoverPrefix);
}

// A folder counts only when its name is a publishable version and it holds a descriptor file; one
// without a descriptor is left out.
QStringList describedVersions(const QString &siteFolder)
{
    const QDir site(siteFolder);
    QStringList found;
    // A site without an update folder lists nothing.
    for (const QString &name : QDir(site.filePath(updateFolder)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (isPublishableVersion(name) && QFileInfo(site.filePath(descriptorPath(name))).isFile())
            found.append(name);
    }
    // Compared as numbers, since by name "10" would come before "9". Two names cannot share a
    // number, because isPublishableVersion() refuses leading zeros.
    std::sort(found.begin(), found.end(),
              [](const QString &a, const QString &b) { return versionNumber(a) < versionNumber(b); });
    return found;
}

QUrl descriptorUrl(const QString &baseUrl, const QString &version)
{
    return underBase(baseUrl, descriptorPath(version));
}

QUrl packageUrl(const QString &baseUrl, const QString &version)
{
    return underBase(baseUrl, packagePath(version));
}

// From version "7" this gives "update-from-7.zip", a name that isPatchFileName() accepts.
QString patchFileName(const QString &fromVersion)
{
    return QStringLiteral("update-from-") + fromVersion + QStringLiteral(".zip");
}

QString patchPath(const QString &newVersion, const QString &fileName)
{
    return updateFolder + newVersion + QLatin1Char('/') + fileName;
}

QUrl patchUrl(const QString &baseUrl, const QString &newVersion, const QString &fileName)
{
    return underBase(baseUrl, patchPath(newVersion, fileName));
}

// The name comes from a descriptor and ends up in a path and a URL. Without slashes, backslashes,
// "%", "?" or a leading dot it stays one file in the version's folder and needs no escaping.
bool isPatchFileName(const QString &name)
{
    if (name.size() <= 4 || name.size() > 255 || name.startsWith(QLatin1Char('.'))
        || !name.endsWith(QLatin1String(".zip")))
        return false;
    for (const QChar c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                           || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')
                           || c == QLatin1Char('_') || c == QLatin1Char('-');
        if (!plain)
            return false;
    }
    return true;
}

QString filesManifestPath(const QString &version)
{
    return updateFolder + version + QLatin1Char('/') + filesManifestName;
}

QUrl filesManifestUrl(const QString &baseUrl, const QString &version)
{
    return underBase(baseUrl, filesManifestPath(version));
}

// Text that is no number, or one beyond int's range, gives 0 and cannot be told from a real "0".
// Check with isPublishableVersion() first where that matters.
int versionNumber(const QString &text)
{
    return text.toInt(nullptr, 10);
}

// Allows one spelling per number: "7" passes, while "07", "+7" and " 7" do not. This keeps a
// version's folder name and its number in step.
bool isPublishableVersion(const QString &text, int *value)
{
    if (text.isEmpty() || (text.size() > 1 && text.startsWith(QLatin1Char('0'))))
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    // Digits alone are not enough: "2147483648" passes the loop but overflows int. On failure
    // value keeps what it held, and it may be null.
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    if (ok && value)
        *value = number;
    return ok;
}

// Optional keys are left out when empty or negative, which is how read() reports an absent key.
// Values are written without quotes, so a comma in Size or ModName stays bare and valueAsWritten()
// must recover it.
QByteArray Descriptor::toIni() const
{
    QByteArray ini = "[%General]\nnewVersion=" + newVersion.toUtf8() + "\nSize=" + size.toUtf8() + "\n";
    if (!sha256.isEmpty())
        ini += "SHA256=" + sha256 + "\n";
    if (packageSize >= 0)
        ini += "PackageSize=" + QByteArray::number(packageSize) + "\n";
    if (!signature.isEmpty())
        ini += "Signature=" + signature + "\n";
    if (!modName.isEmpty())
        ini += "ModName=" + modName.toUtf8() + "\n";
    if (!published.isEmpty())
        ini += "Published=" + published.toUtf8() + "\n";
    if (!publishedSignature.isEmpty())
        ini += "PublishedSignature=" + publishedSignature + "\n";
    if (!notes.isEmpty())
        ini += "Notes=" + notes + "\n";
    if (!notesSignature.isEmpty())
        ini += "NotesSignature=" + notesSignature + "\n";
    if (!earlierNotes.isEmpty())
        ini += "EarlierNotes=" + earlierNotes + "\n";
    if (!earlierNotesSignature.isEmpty())
        ini += "EarlierNotesSignature=" + earlierNotesSignature + "\n";
    // The patch keys depend on the name: without one, neither size, digest nor signature is
    // written. The list of files below follows the same rule.
    if (!patch.isEmpty()) {
        ini += "Patch=" + patch.toUtf8() + "\nPatchSize=" + QByteArray::number(patchSize)
               + "\nPatchSHA256=" + patchSha256 + "\n";
        if (!patchSignature.isEmpty())
            ini += "PatchSignature=" + patchSignature + "\n";
    }
    if (!files.isEmpty()) {
        ini += "Files=" + files.toUtf8() + "\nFilesSize=" + QByteArray::number(filesSize)
               + "\nFilesSHA256=" + filesSha256 + "\n";
        if (!filesSignature.isEmpty())
            ini += "FilesSignature=" + filesSignature + "\n";
    }
    return ini;
}

// Reports no errors of its own: absent or malformed values become empty strings or -1. Digests are
// lower-cased because Sha256::isHexDigest() accepts no capitals and because they enter the signed
// messages in that form.
Descriptor Descriptor::read(const QString &fileName)
{
    const auto ini = Ini::open(fileName);
    Descriptor descriptor;
    descriptor.newVersion = ini->value(QStringLiteral("General/newVersion")).toString();
    descriptor.size = valueAsWritten(fileName, *ini, QStringLiteral("Size"));
    descriptor.sha256 = ini->value(QStringLiteral("General/SHA256")).toString().trimmed().toLower().toLatin1();
    descriptor.packageSize = byteCount(ini->value(QStringLiteral("General/PackageSize")));
    descriptor.signature = ini->value(QStringLiteral("General/Signature")).toString().trimmed().toLatin1();
    descriptor.modName = valueAsWritten(fileName, *ini, QStringLiteral("ModName"));
    descriptor.patch = ini->value(QStringLiteral("General/Patch")).toString().trimmed();
    descriptor.patchSize = byteCount(ini->value(QStringLiteral("General/PatchSize")));
    descriptor.patchSha256 =
        ini->value(QStringLiteral("General/PatchSHA256")).toString().trimmed().toLower().toLatin1();
    descriptor.patchSignature = ini->value(QStringLiteral("General/PatchSignature")).toString().trimmed().toLatin1();
    descriptor.published = ini->value(QStringLiteral("General/Published")).toString().trimmed();
    descriptor.publishedSignature =
        ini->value(QStringLiteral("General/PublishedSignature")).toString().trimmed().toLatin1();
    descriptor.files = ini->value(QStringLiteral("General/Files")).toString().trimmed();
    descriptor.filesSize = byteCount(ini->value(QStringLiteral("General/FilesSize")));
    descriptor.filesSha256 =
        ini->value(QStringLiteral("General/FilesSHA256")).toString().trimmed().toLower().toLatin1();
    descriptor.filesSignature = ini->value(QStringLiteral("General/FilesSignature")).toString().trimmed().toLatin1();
    descriptor.notes = ini->value(QStringLiteral("General/Notes")).toString().trimmed().toLatin1();
    descriptor.notesSignature = ini->value(QStringLiteral("General/NotesSignature")).toString().trimmed().toLatin1();
    // Taken as written because a value split at a comma would turn into an empty string and look
    // absent; this way it still reaches the signature check.
    descriptor.earlierNotes = valueAsWritten(fileName, *ini, QStringLiteral("EarlierNotes")).trimmed().toLatin1();
    descriptor.earlierNotesSignature =
        ini->value(QStringLiteral("General/EarlierNotesSignature")).toString().trimmed().toLatin1();
    ini->beginGroup(QStringLiteral("General"));
    const QStringList written = ini->childKeys();
    ini->endGroup();
    // Looks for a key that differs from a known one in case alone, such as "sha256" for "SHA256",
    // so the mistake can be named. The first one found is kept; unknown keys are passed over.
    for (const QString &key : written) {
        const auto meant = std::find_if(descriptorKeys.cbegin(), descriptorKeys.cend(), [&key](const QString &known) {
            return key != known && key.compare(known, Qt::CaseInsensitive) == 0;
        });
        if (meant != descriptorKeys.cend()) {
            descriptor.miscasedKey = key;
            descriptor.meantKey = *meant;
            break;
        }
    }
    return descriptor;
}

// Changing one byte of this text, its order or its line breaks voids the signatures already made.
// The first line names the kind of message, so a signature over one kind does not fit another. The
// mod's name is the caller's, not the descriptor's own ModName.
QByteArray Descriptor::signedMessage(const QString &modName) const
{
    return "mod-updater release 2\nmod=" + modName.toUtf8() + "\nversion=" + newVersion.toUtf8() + "\nsha256=" + sha256
           + "\nsize=" + QByteArray::number(packageSize) + "\n";
}

// Includes the package's digest and size, so a signed time cannot be moved to another package.
QByteArray Descriptor::publishedSignedMessage(const QString &modName) const
{
    return "mod-updater published 1\nmod=" + modName.toUtf8() + "\nversion=" + newVersion.toUtf8() + "\nsha256="
           + sha256 + "\nsize=" + QByteArray::number(packageSize) + "\npublished=" + published.toUtf8() + "\n";
}

// The note is signed in its base64 form, as it stands in the descriptor, not as the player sees
// it.
QByteArray Descriptor::notesSignedMessage(const QString &modName) const
{
    return "mod-updater notes 1\nmod=" + modName.toUtf8() + "\nversion=" + newVersion.toUtf8() + "\nsha256=" + sha256
           + "\nsize=" + QByteArray::number(packageSize) + "\nnotes=" + notes + "\n";
}

// Filters the text but does not check its signature; that is for unverifiedSignatures().
QString Descriptor::releaseNote() const
{
    return shownNote(notes);
}

// Names the starting version too, so the signature holds only for an update from that version.
QByteArray Descriptor::earlierNotesSignedMessage(const QString &modName, const QString &fromVersion) const
{
    return "mod-updater earlier notes 1\nmod=" + modName.toUtf8() + "\nversion=" + newVersion.toUtf8()
           + "\nfrom=" + fromVersion.toUtf8() + "\nsha256=" + sha256 + "\nsize=" + QByteArray::number(packageSize)
           + "\nnotes=" + earlierNotes + "\n";
}

// Entries are "version:base64" with one space between, newest first. For newVersion 12, "11:...
// 9:..." is accepted, while 9 before 11, a repeated 11 or a 12 makes the whole result empty.
QVector<ReleaseNote> Descriptor::earlierReleaseNotes() const
{
    const QList<QByteArray> entries = earlierNotes.split(' ');
    QVector<ReleaseNote> shown;
    // Splitting an empty value still gives one empty entry, so emptiness is tested on the value
    // itself. At most maxReleasesNoted - 1 entries pass.
    if (earlierNotes.isEmpty() || entries.size() >= maxReleasesNoted)
        return shown;
    int below = versionNumber(newVersion);
    for (const QByteArray &entry : entries) {
        const int colon = entry.indexOf(':');
        const QString version = QString::fromLatin1(entry.left(colon));
        int number = 0;
        // A broken entry discards the notes already gathered as well, whereas a note that merely
        // cannot be shown is skipped below and the others stay.
        if (colon < 0 || !isPublishableVersion(version, &number) || number >= below)
            return {};
        below = number;
        const QString text = shownNote(entry.mid(colon + 1));
        if (!text.isEmpty())
            shown.append({version, text});
    }
    return shown;
}

// Base64 holds neither a space nor a colon, so both can serve as separators. The order is kept as
// given: the caller must pass the newest first, or earlierReleaseNotes() returns nothing.
QByteArray Descriptor::encodeEarlierNotes(const QVector<EncodedNote> &notes)
{
    QByteArrayList entries;
    for (const EncodedNote &note : notes)
        entries << note.version.toLatin1() + ':' + note.notes;
    return entries.join(' ');
}

// The line break is let through first because it is itself a control character and would fail the
// category test below. Tabs and carriage returns do fail it, so Windows line ends come out as
// plain ones.
bool isShownInNotes(QChar c)
{
    if (c == QLatin1Char('\n'))
        return true;
    // The marks (U+061C, U+200E, U+200F), embeddings and overrides (U+202A to U+202E) and isolates
    // (U+2066 to U+2069) of the bidirectional algorithm.
    const char16_t code = c.unicode();
    // Unicode classes these as format characters, which the category tests do not catch, so they
    // are listed by number.
    const bool reorders = code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E)
                          || (code >= 0x2066 && code <= 0x2069);
    return !reorders && c.category() != QChar::Other_Control && c.category() != QChar::Separator_Line
           && c.category() != QChar::Separator_Paragraph;
}

// Base64 puts a note of several lines on one INI line, without commas for QSettings to split at.
QByteArray Descriptor::encodeNotes(const QString &text)
{
    return text.toUtf8().toBase64();
}

// The parsed value counts as local time, so its date and time are taken over unchanged and marked
// as UTC: "12:00:00Z" stays twelve o'clock UTC on every machine. Absent or malformed text gives a
// null time.
QDateTime Descriptor::publicationTime() const
{
    const QDateTime asRead = QDateTime::fromString(published, publicationTimeFormat);
    return asRead.isValid() ? QDateTime(asRead.date(), asRead.time(), Qt::UTC) : QDateTime();
}

// Converts to UTC before formatting, since the Z is written whatever zone the time is in.
QString Descriptor::publicationTimeText(const QDateTime &time)
{
    return time.toUTC().toString(publicationTimeFormat);
}

// True for a single trace of a patch, even a lone PatchSize=0, so that unverifiedSignatures()
// demands a signature for leftovers too.
bool Descriptor::mentionsPatch() const
{
    return !patch.isEmpty() || patchSize >= 0 || !patchSha256.isEmpty() || !patchSignature.isEmpty();
}

// Stricter than mentionsPatch(): name, size and digest must all be usable. The signature is not
// looked at here.
bool Descriptor::offersPatch() const
{
    return isPatchFileName(patch) && patchSize >= 0 && Sha256::isHexDigest(patchSha256);
}

QByteArray Descriptor::patchSignedMessage(const QString &modName, const QString &fromVersion) const
{
    return "mod-updater patch 2\nmod=" + modName.toUtf8() + "\nversion=" + newVersion.toUtf8()
           + "\nfrom=" + fromVersion.toUtf8() + "\nname=" + patch.toUtf8() + "\nsha256=" + patchSha256
           + "\nsize=" + QByteArray::number(patchSize) + "\n";
}

bool Descriptor::mentionsFiles() const
{
    return !files.isEmpty() || filesSize >= 0 || !filesSha256.isEmpty() || !filesSignature.isEmpty();
}

// The name must be exactly the one filesManifestUrl() asks for, and the size is bounded before
// anything is fetched.
bool Descriptor::offersFiles() const
{
    return files == filesManifestName && filesSize >= 0 && filesSize <= FileManifest::maxBytes
           && Sha256::isHexDigest(filesSha256);
}

QByteArray Descriptor::filesSignedMessage(const QString &modName) const
{
    return "mod-updater files 1\nmod=" + modName.toUtf8() + "\nversion=" + newVersion.toUtf8()
           + "\nname=" + files.toUtf8() + "\nsha256=" + filesSha256 + "\nsize=" + QByteArray::number(filesSize) + "\n";
}

// Returns the INI names of the signatures that fail; an empty list means that all required ones
// hold. The release's own signature is always required, the others once their part is mentioned.
// fromVersion must be the version the patch and the earlier notes were signed for.
QStringList Descriptor::unverifiedSignatures(const QByteArray &key, const QString &modName,
                                             const QString &fromVersion) const
{
    QStringList unverified;
    if (!ReleaseSignature::verify(key, signedMessage(modName), signature))
        unverified << QStringLiteral("Signature");
    // A patch key, a list of files, a publication time or a note is either absent or the author's:
    // one without its signature is refused like a wrong one. A descriptor without a time is from
    // before times were kept.
    if (mentionsPatch() && !ReleaseSignature::verify(key, patchSignedMessage(modName, fromVersion), patchSignature))
        unverified << QStringLiteral("PatchSignature");
    if (mentionsFiles() && !ReleaseSignature::verify(key, filesSignedMessage(modName), filesSignature))
        unverified << QStringLiteral("FilesSignature");
    // Either half alone triggers the check: a time without a signature fails, and so does a
    // signature left behind without its time. Both kinds of notes are treated alike.
    if ((!published.isEmpty() || !publishedSignature.isEmpty())
        && !ReleaseSignature::verify(key, publishedSignedMessage(modName), publishedSignature))
        unverified << QStringLiteral("PublishedSignature");
    if ((!notes.isEmpty() || !notesSignature.isEmpty())
        && !ReleaseSignature::verify(key, notesSignedMessage(modName), notesSignature))
        unverified << QStringLiteral("NotesSignature");
    if ((!earlierNotes.isEmpty() || !earlierNotesSignature.isEmpty())
        && !ReleaseSignature::verify(key, earlierNotesSignedMessage(modName, fromVersion), earlierNotesSignature))
        unverified << QStringLiteral("EarlierNotesSignature");
    return unverified;
}

} // namespace UpdateSite
