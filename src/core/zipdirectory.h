#ifndef ZIPDIRECTORY_H
#define ZIPDIRECTORY_H

#include <QByteArray>
#include <QString>
#include <QVector>

// Where each entry of a zip lies: read from the archive's central directory (Zip64
// included) and each entry's local header, so that one file's bytes can be asked
// for as a range of the package.
class ZipDirectory
{
public:
    struct Entry
    {
        QString name; // as stored, "/" between folders
        quint16 method = 0;
        quint32 crc = 0;
        qint64 compressedSize = 0;
        qint64 size = 0;
        qint64 localOffset = 0; // where the entry's local header starts
        qint64 dataOffset = 0;  // where its compressed data starts
    };

    // The methods whose data the updater unpacks from a range.
    static constexpr quint16 stored = 0;
    static constexpr quint16 deflated = 8;
    // A local header's fixed part; its name and extra field follow.
    static constexpr int localHeaderSize = 30;

    // False, with errorString(), when fileName is not a zip whose directory can be read.
    bool read(const QString &fileName);
    QString errorString() const { return error; }
    const QVector<Entry> &entries() const { return list; }

    // The bytes from a local header's start to its data, read from the header's first
    // localHeaderSize bytes; -1 when header does not start with a local header.
    static qint64 localHeaderLength(const QByteArray &header);

private:
    bool fail(const QString &problem);

    QVector<Entry> list;
    QString error;
};

#endif // ZIPDIRECTORY_H
