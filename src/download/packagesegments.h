#ifndef PACKAGESEGMENTS_H
#define PACKAGESEGMENTS_H

#include <QString>
#include <QVector>

// The byte ranges of a package still to fetch while it comes over several connections at once,
// into their places in the one update.zip.part, and their record beside it. Hosts that throttle
// each connection serve a large package several times faster over a few; a small one gains
// nothing that pays for the extra requests.
class PackageSegments
{
public:
    // Packages up to this size come over one connection.
    static constexpr qint64 splitAbove = 32 * 1024 * 1024;
    // No connection is started for less: a remainder this small is not split.
    static constexpr qint64 minimumLength = 8 * 1024 * 1024;
    // As download managers do; more connections would only share the same line.
    static constexpr int maximumCount = 4;

    struct Segment
    {
        qint64 next = 0; // the first byte not yet on disk
        qint64 last = -1;

        bool isDone() const { return next > last; }
        bool operator==(const Segment &other) const { return next == other.next && last == other.last; }
    };

    PackageSegments() = default;
    // Bytes from `from` to the end of a file of size bytes, split into up to maximumCount
    // segments of about the same length; none when the file or the rest is too small to gain.
    static PackageSegments split(qint64 from, qint64 size);
    // What text() wrote for a file of size bytes; none when it names no segment, a byte outside
    // the file or segments that overlap or are out of order.
    static PackageSegments fromText(const QString &text, qint64 size);
    // "next-last" for each segment, separated by blanks.
    QString text() const;

    bool isEmpty() const { return segments.isEmpty(); }
    int count() const { return segments.size(); }
    Segment &operator[](int index) { return segments[index]; }
    const Segment &operator[](int index) const { return segments[index]; }
    qint64 fileSize() const { return size; }
    // Bytes of the file on disk: all but those the segments still need.
    qint64 onDisk() const;
    bool isDone() const;

private:
    QVector<Segment> segments;
    qint64 size = -1;
};

#endif // PACKAGESEGMENTS_H
