/*
 * Writes a zip archive front to back, going back only to complete an entry's header. open() starts
 * the file, addFolder() and addFile() append entries, and finish() closes the archive with the
 * central directory, built from the records those calls gathered. Each entry starts at the file's
 * current position, so every step must leave that at the end of what is written. A file's sizes
 * and CRC-32 are known only after its data has been deflated, so its local header is written with
 * placeholders first. A failing step returns false and leaves its message in error.
 */
#include "zipwriter.h"

#include <QDir>
#include <QIODevice>

#include <zlib.h>

namespace {

const quint32 localSignature = 0x04034b50;
const quint32 centralSignature = 0x02014b50;
const quint32 zip64EndSignature = 0x06064b50;
const quint32 zip64LocatorSignature = 0x07064b50;
const quint32 endSignature = 0x06054b50;
// Names are UTF-8 (general purpose flag bit 11).
const quint16 utf8Flag = 0x0800;
const quint16 deflated = 8;
// 2.0 for deflate and folders, 4.5 for Zip64; made by "MS-DOS", so that no Unix mode rides along.
const quint16 basicVersion = 20;
const quint16 zip64Version = 45;
const quint32 folderAttribute = 0x10;
const quint16 zip64ExtraId = 0x0001;
// A classic field that holds this says its value is in the Zip64 extra field.
const quint32 wide32 = 0xFFFFFFFF;
const quint16 wide16 = 0xFFFF;
// Where a local header keeps the CRC-32 and the two sizes, filled in once the data is written.
const int localCrcOffset = 14;
// The bytes ahead of the name: signature, five 16-bit fields, three 32-bit ones and two 16-bit
// lengths, 4 + 10 + 12 + 4 = 30.
const int localHeaderSize = 30;
const qint64 chunkSize = 1024 * 1024;

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Low byte first, as zip wants it, whatever the machine's own order: 0x0800 becomes 00 08. The
// wider ones build on this.
void put16(QByteArray *bytes, quint16 value)
{
    bytes->append(char(value & 0xFF));
    bytes->append(char(value >> 8));
}

void put32(QByteArray *bytes, quint32 value)
{
    put16(bytes, quint16(value & 0xFFFF));
    put16(bytes, quint16(value >> 16));
}

void put64(QByteArray *bytes, quint64 value)
{
    put32(bytes, quint32(value & 0xFFFFFFFF));
    put32(bytes, quint32(value >> 32));
}

// 0xFFFFFFFF itself counts as beyond, since in a classic field it is the marker and not a value.
bool beyond32(qint64 value)
{
    return quint64(value) >= wide32;
}

quint32 classic32(qint64 value)
{
    return beyond32(value) ? wide32 : quint32(value);
}

} // namespace

// The raw deflate stream zip entries hold, reset for each.
struct ZipWriter::Deflater
{
    z_stream stream{};
    bool ready = false;

