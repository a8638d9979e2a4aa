#ifndef FILEMANIFEST_H
#define FILEMANIFEST_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// What a version's package installs, file by file, as the publishing tool writes it
// beside the package: each file's size and SHA-256, so an installed mod can be
// checked, and where its entry lies in the package, so a damaged file can be fetched
// alone as a byte range. Files the author marked as the player's own (configs) are
// listed too, and never judged.
class FileManifest
{
public:
    struct File
    {
        QString path; // relative to the mod folder, "/" between folders
        qint64 size = 0;
        QByteArray sha256; // lower-case hex
        bool playerFile = false;
        // The entry in the package: its local header, its data, and how that data is stored.
        qint64 offset = 0;
        qint64 dataOffset = 0;
        qint64 compressedSize = 0;
        int method = 0;

        // The bytes of the package that hold this file, local header included.
        qint64 rangeLength() const { return dataOffset + compressedSize - offset; }
    };

    // Larger than any mod's list: a hundred thousand files take about 30 MiB.
    static constexpr qint64 maxBytes = 64 * 1024 * 1024;
    // False, with *error naming the bound, for a list larger than maxBytes or beyond what
    // JsonRoot::withinBounds() lets a parse build: read() refuses it, and the tool never writes one.
    static bool withinBounds(const QByteArray &json, QString *error);

    QString version;
    QByteArray packageSha256; // the package the offsets are in
    qint64 packageSize = 0;
    QVector<File> files; // by path
    // The globs that marked the player's files, as the author gave them: the next release keeps them
    // unless the author takes one back. Only the publishing tool reads them.
    QStringList playerGlobs;

    QByteArray toJson() const;
    // False, leaving this one as it was, for anything but a whole manifest whose paths
    // are distinct files of the mod and whose entries lie inside the package.
    bool read(const QByteArray &json);
    // Reads fileName, which must have the size and SHA-256 its descriptor states.
    bool readFile(const QString &fileName, const QByteArray &sha256, qint64 size);
    QString errorString() const { return error; }
    // readFile()'s reason for a list that is not the one its descriptor states.
    static QString wrongSizeOrDigest() { return QStringLiteral("not the size or SHA-256 its descriptor states"); }

private:
    QString error;
};

#endif // FILEMANIFEST_H
