/*
 * Divides the unfetched tail of a large file into byte ranges for parallel connections, and turns
 * those ranges into text and back so that a fetch can be resumed. Progress lives in each segment's
 * next alone: text(), onDisk() and isDone() are all worked out from it.
 */
#include "packagesegments.h"

#include <QStringList>

PackageSegments PackageSegments::split(qint64 from, qint64 size)
{
    PackageSegments split;
    const qint64 rest = size - from;
    if (size <= splitAbove || from < 0 || rest < 2 * minimumLength)
        return split;
    // The rest is at least 16 MiB here, so count is 2 to 4: 20 MiB gives 2 segments of 10 MiB.
    const qint64 count = qMin<qint64>(maximumCount, rest / minimumLength);
    split.size = size;
    // Neighbours compute their shared bound by the same formula, so rounding leaves no gap or
    // overlap and the last segment ends at size - 1.
    for (qint64 i = 0; i < count; ++i)
        split.segments.append({from + rest * i / count, from + rest * (i + 1) / count - 1});
    return split;
}

PackageSegments PackageSegments::fromText(const QString &text, qint64 size)
{
    PackageSegments read;
    qint64 end = 0; // the first byte past the segment before
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QStringList bounds = part.split(QLatin1Char('-'));
        bool nextRead = false;
        bool lastRead = false;
        Segment segment;
        if (bounds.size() == 2) {
            segment.next = bounds.at(0).toLongLong(&nextRead);
            segment.last = bounds.at(1).toLongLong(&lastRead);
        }
        // A done segment is kept as next = last + 1, so next may pass last by one.
        if (!nextRead || !lastRead || segment.next < end || segment.next > segment.last + 1 || segment.last >= size)
            return PackageSegments();
        read.segments.append(segment);
        end = segment.last + 1;
    }
    if (!read.segments.isEmpty())
        read.size = size;
    return read;
}

QString PackageSegments::text() const
{
    QStringList parts;
    for (const Segment &segment : segments)
        parts << QStringLiteral("%1-%2").arg(segment.next).arg(segment.last);
    return parts.join(QLatin1Char(' '));
}

qint64 PackageSegments::onDisk() const
{
    qint64 missing = 0;
    for (const Segment &segment : segments)
        missing += segment.last + 1 - segment.next;
    // Bytes outside every segment count as on disk, such as those before the from of split().
    return size - missing;
}

bool PackageSegments::isDone() const
{
    for (const Segment &segment : segments) {
        if (!segment.isDone())
            return false;
    }
    return true;
}