    Deflater()
    {
        // Negative window bits leave out zlib's own header and trailer, which a zip entry must not
        // have. When this fails, ready stays false and the destructor has nothing to end.
        ready = deflateInit2(&stream, compressionLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater()
    {
        if (ready)
            deflateEnd(&stream);
    }
    // A copy would share zlib's internal state and end it a second time.
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;
};

ZipWriter::ZipWriter() = default;

// Defined here because destroying the Deflater needs its full definition, which only this file
// has.
ZipWriter::~ZipWriter() = default;

bool ZipWriter::open(const QString &fileName)
{
    // Forgets the entries of an earlier archive, so that one writer can make several; the deflater
    // and its buffers are kept.
    records.clear();
    error.clear();
    file.setFileName(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(fileName), file.errorString()));
    return true;
}

bool ZipWriter::addFolder(const QString &path)
{
    Record record;
    // The slash at the end is what marks an entry as a folder in a zip.
    record.name = (path + QLatin1Char('/')).toUtf8();
    record.folder = true;
    record.offset = file.pos();
    if (!writeLocalHeader(record))
        return false;
    records.append(record);
    return true;
}

// Size must be exactly what data still has to give: deflateData() refuses more or less. It also
// decides the header's form before anything is deflated: 4,290,000,000 bytes could grow to
// 4,294,189,517, which still fits 32 bits, while 4,291,000,000 could reach 4,295,190,493 and gets
// Zip64 sizes. The record is kept only once all three steps succeed, so finish() lists no
// half-written entry.
bool ZipWriter::addFile(const QString &path, QIODevice *data, qint64 size)
{
    Record record;
    record.name = path.toUtf8();
    record.size = size;
    record.offset = file.pos();
    // Deflate may come out a little larger than incompressible input: the header makes room for Zip64
    // sizes whenever the output might not fit. zlib's deflateBound() stays below this one, which
    // needs no 64-bit uLong (Windows' is 32 bits).
    record.zip64Sizes = beyond32(size + size / 1024 + 64);
    if (!writeLocalHeader(record) || !deflateData(data, &record) || !completeLocalHeader(record))
        return false;
    records.append(record);
    return true;
}

bool ZipWriter::writeLocalHeader(const Record &record)
{
    QByteArray header;
    put32(&header, localSignature);
    put16(&header, record.zip64Sizes ? zip64Version : basicVersion);
    put16(&header, utf8Flag);
    put16(&header, record.folder ? 0 : deflated);
    put16(&header, entryTime);
    put16(&header, entryDate);
    // The CRC-32 and sizes follow the data and are filled in then; a folder has none.
    put32(&header, 0);
    put32(&header, record.zip64Sizes ? wide32 : 0);
    put32(&header, record.zip64Sizes ? wide32 : 0);
    put16(&header, quint16(record.name.size()));
    // Two bytes of id, two of length and two 64-bit sizes: 2 + 2 + 16 = 20.
    put16(&header, record.zip64Sizes ? 20 : 0);
    header += record.name;
    if (record.zip64Sizes) {
        put16(&header, zip64ExtraId);
        put16(&header, 16);
        // Zeros that hold the place of both sizes until completeLocalHeader() overwrites them.
        put64(&header, 0);
        put64(&header, 0);
    }
    return write(header);
}

bool ZipWriter::deflateData(QIODevice *data, Record *record)
{
    if (!deflater) {
        deflater = std::make_unique<Deflater>();
        input.resize(int(chunkSize));
        output.resize(int(chunkSize));
    }
    // A reset stream deflates as a new one would.
    if (!deflater->ready || deflateReset(&deflater->stream) != Z_OK)
        return fail(QStringLiteral("Cannot start deflate for \"%1\".").arg(QString::fromUtf8(record->name)));
    z_stream &stream = deflater->stream;
    quint32 crc = quint32(crc32(0, nullptr, 0));
    qint64 read = 0;
    qint64 written = 0;
    const QString name = QString::fromUtf8(record->name);
    // Only a read of 0 bytes ends the input, so the stream is finished in a pass of its own: 2.5
    // MB read in full chunks takes passes of 1, 1, 0.5 and 0 MB. An empty file goes straight to
    // that last pass and still gets a valid deflate stream.
    for (bool last = false; !last;) {
        const qint64 got = data->read(input.data(), chunkSize);
        if (got < 0)
            return fail(QStringLiteral("Cannot read \"%1\": %2").arg(name, data->errorString()));
        read += got;
        // Checked on each chunk, so that a file that keeps growing is not followed to its end.
        if (read > record->size)
            return fail(
                QStringLiteral("\"%1\" grew while it was packed: pack again once nothing writes to it.").arg(name));
        last = got == 0;
        crc = quint32(crc32(crc, reinterpret_cast<const Bytef *>(input.constData()), uInt(got)));
        stream.next_in = reinterpret_cast<Bytef *>(input.data());
        stream.avail_in = uInt(got);
        int result = Z_OK;
        // A full output buffer may mean that deflate holds more, so it is called again with the
        // same input. The last pass goes on until Z_STREAM_END, or the stream would be cut short.
        // Z_BUF_ERROR only says that there was nothing left to do and is no failure.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(output.data());
            stream.avail_out = uInt(chunkSize);
            result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR)
                return fail(QStringLiteral("Cannot deflate \"%1\".").arg(name));
            const qint64 produced = chunkSize - qint64(stream.avail_out);
            // Wraps the buffer without copying it, which works because the write is over before
            // deflate fills it again.
            if (!write(QByteArray::fromRawData(output.constData(), int(produced))))
                return false;
            written += produced;
        } while (stream.avail_out == 0 || (last && result != Z_STREAM_END));
    }
    if (read != record->size)
        return fail(
            QStringLiteral("\"%1\" shrank while it was packed: pack again once nothing writes to it.").arg(name));
    // The data follows its header directly, so there is no room left to widen the size fields.
    if (!record->zip64Sizes && beyond32(written))
        return fail(QStringLiteral("\"%1\" deflated beyond its bound.").arg(name));
    record->crc = crc;
    record->compressedSize = written;
    return true;
}

