#ifndef ZIPWRITER_H
#define ZIPWRITER_H

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

#include <memory>

class QIODevice;

// Writes a zip one entry at a time, each file's data streamed through deflate, so that no file is
// held in memory whatever its size. The same entries in the same order give the same bytes on
// every system: each entry carries one fixed time and no attributes but the folder flag, names are
// UTF-8 and flagged as such, and deflate runs at one level. Zip64 records are written where a
// size, an offset or the number of entries passes what the classic fields hold.
class ZipWriter
{
public:
    // zlib's default: close to its best level's size in a fraction of the time, for mods of several GB.
    static constexpr int compressionLevel = 6;
    // 1980-01-01 00:00, the earliest time a zip holds: the files' own times differ from one checkout
    // to the next, so none is kept.
    static constexpr quint16 entryDate = (0 << 9) | (1 << 5) | 1;
    static constexpr quint16 entryTime = 0;

    ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;
    ~ZipWriter();

    // Each returns false with errorString() saying why; the zip is then unusable.
    // Creates fileName, or empties it.
    bool open(const QString &fileName);
    // path: "/" between folders, without a trailing one.
    bool addFolder(const QString &path);
    // Exactly size bytes of data, read to its end: a file that grew or shrank since its size was
    // taken is refused rather than packed in part.
    bool addFile(const QString &path, QIODevice *data, qint64 size);
    // The central directory and the end records; closes the file.
    bool finish();

    QString errorString() const { return error; }

private:
    struct Record
    {
        QByteArray name;
        bool folder = false;
        bool zip64Sizes = false; // the local header keeps its sizes in a Zip64 field
        quint32 crc = 0;
        qint64 compressedSize = 0;
        qint64 size = 0;
        qint64 offset = 0;
    };

    bool writeLocalHeader(const Record &record);
    bool deflateData(QIODevice *data, Record *record);
    bool completeLocalHeader(const Record &record);
    bool write(const QByteArray &bytes);
    bool fail(const QString &message);

    struct Deflater;

    QFile file;
    QVector<Record> records;
    // Made once for every entry, so that a mod of many small files costs no allocation per file.
    std::unique_ptr<Deflater> deflater;
    QByteArray input;
    QByteArray output;
    QString error;
};

#endif // ZIPWRITER_H
