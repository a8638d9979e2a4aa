#include "filedelta.h"

#include "sha256.h"

#include <QFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <QtEndian>

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <limits>
#include <memory>

namespace {

const QByteArray magicLine = QByteArrayLiteral("mod-updater-delta 1\n");
const qint64 minimumSegmentSize = 1024;
// zstd's default level: long-distance matching finds what the base shares, and higher levels
// gain little on the changed bytes of already compressed mod files.
const int compressionLevel = 3;
// Written a piece at a time: measured faster than one write of a whole segment, which the system
// copies from memory the hash is reading at the same time.
const qint64 writePiece = 256 * 1024;

struct CompressionContextFree
{
    void operator()(ZSTD_CCtx *context) const { ZSTD_freeCCtx(context); }
};
struct DecompressionContextFree
{
    void operator()(ZSTD_DCtx *context) const { ZSTD_freeDCtx(context); }
};

// Four little-endian 64-bit numbers: the file's header and each segment's.
struct Numbers
{
    quint64 values[4];
};
const int numbersSize = 32;

bool writeNumbers(QIODevice &device, quint64 a, quint64 b, quint64 c, quint64 d)
{
    char bytes[numbersSize];
    const quint64 values[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i)
        qToLittleEndian(values[i], bytes + 8 * i);
    return device.write(bytes, numbersSize) == numbersSize;
}

bool readExactly(QIODevice &device, char *data, qint64 size)
{
    while (size > 0) {
        const qint64 got = device.read(data, size);
        if (got <= 0)
            return false;
        data += got;
        size -= got;
    }
    return true;
}

bool readNumbers(QIODevice &device, Numbers &numbers)
{
    char bytes[numbersSize];
    if (!readExactly(device, bytes, numbersSize))
        return false;
    for (int i = 0; i < 4; ++i)
        numbers.values[i] = qFromLittleEndian<quint64>(bytes + 8 * i);
    return true;
}

// Opens file, or says in error why it cannot, by its name.
bool openFile(QFileDevice &file, QIODevice::OpenMode mode, QString *error)
{
    if (file.open(mode))
        return true;
    *error = QStringLiteral("cannot %1 %2: %3")
                 .arg(mode & QIODevice::WriteOnly ? QStringLiteral("write") : QStringLiteral("read"), file.fileName(),
                      file.errorString());
    return false;
}

// The base's bytes a segment is compressed against: those at the segment's offsets, with a margin
// either side so that content moved by insertions or deletions is still found.
struct Window
{
    qint64 offset;
    qint64 length;
};

Window windowFor(qint64 segmentOffset, qint64 segmentLength, qint64 margin, qint64 baseSize)
{
    const qint64 start = std::min(std::max<qint64>(segmentOffset - margin, 0), baseSize);
    const qint64 end = std::min(segmentOffset + segmentLength + margin, baseSize);
    return {start, std::max<qint64>(end - start, 0)};
}

// Loads window into buffer, which holds the base's bytes from bufferOffset: windows overlap, and
// what the last one already read is moved down rather than read again.
bool loadWindow(QFile &base, QByteArray &buffer, qint64 &bufferOffset, Window window)
{
    qint64 kept = 0;
    if (window.offset >= bufferOffset && window.offset < bufferOffset + buffer.size()) {
        kept = std::min(bufferOffset + buffer.size() - window.offset, window.length);
        std::memmove(buffer.data(), buffer.constData() + (window.offset - bufferOffset), size_t(kept));
    }
    buffer.resize(int(window.length));
    bufferOffset = window.offset;
    if (kept == window.length)
        return true;
    return base.seek(window.offset + kept) && readExactly(base, buffer.data() + kept, window.length - kept);
}

// The smallest window log that lets the segment's last byte reach back to the window's first.
int windowLogFor(qint64 reach)
{
    int log = ZSTD_cParam_getBounds(ZSTD_c_windowLog).lowerBound;
    while ((qint64(1) << log) < reach)
        ++log;
    return log;
}

} // namespace

void FileDelta::setSegmentSize(qint64 size)
{
    segmentSize = std::min(std::max(size, minimumSegmentSize), maximumSegmentSize);
}

