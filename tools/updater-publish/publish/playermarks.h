#ifndef PLAYERMARKS_H
#define PLAYERMARKS_H

#include <QString>
#include <QStringList>

// Which of a release's files are the player's own (configs, say), as globs. What the author marked
// once stays marked: the globs in force on the newest release carry over to the next one, joined by
// those given now, until the author takes one back. Every glob in force must match a file of the
// package, so a misspelt one is caught rather than protecting nothing.
class PlayerMarks
{
public:
    // "*" and "?" stay within a folder, "**" does not; a glob without "/" matches the file's name in
    // any folder, one starting with "/" the path from the mod's top. Letter case is ignored, as
    // Windows ignores it.
    static bool matches(const QString &glob, const QString &path);

    void setGiven(const QStringList &globs);
    void setTakenBack(const QStringList &globs);
    // The globs in force on version's list of files on the site; none without a list (or a version).
    bool readKept(const QString &filesManifest, const QString &version);
    // Works out the globs in force for a package holding these files. Each returns false with
    // errorString() saying why.
    bool resolve(const QStringList &packageFiles, const QString &package);

    QStringList globs() const { return inForce; }
    bool isPlayerFile(const QString &path) const;
    // What the author should know: the globs kept, and those taken back.
    QStringList notes() const;
    QString errorString() const { return error; }

private:
    bool fail(const QString &message);

    QStringList given;
    QStringList takenBack;
    QStringList kept;
    QString keptFrom; // the version kept marks come from
    QStringList inForce;
    QString error;
};

#endif // PLAYERMARKS_H
