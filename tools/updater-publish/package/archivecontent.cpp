/*
 * Reads a package's files without unpacking them to disk, and records each one's size, SHA-256,
 * CRC-32 and first bytes. read() first sorts the listing into files and folders, then has the
 * archiver write the files' data as one unbroken stream. EntrySplitter cuts that stream by the
 * listed sizes, so the data must come in the order of the listing. The results reach fileMap only
 * after the stream has ended exactly where the listing does.
 */
#include "archivecontent.h"

#include "archivelisting.h"
#include "archiver.h"
#include "sha256.h"

#include <QDir>
#include <QVector>

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace {

// Cuts the archiver's output into the files it holds, by the sizes the listing gives.
class EntrySplitter
{
public:
    // Keeps a reference, not a copy, so the list must outlive the splitter.
    explicit EntrySplitter(const QVector<const ArchiveEntry *> &listed)
        : entries(listed)
    {
    }

    // Before the first data: files of no bytes at the start are done already.
    bool start() { return nextWithData(); }

    // A chunk may end anywhere. With listed sizes 3, 0 and 5 and two chunks of 4, the first
    // completes the file of 3, passes the empty one and begins the last; the second completes
    // that.
    bool take(const char *data, qint64 size)
    {
        while (size > 0) {
            if (index == entries.size())
                return fail(QStringLiteral("its data runs past the sizes in its listing"));
            const qint64 part = std::min(size, left);
            if (head.size() < ArchiveContent::headSize)
                head.append(data, int(std::min<qint64>(part, ArchiveContent::headSize - head.size())));
            hash->addData(data, part);
            crc = crc32_z(crc, reinterpret_cast<const Bytef *>(data), size_t(part));
            data += part;
            size -= part;
            left -= part;
            // finish() moves on to the next entry, so it must run before nextWithData() resets the
            // sums for that entry.
            if (left == 0 && !(finish() && nextWithData()))
                return false;
        }
        return true;
    }

    bool complete() const { return index == entries.size(); }
    QString problem() const { return failure; }
    // Per entry, in the order given.
    const QVector<QByteArray> &digests() const { return sums; }
    const QVector<quint32> &checksums() const { return crcs; }
    const QVector<QByteArray> &heads() const { return headList; }

private:
    bool nextWithData()
    {
        while (index < entries.size()) {
            hash.emplace();
            head.clear();
            crc = crc32_z(0, nullptr, 0);
            left = entries.at(index)->size;
            if (left > 0)
                return true;
            if (!finish())
                return false;
        }
        return true;
    }

    bool finish()
    {
        const ArchiveEntry &entry = *entries.at(index);
        // Formats without checksums, such as tar, list none.
        bool ok = false;
        // The test of ok matters for a checksum that is not hexadecimal: toUInt() then gives 0,
        // which is also the CRC-32 of an empty file.
        if (!entry.crc.isEmpty() && (entry.crc.toUInt(&ok, 16) != crc || !ok))
            return fail(QStringLiteral("the data of \"%1\" does not match the CRC-32 in its listing").arg(entry.path));
        sums.append(hash->hexResult());
        crcs.append(quint32(crc));
        headList.append(head);
        ++index;
        return true;
    }

    bool fail(const QString &problem)
    {
        failure = problem;
        return false;
    }

    const QVector<const ArchiveEntry *> &entries;
    int index = 0;
    qint64 left = 0;
    std::optional<Sha256> hash;
    uLong crc = 0;
    QVector<QByteArray> sums;
    QVector<quint32> crcs;
    QByteArray head;
    QVector<QByteArray> headList;
    QString failure;
};

} // namespace

bool ArchiveContent::read(Archiver *archiver, const QString &archive, const ArchiveListing &listing)
{
    fileMap.clear();
    folderSet.clear();
    emptyFolderPaths.clear();
    error.clear();

    // Folders give no data: the stream holds the files alone, one after another.
    QVector<const ArchiveEntry *> streamed;
    QStringList streamedPaths;
    QStringList folderEntries;
    for (const ArchiveEntry &entry : listing.entries()) {
        const QString path = ArchiveListing::unpackedPath(entry.path);
        if (entry.folder) {
            if (!path.isEmpty())
                folderEntries.append(path);
        } else {
            streamed.append(&entry);
            streamedPaths.append(path);
        }
        // Adds the parents only, not path itself: a listed folder a/b puts in just a.
        addFolders(path);
    }
    // By now the set holds every folder with something below it.
    for (const QString &folder : std::as_const(folderEntries)) {
        if (!folderSet.contains(folder))
            emptyFolderPaths.append(folder);
    }
    // Must wait until the loop is done: any earlier, every listed folder would be found in the set
    // and none would count as empty.
    folderSet.unite(QSet<QString>(folderEntries.cbegin(), folderEntries.cend()));

    EntrySplitter splitter(streamed);
    const QString shown = QDir::toNativeSeparators(archive);
    auto damaged = [&](const QString &problem) {
        error = QStringLiteral("The package \"%1\" is damaged: %2.").arg(shown, problem);
        return false;
    };
    if (!splitter.start())
        return damaged(splitter.problem());
    Archiver::Run run;
    const Archiver::Sink sink = [&splitter](const char *data, qint64 size) { return splitter.take(data, size); };
    // The "--" ends the switches, so an archive whose name starts with a dash is still read as a
    // name.
    if (!archiver->read(
            {QStringLiteral("x"), QStringLiteral("-so"), QStringLiteral("-sccUTF-8"), QStringLiteral("--"), archive},
            listing.unpackedSize(), &run, sink)) {
        error = archiver->errorString();
        return false;
    }
    if (!splitter.problem().isEmpty())
        return damaged(splitter.problem());
    if (!run.clean) {
        error = archiver->damaged(archive, run);
        return false;
    }
    if (!splitter.complete())
        return damaged(QStringLiteral("its data ends before the sizes in its listing do"));

    // The splitter is complete here, so its lists hold one item per streamed file and share the
    // index i.
    for (int i = 0; i < streamed.size(); ++i) {
        const ArchiveEntry &entry = *streamed.at(i);
        fileMap.insert(streamedPaths.at(i), {entry.path, entry.size, splitter.checksums().at(i),
                                             splitter.digests().at(i), splitter.heads().at(i)});
    }
    return true;
}

void ArchiveContent::addFolders(const QString &path)
{
    // For a/b/c.txt this adds a/b, then a. Stopping at position 0 also keeps the next search from
    // starting at -1, which lastIndexOf() takes as the last character.
    for (int slash = path.lastIndexOf(QLatin1Char('/')); slash > 0;
         slash = path.lastIndexOf(QLatin1Char('/'), slash - 1))
        folderSet.insert(path.left(slash));
}
