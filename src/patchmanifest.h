#ifndef PATCHMANIFEST_H
#define PATCHMANIFEST_H

#include <QByteArray>
#include <QString>
#include <QVector>

// The list a patch package carries beside its files (as UpdateFiles::patchManifest):
// which version it updates to which, and the files the older version's package had
// and the newer one's has not, each with the SHA-256 it had. The install removes
// such a file only while it still has that content: a player's own edit is kept.
class PatchManifest
{
public:
    struct Removal
    {
        QString path;      // relative to the mod folder, "/" between folders
        QByteArray sha256; // lower-case hex
    };

    QString fromVersion;
    QString toVersion;
    QVector<Removal> removed;

    QByteArray toJson() const;
    // Takes in a manifest: false, leaving this one as it was, for anything but a whole
    // manifest whose every path names a file inside the mod folder that is not one of
    // the updater's own.
    bool read(const QByteArray &json);
    // Reads the manifest in fileName, then removes the file.
    bool take(const QString &fileName);
    QString errorString() const { return error; }

    // Relative, "/"-separated, without empty, "." or ".." parts, drive letters or
    // backslashes, and not under one of the updater's own top-level names.
    static bool isModPath(const QString &path);

private:
    QString error;
};

#endif // PATCHMANIFEST_H
