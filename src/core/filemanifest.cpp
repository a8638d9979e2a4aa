#include "filemanifest.h"

#include "jsonroot.h"
#include "patchmanifest.h"
#include "sha256.h"
#include "updatefiles.h"
#include "zipdirectory.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

// Written by toJson() and the one format read() accepts, so raising it alone makes manifests
// already written unreadable.
const int formatVersion = 1;

// JSON numbers are doubles: whole numbers up to 2^53 come through exactly.
qint64 wholeNumber(const QJsonValue &value)
{
    // A missing or non-numeric value becomes -1, which callers refuse as negative. The range is
    // tested before the cast, since converting a double that qint64 cannot hold is undefined. 1.5
    // casts to 1, differs from 1.0 and so gives -1 too.
    const double number = value.toDouble(-1);
    return number >= 0 && number <= 9007199254740992.0 && number == double(qint64(number)) ? qint64(number) : -1;
}

} // namespace

QByteArray FileManifest::toJson() const
{
    QJsonArray list;
    for (const File &file : files) {
        QJsonObject entry{{QStringLiteral("path"), file.path},
                          {QStringLiteral("size"), double(file.size)},
                          {QStringLiteral("sha256"), QString::fromLatin1(file.sha256)},
                          {QStringLiteral("offset"), double(file.offset)},
                          {QStringLiteral("dataOffset"), double(file.dataOffset)},
                          {QStringLiteral("compressedSize"), double(file.compressedSize)},
                          {QStringLiteral("method"), file.method}};
        if (file.playerFile)
            entry.insert(QStringLiteral("player"), true);
        list.append(entry);
    }
    QJsonObject root{{QStringLiteral("format"), formatVersion},
                     {QStringLiteral("version"), version},
                     {QStringLiteral("packageSha256"), QString::fromLatin1(packageSha256)},
                     {QStringLiteral("packageSize"), double(packageSize)},
                     {QStringLiteral("files"), list}};
    // Absent without marks: a list without them keeps the bytes it had before they were kept.
    if (!playerGlobs.isEmpty())
        root.insert(QStringLiteral("playerFiles"), QJsonArray::fromStringList(playerGlobs));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool FileManifest::withinBounds(const QByteArray &json, QString *error)
{
    if (json.size() > maxBytes) {
        *error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return false;
    }
    return JsonRoot::withinBounds(json, error);
}

bool FileManifest::read(const QByteArray &json)
{
    if (!withinBounds(json, &error))
        return false;
    QJsonObject root;
    if (!JsonRoot::read(json, {formatVersion}, &root, &error))
        return false;
    const QString readVersion = root.value(QStringLiteral("version")).toString();
    const QByteArray readPackageSha256 = root.value(QStringLiteral("packageSha256")).toString().toLatin1();
    const qint64 readPackageSize = wholeNumber(root.value(QStringLiteral("packageSize")));
    if (readVersion.isEmpty() || !Sha256::isHexDigest(readPackageSha256) || readPackageSize < 0
        || !root.value(QStringLiteral("files")).isArray()) {
        error = QStringLiteral("\"version\", \"packageSha256\", \"packageSize\" or \"files\" is missing");
        return false;
    }
    QVector<File> list;
    QSet<QString> seen;
    for (const QJsonValue &value : root.value(QStringLiteral("files")).toArray()) {
        const QJsonObject entry = value.toObject();
        File file;
        file.path = entry.value(QStringLiteral("path")).toString();
        file.size = wholeNumber(entry.value(QStringLiteral("size")));
        file.sha256 = entry.value(QStringLiteral("sha256")).toString().toLatin1();
        // The release's own, whatever a list from an older publisher says: keeping the player's would
        // keep an old version, URL and key, and the full package could never repair it.
        file.playerFile = entry.value(QStringLiteral("player")).toBool()
                          && file.path.compare(UpdateFiles::settings, Qt::CaseInsensitive) != 0;
        file.offset = wholeNumber(entry.value(QStringLiteral("offset")));
        file.dataOffset = wholeNumber(entry.value(QStringLiteral("dataOffset")));
        file.compressedSize = wholeNumber(entry.value(QStringLiteral("compressedSize")));
        file.method = entry.value(QStringLiteral("method")).toInt(-1);
        // The updater later writes under these paths and asks for these ranges.
        if (!PatchManifest::isModPath(file.path) || seen.contains(file.path.toLower())) {
            error = QStringLiteral("a path that is not a file of the mod, or twice: \"%1\"").arg(file.path);
            return false;
        }
        if (file.size < 0 || !Sha256::isHexDigest(file.sha256) || file.offset < 0 || file.compressedSize < 0
            || file.method < 0 || file.dataOffset < file.offset + ZipDirectory::localHeaderSize
            || file.dataOffset + file.compressedSize > readPackageSize) {
            error = QStringLiteral("the entry of \"%1\" is incomplete or lies outside the package").arg(file.path);
            return false;
        }
        seen.insert(file.path.toLower());
        list.append(file);
    }
    // Older lists have none; an updater has no use for them, so nothing in them is refused.
    QStringList readGlobs;
    for (const QJsonValue &glob : root.value(QStringLiteral("playerFiles")).toArray()) {
        if (glob.isString())
            readGlobs.append(glob.toString());
    }
    version = readVersion;
    playerGlobs = readGlobs;
    packageSha256 = readPackageSha256;
    packageSize = readPackageSize;
    files = list;
    return true;
}

bool FileManifest::readFile(const QString &fileName, const QByteArray &sha256, qint64 size)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    // The extra byte exposes a longer file without reading it whole: with size 100, a file of 5000
    // bytes yields 101 and fails the comparison.
    const QByteArray json = file.read(std::min(size, maxBytes) + 1);
    Sha256 hash;
    hash.addData(json.constData(), json.size());
    if (json.size() != size || hash.hexResult() != sha256) {
        error = wrongSizeOrDigest();
        return false;
    }
    return read(json);
}