bool ZipWriter::completeLocalHeader(const Record &record)
{
    // Kept to return to at the end: the next entry's offset, or the directory's, is read from the
    // file's position.
    const qint64 end = file.pos();
    QByteArray fields;
    put32(&fields, record.crc);
    // With Zip64 sizes the classic fields keep their 0xFFFFFFFF markers, and only the CRC-32 is
    // filled in here.
    if (!record.zip64Sizes) {
        put32(&fields, quint32(record.compressedSize));
        put32(&fields, quint32(record.size));
    }
    if (!file.seek(record.offset + localCrcOffset) || !write(fields))
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(file.fileName()), file.errorString()));
    if (record.zip64Sizes) {
        QByteArray sizes;
        // The Zip64 field has the uncompressed size first, the reverse of the classic fields.
        put64(&sizes, quint64(record.size));
        put64(&sizes, quint64(record.compressedSize));
        // The 4 skips the extra field's id and length: with a 10-byte name the sizes start 30 + 10
        // + 4 = 44 bytes into the entry.
        if (!file.seek(record.offset + localHeaderSize + record.name.size() + 4) || !write(sizes))
            return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(file.fileName()), file.errorString()));
    }
    if (!file.seek(end))
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(file.fileName()), file.errorString()));
    return true;
}

// Writes one directory header per record, in the order they were added, then the end records, and
// closes the file. With no entries, the archive is just the 22-byte end record.
bool ZipWriter::finish()
{
    const qint64 directoryOffset = file.pos();
    for (const Record &record : std::as_const(records)) {
        // The Zip64 field holds, in this order, the values its classic fields cannot.
        QByteArray extra;
        if (record.zip64Sizes) {
            put64(&extra, quint64(record.size));
            put64(&extra, quint64(record.compressedSize));
        }
        // Apart from the sizes: a small file that starts beyond 4 GB needs only its offset here, 8
        // bytes, and its extra field is 12 long with id and length.
        if (beyond32(record.offset))
            put64(&extra, quint64(record.offset));
        const bool zip64 = !extra.isEmpty();
        QByteArray header;
        put32(&header, centralSignature);
        put16(&header, zip64Version);
        put16(&header, zip64 ? zip64Version : basicVersion);
        put16(&header, utf8Flag);
        put16(&header, record.folder ? 0 : deflated);
        put16(&header, entryTime);
        put16(&header, entryDate);
        put32(&header, record.crc);
        // Follows the form chosen in addFile(), not the value: both sizes are in the extra field
        // then, even if they would fit here.
        put32(&header, record.zip64Sizes ? wide32 : quint32(record.compressedSize));
        put32(&header, record.zip64Sizes ? wide32 : quint32(record.size));
        put16(&header, quint16(record.name.size()));
        put16(&header, zip64 ? quint16(extra.size() + 4) : 0);
        put16(&header, 0); // comment
        put16(&header, 0); // disk
        put16(&header, 0); // internal attributes
        put32(&header, record.folder ? folderAttribute : 0);
        put32(&header, classic32(record.offset));
        header += record.name;
        if (zip64) {
            put16(&header, zip64ExtraId);
            put16(&header, quint16(extra.size()));
            header += extra;
        }
        if (!write(header))
            return false;
    }
    const qint64 directorySize = file.pos() - directoryOffset;
    const qint64 count = records.size();
    QByteArray end;
    // One value too large for its classic field is enough to need the Zip64 records: 65534 entries
    // still do without, 65535 is the marker itself.
    if (count >= wide16 || beyond32(directorySize) || beyond32(directoryOffset)) {
        const qint64 zip64EndOffset = file.pos();
        put32(&end, zip64EndSignature);
        // Two versions, two disk numbers and four 64-bit values: 4 + 8 + 32 = 44.
        put64(&end, 44); // the record's size after this field
        put16(&end, zip64Version);
        put16(&end, zip64Version);
        put32(&end, 0);
        put32(&end, 0);
        put64(&end, quint64(count));
        put64(&end, quint64(count));
        put64(&end, quint64(directorySize));
        put64(&end, quint64(directoryOffset));
        // The locator sits right before the classic end record, where a reader looks for it, and
        // points back to the Zip64 one.
        put32(&end, zip64LocatorSignature);
        put32(&end, 0);
        put64(&end, quint64(zip64EndOffset));
        put32(&end, 1);
    }
    put32(&end, endSignature);
    put16(&end, 0);
    put16(&end, 0);
    // Entries on this disk, then in total: the same, as the archive is in one piece.
    put16(&end, count >= wide16 ? wide16 : quint16(count));
    put16(&end, count >= wide16 ? wide16 : quint16(count));
    put32(&end, classic32(directorySize));
    put32(&end, classic32(directoryOffset));
    put16(&end, 0); // comment
    if (!write(end))
        return false;
    // QFile may still hold bytes in its buffer, and close() returns no result: a disk that fills
    // up now is noticed only here.
    if (!file.flush()) {
        file.close();
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(file.fileName()), file.errorString()));
    }
    file.close();
    return true;
}

bool ZipWriter::write(const QByteArray &bytes)
{
    // A short write counts as a failure too, as on a full disk.
    if (file.write(bytes) != bytes.size())
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(file.fileName()), file.errorString()));
    return true;
}

bool ZipWriter::fail(const QString &message)
{
    error = message;
    return false;
}
