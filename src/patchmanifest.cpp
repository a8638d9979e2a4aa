/*
 * Writes and reads the JSON manifest of a patch. toJson writes the same keys that read requires,
 * and read checks the whole document before it changes a version or the list of removals. take
 * adds loading the manifest from a file and deleting that file. Where one of them returns false,
 * error holds the reason.
 */
#include "patchmanifest.h"

#include "jsonroot.h"
#include "sha256.h"
#include "updatefiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

// Written by toJson and demanded by read: after a change, manifests with the former number are
// refused.
const int formatVersion = 1;

} // namespace

QByteArray PatchManifest::toJson() const
{
    QJsonArray files;
    for (const Removal &removal : removed)
        files.append(QJsonObject{{QStringLiteral("path"), removal.path},
                                 {QStringLiteral("sha256"), QString::fromLatin1(removal.sha256)}});
    const QJsonObject root{{QStringLiteral("format"), formatVersion},
                           {QStringLiteral("from"), fromVersion},
                           {QStringLiteral("to"), toVersion},
                           {QStringLiteral("removed"), files}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool PatchManifest::read(const QByteArray &json)
{
    QJsonObject root;
    if (!JsonRoot::read(json, formatVersion, &root, &error))
        return false;
    const QJsonValue from = root.value(QStringLiteral("from"));
    const QJsonValue to = root.value(QStringLiteral("to"));
    const QJsonValue removedFiles = root.value(QStringLiteral("removed"));
    // An empty "removed" array passes, as a patch may have nothing to remove.
    if (!from.isString() || !to.isString() || !removedFiles.isArray()) {
        error = QStringLiteral("\"from\", \"to\" or \"removed\" is missing");
        return false;
    }
    QVector<Removal> paths;
    for (const QJsonValue &value : removedFiles.toArray()) {
        // An entry that is not an object becomes an empty one, whose empty path isModPath refuses.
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
    fromVersion = from.toString();
    toVersion = to.toString();
    removed = paths;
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
    file.close();
    if (!read(json))
        return false;
    // The manifest has been taken in by now: when only the removal fails, the fields already hold
    // the new values although the result is false.
    if (!file.remove()) {
        error = file.errorString();
        return false;
    }
    return true;
}

bool PatchManifest::isModPath(const QString &path)
{
    // Windows also separates folders with a backslash, which the split below would miss: "a\..\b"
    // would count as one part.
    if (path.isEmpty() || path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char(':'))
        || path.contains(QChar(0)))
        return false;
    // split keeps empty parts, so a leading, trailing or doubled slash is refused: "/a" gives ""
    // and "a".
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    // Only the first part is compared: were "x" reserved, "X/file" would be refused but "data/x"
    // allowed.
    return !UpdateFiles::reservedNames().contains(parts.first(), Qt::CaseInsensitive);
}
