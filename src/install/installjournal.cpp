/*
 * Stores an install plan as JSON and reads it back for recovery. write() composes the text by
 * hand, syncs it under a draft name and renames it over the journal; read() parses it with Qt and
 * hands out a plan only once the format and every path have passed. The two must agree on key
 * names and format numbers. A call that fails with a reason leaves it in the shared error text,
 * which a later success does not clear.
 */
#include "installjournal.h"

#include "nativefilesystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// A journal that removes files says so in its format: an updater that knows only
// format 1 would not put them back, so it must take such a journal as damaged.
const int formatVersion = 1;
const int formatWithRemovals = 2;

// A journal names paths inside the mod folder only; anything else is not ours.
bool isInsideFolder(const QString &path)
{
    // Judged by whole parts between slashes: "a..b/c" passes, while "a/../b" is refused even
    // though it would end up inside.
    return !path.isEmpty() && !QDir::isAbsolutePath(path)
           && !path.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

bool syncFile(QFile &file)
{
#ifdef Q_OS_WIN
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// A rename survives a power cut only once its folder is on disk too.
void syncFolder(const QString &folder)
{
#ifndef Q_OS_WIN
    // Done as far as possible: a folder that cannot be opened or synced is not reported.
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
#else
    Q_UNUSED(folder);
#endif
}

// A JSON string literal of text.
void appendString(QByteArray *json, const QString &text)
{
    json->append('"');
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"':
            json->append("\\\"");
            break;
        case '\\':
            json->append("\\\\");
            break;
        default:
            if (uchar(c) < 0x20)
                json->append("\\u00").append(QByteArray::number(uchar(c), 16).rightJustified(2, '0'));
            else
                json->append(c);
        }
    }
    json->append('"');
}

void appendStrings(QByteArray *json, const QStringList &texts)
{
    json->append('[');
    for (int i = 0; i < texts.size(); ++i) {
        if (i)
            json->append(',');
        appendString(json, texts.at(i));
    }
    json->append(']');
}

} // namespace

InstallJournal::InstallJournal(const QString &fileName)
    : fileName(fileName)
{
}

// Looks for the final name only: a draft left by a crash before the rename is no journal.
bool InstallJournal::exists() const
{
    return QFileInfo::exists(fileName);
}

bool InstallJournal::write(const InstallPlan &plan)
{
    // Composed as text: a document of one object per file takes several times the memory
    // for a mod of 100,000 files. The format is the one read() parses.
    QByteArray content;
    // An estimate that saves regrowing, not a limit: 100,000 files and nothing else reserve
    // 6,400,128 bytes.
    content.reserve(
        int(std::min<qint64>(64 * (plan.files.size() + plan.createdFolders.size() + plan.removedFiles.size()) + 128,
                             std::numeric_limits<int>::max() / 2)));
    // A plan that adds folder a with the new file a/b gives
    // {"format":1,"createdFolders":["a"],"files":[{"path":"a/b","replaces":false}]}.
    content += "{\"format\":";
    content += QByteArray::number(plan.removedFiles.isEmpty() ? formatVersion : formatWithRemovals);
    content += ",\"createdFolders\":";
    appendStrings(&content, plan.createdFolders);
    content += ",\"files\":[";
    for (int i = 0; i < plan.files.size(); ++i) {
        content += i ? ",{\"path\":" : "{\"path\":";
        appendString(&content, plan.files.at(i).path);
        content += plan.files.at(i).replaces ? ",\"replaces\":true}" : ",\"replaces\":false}";
    }
    content += ']';
    // Left out when empty, so a plan without removals is plain format 1.
    if (!plan.removedFiles.isEmpty()) {
        content += ",\"removedFiles\":";
        appendStrings(&content, plan.removedFiles);
    }
    content += '}';

    // Written aside, forced to disk, then renamed: the journal is whole or absent.
    const QString draft = fileName + QStringLiteral(".new");
    QFile file(draft);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size() || !file.flush()
        || !syncFile(file)) {
        // Fetched before close(), which resets the error text; the draft is closed before it is
        // removed, since Windows does not delete a file held open this way.
        error = file.errorString();
        file.close();
        QFile::remove(draft);
        return false;
    }
    file.close();
    // A set code means failure; the draft goes.
    if (const std::error_code code = NativeFileSystem::renameOver(draft, fileName)) {
        error = NativeFileSystem::errorText(code);
        QFile::remove(draft);
        return false;
    }
    syncFolder(QFileInfo(fileName).absolutePath());
    return true;
}

bool InstallJournal::read(InstallPlan *plan)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    const QJsonObject root = document.object();
    const int format = root.value(QStringLiteral("format")).toInt();
    // A missing or non-numeric format reads as 0, as does a document that is not an object, so all
    // of these end here as unknown.
    if (document.isNull() || (format != formatVersion && format != formatWithRemovals)) {
        error = document.isNull() ? parseError.errorString() : QStringLiteral("unknown format");
        return false;
    }
    // Filled aside, so the caller's plan is untouched when a check below fails.
    InstallPlan read;
    for (const QJsonValue &value : root.value(QStringLiteral("createdFolders")).toArray())
        read.createdFolders.append(value.toString());
    for (const QJsonValue &value : root.value(QStringLiteral("files")).toArray()) {
        const QJsonObject entry = value.toObject();
        read.files.append(
            {entry.value(QStringLiteral("path")).toString(), entry.value(QStringLiteral("replaces")).toBool()});
    }
    for (const QJsonValue &value : root.value(QStringLiteral("removedFiles")).toArray())
        read.removedFiles.append(value.toString());
    // All three lists pass the same test. An entry without a usable path became an empty string
    // above, which the test refuses too, so one bad entry rejects the whole journal.
    QStringList paths = read.createdFolders + read.removedFiles;
    for (const InstallPlan::File &file : std::as_const(read.files))
        paths.append(file.path);
    for (const QString &path : std::as_const(paths)) {
        if (!isInsideFolder(path)) {
            error = QStringLiteral("a path outside the mod folder: \"%1\"").arg(path);
            return false;
        }
    }
    *plan = read;
    return true;
}

bool InstallJournal::remove()
{
    // A crash between writing the draft and renaming it leaves this file behind. A journal that is
    // already gone counts as removed.
    QFile::remove(fileName + QStringLiteral(".new"));
    if (!QFileInfo::exists(fileName) || QFile::remove(fileName))
        return true;
    error = QFile(fileName).errorString();
    return false;
}
