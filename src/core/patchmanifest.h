#ifndef PATCHMANIFEST_H
#define PATCHMANIFEST_H

#include <QByteArray>
#include <QString>
#include <QVector>

// The list a patch package carries beside its files (as UpdateFiles::patchManifest):
// which version it updates to which, and the files the older version's package had
// and the newer one's has not, each with the SHA-256 it had. The install removes
// such a file only while it still has that content: a player's own edit is kept.
// A changed file may come as a binary delta from the older version's file instead of whole:
// the install applies it only to a file with that version's content, and checks the result.
class PatchManifest
{
public:
    struct Removal
    {
        QString path;      // relative to the mod folder, "/" between folders
        QByteArray sha256; // lower-case hex
    };

    struct Delta
    {
        QString path;          // the file it makes, relative to the mod folder
        QString name;          // the delta inside the patch, under UpdateFiles::patchDeltas
        QByteArray baseSha256; // what the older version's file must hold, lower-case hex
        QByteArray sha256;     // what the delta makes of it
        qint64 size = 0;       // of what it makes, for the room the install needs
    };

    QString fromVersion;
    QString toVersion;
    QVector<Removal> removed;
    QVector<Delta> deltas;

    QByteArray toJson() const;
    // Takes in a manifest: false, leaving this one as it was, for anything but a whole
    // manifest whose every path names a file inside the mod folder that is not one of
    // the updater's own, and whose every delta lies in the patch's folder of deltas.
    bool read(const QByteArray &json);
    // Reads the manifest in fileName, then removes the file.
    bool take(const QString &fileName);
    QString errorString() const { return error; }

    // The largest size a delta's file may be said to have: exact as a JSON number, and summed
    // over any number of them (capped at this) without overflow.
    static constexpr qint64 maximumFileSize = qint64(1) << 53;

    // Relative, "/"-separated, without empty, "." or ".." parts, drive letters or
    // backslashes, and not under one of the updater's own top-level names.
    static bool isModPath(const QString &path);
    // A name under UpdateFiles::patchDeltas, with nothing that leads out of it.
    static bool isDeltaName(const QString &name);

private:
    QString error;
};

#endif // PATCHMANIFEST_H