bool FileDelta::create(const QString &basePath, const QString &targetPath, const QString &deltaPath)
{
    sha256.clear();
    QFile base(basePath);
    QFile target(targetPath);
    QSaveFile delta(deltaPath);
    if (!openFile(base, QIODevice::ReadOnly, &error))
        return false;
    if (!openFile(target, QIODevice::ReadOnly, &error))
        return false;
    if (!openFile(delta, QIODevice::WriteOnly, &error))
        return false;
    const std::unique_ptr<ZSTD_CCtx, CompressionContextFree> context(ZSTD_createCCtx());
    if (!context) {
        error = QStringLiteral("out of memory");
        return false;
    }
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, compressionLevel);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);

    const qint64 baseSize = base.size();
    const qint64 targetSize = target.size();
    const QString writeFailed = QStringLiteral("cannot write %1: %2");
    // A segment's length either side: content moved that far by insertions or deletions is still found.
    const qint64 margin = segmentSize;
    if (delta.write(magicLine) != magicLine.size() || !writeNumbers(delta, baseSize, targetSize, segmentSize, margin)) {
        error = writeFailed.arg(deltaPath, delta.errorString());
        return false;
    }
    QByteArray window;
    window.reserve(int(segmentSize + 2 * margin));
    qint64 windowOffset = 0;
    QByteArray segment(int(segmentSize), Qt::Uninitialized);
    QByteArray frame(int(ZSTD_compressBound(size_t(segmentSize))), Qt::Uninitialized);
    Sha256 hash;
    for (qint64 offset = 0; offset < targetSize;) {
        const qint64 length = std::min(segmentSize, targetSize - offset);
        if (!readExactly(target, segment.data(), length)) {
            error = QStringLiteral("cannot read %1: %2").arg(targetPath, target.errorString());
            return false;
        }
        hash.addData(segment.constData(), length);
        const Window baseWindow = windowFor(offset, length, margin, baseSize);
        if (!loadWindow(base, window, windowOffset, baseWindow)) {
            error = QStringLiteral("cannot read %1: %2").arg(basePath, base.errorString());
            return false;
        }
        ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, windowLogFor(baseWindow.length + length));
        if (baseWindow.length > 0)
            ZSTD_CCtx_refPrefix(context.get(), window.constData(), size_t(baseWindow.length));
        const size_t frameLength = ZSTD_compress2(context.get(), frame.data(), size_t(frame.size()),
                                                  segment.constData(), size_t(length));
        if (ZSTD_isError(frameLength)) {
            error = QStringLiteral("cannot compress %1: %2")
                        .arg(targetPath, QString::fromLatin1(ZSTD_getErrorName(frameLength)));
            return false;
        }
        if (!writeNumbers(delta, baseWindow.offset, baseWindow.length, length, frameLength)
            || delta.write(frame.constData(), qint64(frameLength)) != qint64(frameLength)) {
            error = writeFailed.arg(deltaPath, delta.errorString());
            return false;
        }
        offset += length;
    }
    if (!delta.commit()) {
        error = writeFailed.arg(deltaPath, delta.errorString());
        return false;
    }
    sha256 = hash.hexResult();
    return true;
}

