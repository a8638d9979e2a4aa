/*
 * Finds where each entry's data lies in a zip by working from the end of the file towards its
 * start. The end record gives the place of the central directory, through the Zip64 records where
 * its own fields are too small, and each central header then leads to a local header, which
 * settles where the data begins. Offsets and sizes are checked against the file or the buffer on
 * the way, and the first problem ends the whole read through fail(), so the list is either
 * complete or empty.
 */
#include "zipdirectory.h"

#include <QFile>

#include <algorithm>

namespace {

const quint32 endSignature = 0x06054b50;
const quint32 zip64EndSignature = 0x06064b50;
const quint32 zip64LocatorSignature = 0x07064b50;
const quint32 centralSignature = 0x02014b50;
const quint32 localSignature = 0x04034b50;
const int endRecordSize = 22;
const int zip64LocatorSize = 20;
const int zip64EndSize = 56;
const int centralHeaderSize = 46;
// The end record's comment is at most 64 KiB.
const qint64 endSearchSize = endRecordSize + 0xFFFF;
// A directory larger than this is not a mod's: a million entries take about 100 MiB.
const qint64 maxDirectorySize = 256 * 1024 * 1024;

// Puts a little-endian number together from its last byte down: 50 4b 05 06 gives 0x06054b50. It
// checks no bounds, so the caller makes sure first that the bytes are there.
quint64 little(const QByteArray &bytes, qint64 at, int size)
{
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(int(at + i)));
    return value;
}

// A bad offset or a failed seek gives an empty array, and a read near the file's end may give
// fewer bytes than asked for, so callers compare the size before they use the result.
QByteArray readAt(QFile *file, qint64 offset, qint64 size)
{
    if (offset < 0 || size < 0 || !file->seek(offset))
        return QByteArray();
    return file->read(size);
}

} // namespace

bool ZipDirectory::read(const QString &fileName)
{
    list.clear();
    error.clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const qint64 fileSize = file.size();
    const qint64 tailStart = std::max<qint64>(0, fileSize - endSearchSize);
    const QByteArray tail = readAt(&file, tailStart, fileSize - tailStart);
    qint64 end = -1;
    // Searched backwards, because the comment after the record has an unknown length; the match
    // nearest the end wins. A tail shorter than 22 bytes never enters the loop and leaves end at
    // -1.
    for (qint64 at = tail.size() - endRecordSize; at >= 0 && end < 0; --at) {
        if (little(tail, at, 4) == endSignature)
            end = at;
    }
    if (end < 0)
        return fail(QStringLiteral("no end of central directory"));
    quint64 count = little(tail, end + 10, 2);
    quint64 directorySize = little(tail, end + 12, 4);
    quint64 directoryOffset = little(tail, end + 16, 4);
    // A field with all its bits set says that the real value stands in the Zip64 end record.
    if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        // The locator sits directly before the end record. The sum turns a position in the tail
        // into one in the file: tailStart 1000 and end 50 read from 1030.
        const QByteArray locator = readAt(&file, tailStart + end - zip64LocatorSize, zip64LocatorSize);
        if (locator.size() != zip64LocatorSize || little(locator, 0, 4) != zip64LocatorSignature)
            return fail(QStringLiteral("no Zip64 end locator"));
        const QByteArray zip64End = readAt(&file, qint64(little(locator, 8, 8)), zip64EndSize);
        if (zip64End.size() != zip64EndSize || little(zip64End, 0, 4) != zip64EndSignature)
            return fail(QStringLiteral("no Zip64 end record"));
        count = little(zip64End, 32, 8);
        directorySize = little(zip64End, 40, 8);
        directoryOffset = little(zip64End, 48, 8);
    }
    // Tested before the read, so that a damaged size cannot ask for a buffer of more than 256 MiB.
    if (directorySize > quint64(maxDirectorySize) || directoryOffset + directorySize > quint64(fileSize))
        return fail(QStringLiteral("the central directory lies outside the file"));
    const QByteArray directory = readAt(&file, qint64(directoryOffset), qint64(directorySize));
    if (directory.size() != qint64(directorySize))
        return fail(file.errorString());

    qint64 at = 0;
    for (quint64 index = 0; index < count; ++index) {
        // A count higher than the headers really present ends here, not in a read past the buffer.
        if (at + centralHeaderSize > directory.size() || little(directory, at, 4) != centralSignature)
            return fail(QStringLiteral("entry %1 of the central directory is damaged").arg(index + 1));
        Entry entry;
        entry.method = quint16(little(directory, at + 10, 2));
        entry.crc = quint32(little(directory, at + 16, 4));
        quint64 compressed = little(directory, at + 20, 4);
        quint64 size = little(directory, at + 24, 4);
        const int nameLength = int(little(directory, at + 28, 2));
        const int extraLength = int(little(directory, at + 30, 2));
        const int commentLength = int(little(directory, at + 32, 2));
        quint64 offset = little(directory, at + 42, 4);
        const qint64 name = at + centralHeaderSize;
        const qint64 next = name + nameLength + extraLength + commentLength;
        if (next > directory.size())
            return fail(QStringLiteral("entry %1 of the central directory is damaged").arg(index + 1));
        entry.name = QString::fromUtf8(directory.constData() + name, nameLength);
        // Zip64 keeps in its extra field, in this order, the values too large for their place.
        for (qint64 field = name + nameLength; field + 4 <= name + nameLength + extraLength;) {
            const quint64 id = little(directory, field, 2);
            const qint64 fieldEnd = field + 4 + qint64(little(directory, field + 2, 2));
            qint64 value = field + 4;
            if (id == 0x0001) {
                // Only a field with all bits set takes eight bytes: if size fits but the other two
                // do not, the first eight are the compressed size and the next eight the offset.
                for (quint64 *wide : {&size, &compressed, &offset}) {
                    if (*wide != 0xFFFFFFFF || value + 8 > fieldEnd)
                        continue;
                    *wide = little(directory, value, 8);
                    value += 8;
                }
            }
            field = fieldEnd;
        }
        entry.compressedSize = qint64(compressed);
        entry.size = qint64(size);
        entry.localOffset = qint64(offset);
        // The local header's name and extra field may differ in length from the central ones, so
        // the data's start cannot be worked out from the directory alone.
        const qint64 headerLength = localHeaderLength(readAt(&file, entry.localOffset, localHeaderSize));
        if (headerLength < 0)
            return fail(QStringLiteral("the local header of \"%1\" is damaged").arg(entry.name));
        entry.dataOffset = entry.localOffset + headerLength;
        // A Zip64 value beyond the signed range shows up as a negative size.
        if (entry.compressedSize < 0 || entry.dataOffset + entry.compressedSize > fileSize)
            return fail(QStringLiteral("the data of \"%1\" lies outside the file").arg(entry.name));
        list.append(entry);
        at = next;
    }
    return true;
}

qint64 ZipDirectory::localHeaderLength(const QByteArray &header)
{
    // The size is tested first, so that the reads below stay inside the header. A name of 9 bytes
    // and no extra field give 30 + 9 + 0 = 39.
    if (header.size() < localHeaderSize || little(header, 0, 4) != localSignature)
        return -1;
    return localHeaderSize + qint64(little(header, 26, 2)) + qint64(little(header, 28, 2));
}

bool ZipDirectory::fail(const QString &problem)
{
    list.clear();
    error = problem;
    return false;
}
