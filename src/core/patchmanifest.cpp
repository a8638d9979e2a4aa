/*
 * Writes a patch's manifest as JSON and reads one back, treating what it reads as input that may
 * be wrong. Reading goes from the format to the version names, the removals and then the deltas,
 * and stops at the first entry that does not fit, with the reason in error. Entries are gathered
 * in local lists and reach the object's fields only at the end. The path and name checks are
 * static, so that other code can apply the same rules.
 */
#include "patchmanifest.h"

#include "jsonroot.h"
#include "sha256.h"
#include "updatefiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

namespace {

// Updaters that know no deltas refuse any format but 1, and so fall back to the full package
// rather than install a delta as the file: a patch carries format 2 only when it has deltas.
const int plainFormat = 1;
const int deltaFormat = 2;

bool isDigest(const QJsonValue &value)
{
    // The type is tested first because toString turns a number or a missing value into an empty
    // string.
    return value.isString() && Sha256::isHexDigest(value.toString().toLatin1());
}

} // namespace

QByteArray PatchManifest::toJson() const
{
    QJsonArray files;
    for (const Removal &removal : removed)
        files.append(QJsonObject{{QStringLiteral("path"), removal.path},
                                 {QStringLiteral("sha256"), QString::fromLatin1(removal.sha256)}});
    // The format follows from the list of deltas, so the two cannot disagree in what is written:
    // no deltas gives format 1 and no "deltas" key, one or more gives format 2 with the key.
    QJsonObject root{{QStringLiteral("format"), deltas.isEmpty() ? plainFormat : deltaFormat},
                     {QStringLiteral("from"), fromVersion},
                     {QStringLiteral("to"), toVersion},
                     {QStringLiteral("removed"), files}};
    if (!deltas.isEmpty()) {
        QJsonArray entries;
        for (const Delta &delta : deltas)
            entries.append(QJsonObject{{QStringLiteral("path"), delta.path},
                                       {QStringLiteral("delta"), delta.name},
                                       {QStringLiteral("base_sha256"), QString::fromLatin1(delta.baseSha256)},
                                       {QStringLiteral("sha256"), QString::fromLatin1(delta.sha256)},
                                       {QStringLiteral("size"), double(delta.size)}});
        root.insert(QStringLiteral("deltas"), entries);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool PatchManifest::read(const QByteArray &json)
{
    QJsonObject root;
    // Either format passes here; whether "deltas" suits the one found is checked further down.
    if (!JsonRoot::read(json, {plainFormat, deltaFormat}, &root, &error))
        return false;
    const int format = root.value(QStringLiteral("format")).toInt();
    const QJsonValue from = root.value(QStringLiteral("from"));
    const QJsonValue to = root.value(QStringLiteral("to"));
    const QJsonValue removedFiles = root.value(QStringLiteral("removed"));
    if (!from.isString() || !to.isString() || !removedFiles.isArray()) {
        error = QStringLiteral("\"from\", \"to\" or \"removed\" is missing");
        return false;
    }
    QVector<Removal> paths;
    for (const QJsonValue &value : removedFiles.toArray()) {
        // An entry that is not an object turns into an empty one, whose path is then empty and
        // refused by isModPath.
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(QStringLiteral("path")).toString();
        const QString sha256 = entry.value(QStringLiteral("sha256")).toString();
        if (!isModPath(path)) {
            error = QStringLiteral("a path that is not a file of the mod: \"%1\"").arg(path);
            return false;
        }
        if (!Sha256::isHexDigest(sha256.toLatin1())) {
            error = QStringLiteral("no SHA-256 for \"%1\"").arg(path);
            return false;
        }
        paths.append({path, sha256.toLatin1()});
    }
    const QJsonValue deltaFiles = root.value(QStringLiteral("deltas"));
    // Format 2 needs an array, though an empty one will do. Format 1 must not have the key at all:
    // even a null there is refused, since an updater that knows only format 1 would pass over the
    // deltas unnoticed.
    if (format == deltaFormat ? !deltaFiles.isArray() : !deltaFiles.isUndefined()) {
        error = QStringLiteral("\"deltas\" does not fit format %1").arg(format);
        return false;
    }
    QVector<Delta> deltaEntries;
    // Holds target paths and delta names together, case-folded, because Windows takes "Data/A.bin"
    // and "data/a.bin" for the same file.
    QSet<QString> deltaPaths;
    for (const QJsonValue &value : deltaFiles.toArray()) {
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(QStringLiteral("path")).toString();
        const QString name = entry.value(QStringLiteral("delta")).toString();
        // Two deltas for one file would leave it as whichever came last; one delta for two would be read twice.
        if (!isModPath(path) || !isDeltaName(name) || deltaPaths.contains(path.toCaseFolded())
            || deltaPaths.contains(name.toCaseFolded())) {
            error = QStringLiteral("a delta that is not one of the mod's files: \"%1\" from \"%2\"").arg(path, name);
            return false;
        }
        if (!isDigest(entry.value(QStringLiteral("base_sha256"))) || !isDigest(entry.value(QStringLiteral("sha256")))) {
            error = QStringLiteral("no SHA-256 for the delta of \"%1\"").arg(path);
            return false;
        }
        // A missing or non-numeric size becomes -1 and fails the first test. The range is tested
        // before the conversion to qint64, which is undefined for a double that does not fit. The
        // last test refuses fractions: 10.5 converts to 10, which is not equal to it.
        const double size = entry.value(QStringLiteral("size")).toDouble(-1);
        if (size < 0 || size > double(maximumFileSize) || size != qint64(size)) {
            error = QStringLiteral("no size for the delta of \"%1\"").arg(path);
            return false;
        }
        deltaPaths.insert(path.toCaseFolded());
        deltaPaths.insert(name.toCaseFolded());
        deltaEntries.append({path, name, entry.value(QStringLiteral("base_sha256")).toString().toLatin1(),
                             entry.value(QStringLiteral("sha256")).toString().toLatin1(), qint64(size)});
    }
    // Nothing can fail from here on, so a refused manifest leaves the earlier versions, removals
    // and deltas untouched; only error changes.
    fromVersion = from.toString();
    toVersion = to.toString();
    removed = paths;
    deltas = deltaEntries;
    return true;
}

bool PatchManifest::take(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    const QByteArray json = file.readAll();
    // Closed before the removal, as Windows does not delete a file that is still open this way.
    file.close();
    if (!read(json))
        return false;
    // A manifest that read refuses stays on disk. When it is the removal that fails, the fields
    // already hold the new manifest although the result is false.
    if (!file.remove()) {
        error = file.errorString();
        return false;
    }
    return true;
}

bool PatchManifest::isModPath(const QString &path)
{
    // A colon would allow a drive letter or an NTFS stream name, a backslash is a second separator
    // on Windows, and a null character would cut the name short in system calls.
    if (path.isEmpty() || path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char(':'))
        || path.contains(QChar(0)))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        // Splitting keeps empty parts, so "/a", "a//b" and "a/" are each refused for having one.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    // Only the first part is compared: a reserved name deeper down, inside one of the mod's own
    // folders, is allowed.
    return !UpdateFiles::reservedNames().contains(parts.first(), Qt::CaseInsensitive);
}

bool PatchManifest::isDeltaName(const QString &name)
{
    const QString prefix = UpdateFiles::patchDeltas + QLatin1Char('/');
    // What follows the prefix has to pass as a mod path by itself. The bare prefix leaves an empty
    // rest and fails, and so does the prefix followed by "../x", because of its ".." part.
    return name.startsWith(prefix) && isModPath(name.mid(prefix.size()));
}