bool FileDelta::apply(const QString &basePath, const QString &deltaPath, const QString &outputPath, qint64 statedSize)
{
    sha256.clear();
    QFile base(basePath);
    QFile delta(deltaPath);
    // Written in place, not through QSaveFile: its forced flush to disk took about a second per
    // GiB, and the output goes into a folder the caller discards if the process dies.
    QFile output(outputPath);
    bool complete = false;
    const auto removeIncomplete = qScopeGuard([&] {
        if (!complete && output.isOpen()) {
            output.close();
            output.remove();
        }
    });
    if (!openFile(base, QIODevice::ReadOnly, &error))
        return false;
    if (!openFile(delta, QIODevice::ReadOnly, &error))
        return false;
    const auto damaged = [&deltaPath](const QString &why) {
        return QStringLiteral("%1 is damaged: %2").arg(deltaPath, why);
    };
    const QString truncated = damaged(QStringLiteral("it ends early"));
    if (delta.read(magicLine.size()) != magicLine) {
        error = QStringLiteral("%1 is not a delta file").arg(deltaPath);
        return false;
    }
    Numbers header;
    if (!readNumbers(delta, header)) {
        error = truncated;
        return false;
    }
    const quint64 baseSize = header.values[0];
    const quint64 targetSize = header.values[1];
    const quint64 deltaSegmentSize = header.values[2];
    const quint64 deltaMargin = header.values[3];
    if (deltaSegmentSize < quint64(minimumSegmentSize) || deltaSegmentSize > quint64(maximumSegmentSize)
        || deltaMargin > quint64(maximumSegmentSize) || targetSize > quint64(std::numeric_limits<qint64>::max())) {
        error = damaged(QStringLiteral("its header is not one this program writes"));
        return false;
    }
    if (targetSize != quint64(statedSize)) {
        error = QStringLiteral("%1 makes a file of %2 bytes, not the %3 bytes stated for it")
                    .arg(deltaPath)
                    .arg(targetSize)
                    .arg(statedSize);
        return false;
    }
    if (baseSize != quint64(base.size())) {
        error = QStringLiteral("%1 was made from another file than %2: a file of %3 bytes, not %4")
                    .arg(deltaPath, basePath)
                    .arg(baseSize)
                    .arg(base.size());
        return false;
    }
    if (!openFile(output, QIODevice::WriteOnly, &error))
        return false;
    const std::unique_ptr<ZSTD_DCtx, DecompressionContextFree> context(ZSTD_createDCtx());
    if (!context) {
        error = QStringLiteral("out of memory");
        return false;
    }
    const qint64 segmentLimit = qint64(deltaSegmentSize);
    const qint64 margin = qint64(deltaMargin);
    const qint64 frameLimit = qint64(ZSTD_compressBound(size_t(segmentLimit)));
    QByteArray window;
    window.reserve(int(segmentLimit + 2 * margin));
    qint64 windowOffset = 0;
    // Two segments: while one is hashed and written, each on a thread of its own, the next is
    // decoded; on a big file applying then takes about as long as writing the file does.
    QByteArray segments[2] = {QByteArray(int(segmentLimit), Qt::Uninitialized),
                              QByteArray(int(segmentLimit), Qt::Uninitialized)};
    int current = 0;
    QByteArray frame;
    frame.reserve(int(frameLimit));
    Sha256 hash;
    // Declared after what they use: a return destroys them first, and their destructors wait.
    std::future<void> hashing;
    std::future<bool> writing;
    // Waits for the previous segment: the buffer decoded into next is its, and the hash and the
    // file must take the segments in order.
    const auto previousWritten = [&hashing, &writing] {
        if (hashing.valid())
            hashing.wait();
        return !writing.valid() || writing.get();
    };
    const QString writeFailed = QStringLiteral("cannot write %1: %2");
    for (qint64 offset = 0; offset < qint64(targetSize);) {
        QByteArray &segment = segments[current];
        const qint64 length = std::min(segmentLimit, qint64(targetSize) - offset);
        Numbers record;
        if (!readNumbers(delta, record)) {
            error = truncated;
            return false;
        }
        const quint64 windowStart = record.values[0];
        const quint64 windowLength = record.values[1];
        const quint64 frameLength = record.values[3];
        const Window allowed = windowFor(offset, length, margin, qint64(baseSize));
        // Within the window the creator would take, which bounds what applying holds.
        if (record.values[2] != quint64(length) || windowStart < quint64(allowed.offset)
            || windowLength > quint64(allowed.length)
            || windowStart + windowLength > quint64(allowed.offset + allowed.length) || frameLength == 0
            || frameLength > quint64(frameLimit)) {
            error = damaged(QStringLiteral("a segment's header at byte %1 of the result is wrong").arg(offset));
            return false;
        }
        frame.resize(int(frameLength));
        if (!readExactly(delta, frame.data(), qint64(frameLength))) {
            error = truncated;
            return false;
        }
        if (!loadWindow(base, window, windowOffset, {qint64(windowStart), qint64(windowLength)})) {
            error = QStringLiteral("cannot read %1: %2").arg(basePath, base.errorString());
            return false;
        }
        if (windowLength > 0)
            ZSTD_DCtx_refPrefix(context.get(), window.constData(), size_t(windowLength));
        const size_t decoded = ZSTD_decompressDCtx(context.get(), segment.data(), size_t(length), frame.constData(),
                                                   size_t(frameLength));
        if (ZSTD_isError(decoded) || decoded != size_t(length)) {
            // A checksum that does not match is a damaged frame, or a base with other content.
            error = QStringLiteral("%1 does not apply to %2 (%3 at byte %4 of the result)")
                        .arg(deltaPath, basePath,
                             ZSTD_isError(decoded) ? QString::fromLatin1(ZSTD_getErrorName(decoded))
                                                   : QStringLiteral("a segment of the wrong length"))
                        .arg(offset);
            return false;
        }
        if (!previousWritten()) {
            error = writeFailed.arg(outputPath, output.errorString());
            return false;
        }
        const char *decodedData = segment.constData();
        hashing = std::async(std::launch::async, [&hash, decodedData, length] { hash.addData(decodedData, length); });
        writing = std::async(std::launch::async, [&output, decodedData, length] {
            for (qint64 done = 0; done < length;) {
                const qint64 piece = std::min(writePiece, length - done);
                if (output.write(decodedData + done, piece) != piece)
                    return false;
                done += piece;
            }
            return true;
        });
        offset += length;
        current = 1 - current;
    }
    if (!previousWritten()) {
        error = writeFailed.arg(outputPath, output.errorString());
        return false;
    }
    if (!delta.atEnd()) {
        error = damaged(QStringLiteral("there is more after its last segment"));
        return false;
    }
    if (!output.flush()) {
        error = writeFailed.arg(outputPath, output.errorString());
        return false;
    }
    output.close();
    complete = true;
    sha256 = hash.hexResult();
    return true;
}
