#ifndef FILEDELTA_H
#define FILEDELTA_H

#include <QByteArray>
#include <QString>

// A binary delta between two versions of a file: what a patch ships for a big file that changed
// a little. The delta holds the target a segment at a time, each segment one standard zstd frame
// compressed against the base file's bytes around the same offsets (zstd's "patch-from" mode).
//
// Why per segment: a single frame against the whole base would have the applying side hold the
// whole base and target in memory (zstd --patch-from does); per segment, creating and applying
// each hold one base window and a segment or two, whatever the file's size. The price: matches
// are only found within a window's margin (a segment's length) of the same offset, so once
// insertions and deletions have moved the rest of the file by more than that, it matches less
// and less and past two segments it costs what compressing it alone would.
//
// The file: the line "mod-updater-delta 1\n", then four little-endian 64-bit numbers (the base's
// size, the target's size, the segment size and the margin), then for each segment in order:
// the base window's offset and length, the segment's length and the frame's length (64-bit,
// little-endian), and the frame (with its checksum, so damage or another base is caught).
class FileDelta
{
public:
    // Small enough that applying, with a window of three segments and two segments, stays well
    // within what the updater may take; large enough that moved content is still found.
    static const qint64 defaultSegmentSize = 4 * 1024 * 1024;
    // What applying accepts for a segment or a margin, so that a delta cannot make it take more
    // memory than this allows.
    static const qint64 maximumSegmentSize = 8 * 1024 * 1024;

    // Smaller segments for tests; clamped to 1 KiB up to maximumSegmentSize.
    void setSegmentSize(qint64 size);

    // Writes the delta turning basePath into targetPath to deltaPath (whole, or not at all).
    bool create(const QString &basePath, const QString &targetPath, const QString &deltaPath);
    // Writes what the delta makes of basePath to outputPath; a failure removes what it wrote. A damaged
    // or truncated delta, or one made from another base, fails. So does, before writing anything, one
    // whose result is not statedSize bytes long (what the patch's manifest states): a small delta
    // could otherwise fill the disk with bytes only the final hash refuses.
    bool apply(const QString &basePath, const QString &deltaPath, const QString &outputPath, qint64 statedSize);

    // The SHA-256 (lower-case hex) of the target create read, or of the output apply wrote.
    QByteArray resultSha256() const { return sha256; }
    QString errorString() const { return error; }

private:
    qint64 segmentSize = defaultSegmentSize;
    QByteArray sha256;
    QString error;
};

#endif // FILEDELTA_H
