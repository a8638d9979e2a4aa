/*
 * Merges three lists of globs, those kept from the newest release, those given now and those taken
 * back now, into the list in force, and tells whether a path falls under it. setGiven(),
 * setTakenBack() and readKept() supply the lists and must come before resolve(), which checks and
 * merges them. globs() and isPlayerFile() read the merged list, so until resolve() has run nothing
 * is marked, whereas notes() reads the kept and taken-back lists directly.
 */
#include "playermarks.h"

#include "filemanifest.h"
#include "updatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

QString quotedList(const QStringList &globs)
{
    return QLatin1Char('"') + globs.join(QStringLiteral("\", \"")) + QLatin1Char('"');
}

} // namespace

bool PlayerMarks::matches(const QString &glob, const QString &path)
{
    // A glob without "/" is tested against the last part of the path: "*.cfg" sees "data/user.cfg"
    // as "user.cfg". The loop below skips a leading "/", because package paths carry none, yet
    // that "/" has already made the whole path the subject.
    const QString subject = glob.contains(QLatin1Char('/')) ? path : path.section(QLatin1Char('/'), -1);
    QString pattern;
    for (int i = glob.startsWith(QLatin1Char('/')) ? 1 : 0; i < glob.size(); ++i) {
        const QChar c = glob.at(i);
        if (c == QLatin1Char('*') && i + 1 < glob.size() && glob.at(i + 1) == QLatin1Char('*')) {
            pattern += QStringLiteral(".*");
            ++i;
        } else if (c == QLatin1Char('*')) {
            pattern += QStringLiteral("[^/]*");
        } else if (c == QLatin1Char('?')) {
            pattern += QStringLiteral("[^/]");
        } else {
            pattern += QRegularExpression::escape(QString(c));
        }
    }
    // Anchoring makes the glob cover the whole subject: "a.cfg" does not take "data.cfg".
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern),
                                        QRegularExpression::CaseInsensitiveOption);
    return expression.match(subject).hasMatch();
}

void PlayerMarks::setGiven(const QStringList &globs)
{
    given = globs;
}

void PlayerMarks::setTakenBack(const QStringList &globs)
{
    takenBack = globs;
}

bool PlayerMarks::readKept(const QString &filesManifest, const QString &version)
{
    // Cleared first, so that a missing list, which counts as success, leaves no marks from an
    // earlier call.
    kept.clear();
    keptFrom = version;
    if (!QFileInfo::exists(filesManifest))
        return true;
    // Dropping marks the list cannot tell would hand the player's files to the release without a word.
    QFile file(filesManifest);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot read \"%1\" for the player files version %2 marks: %3")
                        .arg(QDir::toNativeSeparators(filesManifest), version, file.errorString()));
    FileManifest manifest;
    // One byte past the limit is enough to tell an oversized list from one exactly at the limit,
    // without loading the rest of it.
    if (!manifest.read(file.read(FileManifest::maxBytes + 1)))
        return fail(QStringLiteral("Cannot read \"%1\" for the player files version %2 marks: %3.")
                        .arg(QDir::toNativeSeparators(filesManifest), version, manifest.errorString()));
    kept = manifest.playerGlobs;
    // A list from before the globs were kept marks files only: each is kept as exactly its path.
    if (kept.isEmpty()) {
        for (const FileManifest::File &listed : std::as_const(manifest.files)) {
            // A path at the top, such as "user.cfg", would as a bare glob match that name in any
            // folder. The "/" put in front ties it to the top; a path with a folder in it is
            // matched whole already.
            if (listed.playerFile)
                kept.append(listed.path.contains(QLatin1Char('/')) ? listed.path : QLatin1Char('/') + listed.path);
        }
    }
    return true;
}

bool PlayerMarks::resolve(const QStringList &packageFiles, const QString &package)
{
    // These checks come before the merge, which drops whatever is in takenBack: a glob both given
    // and taken back would otherwise vanish without a message.
    for (const QString &glob : std::as_const(takenBack)) {
        if (given.contains(glob))
            return fail(QStringLiteral("--player-files and --no-player-files both give \"%1\": give one.").arg(glob));
        if (!kept.contains(glob))
            return fail(QStringLiteral("--no-player-files \"%1\" is not a mark in force: %2.")
                            .arg(glob, kept.isEmpty()
                                           ? QStringLiteral("the newest release marks no player files")
                                           : QStringLiteral("version %1 marks %2").arg(keptFrom, quotedList(kept))));
    }
    inForce.clear();
    // Kept globs come first and duplicates go in once: with "a" and "b" kept, "b" and "c" given
    // and "a" taken back, the result is "b", "c".
    for (const QString &glob : kept + given) {
        if (!takenBack.contains(glob) && !inForce.contains(glob))
            inForce.append(glob);
    }
    // settings.ini carries the version, URL and key players update by: a player's copy would keep an old one.
    for (const QString &glob : std::as_const(inForce)) {
        if (matches(glob, UpdateFiles::settings))
            return fail(QStringLiteral("--player-files \"%1\" takes %2, which is always the release's: it carries "
                                       "the version, URL and key players update by. Name the player's files more "
                                       "narrowly.")
                            .arg(glob, UpdateFiles::settings));
    }
    for (const QString &glob : std::as_const(inForce)) {
        if (std::any_of(packageFiles.cbegin(), packageFiles.cend(),
                        [&glob](const QString &path) { return matches(glob, path); }))
            continue;
        const QString shown = QDir::toNativeSeparators(package);
        // A glob that is both kept and given now gets the message about the option.
        if (given.contains(glob))
            return fail(QStringLiteral("--player-files \"%1\" matches no file in the package \"%2\": it would mark "
                                       "nothing. Check its spelling against the package's paths.")
                            .arg(glob, shown));
        return fail(QStringLiteral("The player files \"%1\", marked since version %2, match no file in the package "
                                   "\"%3\". If the release no longer has them, give --no-player-files \"%1\".")
                        .arg(glob, keptFrom, shown));
    }
    return true;
}

bool PlayerMarks::isPlayerFile(const QString &path) const
{
    return std::any_of(inForce.cbegin(), inForce.cend(), [&path](const QString &glob) { return matches(glob, path); });
}

QStringList PlayerMarks::notes() const
{
    QStringList lines;
    QStringList carried;
    // Globs given now are not reported, but one that was kept and is given again still counts as
    // kept.
    for (const QString &glob : kept) {
        if (!takenBack.contains(glob))
            carried.append(glob);
    }
    if (!carried.isEmpty())
        lines.append(QStringLiteral("Player files (kept from version %1): %2").arg(keptFrom, quotedList(carried)));
    if (!takenBack.isEmpty())
        lines.append(QStringLiteral("No longer the player's files: %1").arg(quotedList(takenBack)));
    return lines;
}

bool PlayerMarks::fail(const QString &message)
{
    error = message;
    return false;
}
