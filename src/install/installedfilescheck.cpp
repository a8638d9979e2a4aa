/*
 * Compares a manifest's files with those on disk, hashing only what the cache cannot answer for.
 * start() runs a worker that first sorts the list into files judged by size, time and cached
 * digest and files to read, then hashes the latter and writes a new cache. The worker gets copies
 * of its input and shares the atomic stop flag; progress and outcome go back as queued calls, so
 * the running flag and the damaged list change on the object's own thread. remember() adds to the
 * same cache without hashing anything.
 */
#include "installedfilescheck.h"

#include "sha256.h"
#include "updatefiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QThread>

namespace {

// What a file held when it was last read.
struct Known
{
    // A path the cache lacks yields this default, and no real file has size -1, so such a file is
    // read.
    qint64 size = -1;
    qint64 modified = 0; // milliseconds since the epoch
    QByteArray sha256;
};

// One line per file: size, time, SHA-256 and path, separated by tabs; the path goes last,
// since nothing in a mod's path is a line break.
const QByteArray cacheHeader = "mod-updater check 1\n";

QHash<QString, Known> readCache(const QString &fileName)
{
    QHash<QString, Known> known;
    QFile file(fileName);
    // A cache is a convenience: anything unreadable in it only means reading the files again.
    if (!file.open(QIODevice::ReadOnly) || file.readLine() != cacheHeader)
        return known;
    while (!file.atEnd()) {
        // The cut takes off the line feed. A tab within a path makes more than four fields: the
        // line is skipped and that file is simply read again.
        const QList<QByteArray> fields = file.readLine().chopped(1).split('\t');
        if (fields.size() != 4 || !Sha256::isHexDigest(fields.at(2)))
            continue;
        known.insert(QString::fromUtf8(fields.at(3)),
                     {fields.at(0).toLongLong(), fields.at(1).toLongLong(), fields.at(2)});
    }
    return known;
}

void writeCache(const QString &fileName, const QHash<QString, Known> &known)
{
    // QSaveFile writes aside and renames on commit(), so a failed write leaves the former cache in
    // place.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(cacheHeader);
    for (auto entry = known.cbegin(); entry != known.cend(); ++entry)
        file.write(QByteArray::number(entry->size) + '\t' + QByteArray::number(entry->modified) + '\t' + entry->sha256
                   + '\t' + entry.key().toUtf8() + '\n');
    file.commit();
}

qint64 modifiedTime(const QFileInfo &info)
{
    return info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
}

} // namespace

InstalledFilesCheck::InstalledFilesCheck(const QString &modFolder, QObject *parent)
    : QObject(parent)
    , modFolder(modFolder)
{
}

InstalledFilesCheck::~InstalledFilesCheck()
{
    stop();
}

void InstalledFilesCheck::stop()
{
    // The worker tests this flag between buffers, and one that sees it set leaves before writing
    // the cache. It may be cleared only after the wait, or the worker could miss it.
    stopping = true;
    if (worker)
        worker->wait();
    worker.reset();
    stopping = false;
    running = false;
}

void InstalledFilesCheck::start(const FileManifest &manifest)
{
    stop();
    running = true;
    const QString folder = modFolder;
    worker.reset(QThread::create([this, folder, manifest] {
        const QDir mod(folder);
        const QString cacheFile = mod.filePath(UpdateFiles::checkCache);
        const QHash<QString, Known> known = readCache(cacheFile);
        QHash<QString, Known> seen;
        QVector<FileManifest::File> found;
        QVector<FileManifest::File> toRead;
        qint64 total = 0;
        for (const FileManifest::File &file : manifest.files) {
            if (file.playerFile)
                continue;
            const QFileInfo info(mod.filePath(file.path));
            const Known &before = known.value(file.path);
            if (!info.isFile() || info.size() != file.size) {
                found.append(file);
            } else if (before.size == info.size() && before.modified == modifiedTime(info)) {
                // The cached digest is compared with this manifest's, so a file known to differ
                // stays damaged without another read, and one that a newer manifest changes is
                // noticed.
                seen.insert(file.path, before);
                if (before.sha256 != file.sha256)
                    found.append(file);
            } else {
                toRead.append(file);
                total += file.size;
            }
        }

        QElapsedTimer elapsed;
        elapsed.start();
        // Starting at -1 lets the first report out as soon as quietMs is reached: at 1000 ms the
        // gap is 1001, above the 100 needed; the next one waits until 1100 ms.
        qint64 lastReport = -1;
        qint64 checked = 0;
        QByteArray buffer(1024 * 1024, Qt::Uninitialized);
        for (const FileManifest::File &file : std::as_const(toRead)) {
            QFile content(mod.filePath(file.path));
            const QFileInfo info(content.fileName());
            Sha256 hash;
            bool read = content.open(QIODevice::ReadOnly);
            while (read && !content.atEnd() && !stopping) {
                const qint64 size = content.read(buffer.data(), buffer.size());
                read = size >= 0;
                if (read)
                    hash.addData(buffer.constData(), size);
                // A failed read returns -1, which must not lower the count.
                checked += std::max<qint64>(size, 0);
                // The player hears of a long check, but the window is not flooded.
                if (elapsed.elapsed() >= quietMs && elapsed.elapsed() - lastReport >= 100) {
                    lastReport = elapsed.elapsed();
                    QMetaObject::invokeMethod(
                        this, [this, checked, total] { emit progress(checked, total); }, Qt::QueuedConnection);
                }
            }
            if (stopping)
                return;
            const Known now{info.size(), modifiedTime(info), read ? hash.hexResult() : QByteArray()};
            // A file that could not be read to its end has an empty digest, so it counts as
            // damaged, but it stays out of the cache and the next check tries it again.
            if (read)
                seen.insert(file.path, now);
            if (now.sha256 != file.sha256)
                found.append(file);
        }
        // Replaces the cache with what this check saw, so entries of files that are missing or no
        // longer listed drop out.
        writeCache(cacheFile, seen);
        QMetaObject::invokeMethod(
            this,
            [this, found] {
                // Flag and list are set before the signal, so a slot that asks for them sees the
                // new outcome.
                running = false;
                damaged = found;
                emit finished();
            },
            Qt::QueuedConnection);
    }));
    worker->start();
}

// Takes the caller's digest as given: only the file's presence and size are tested. Entries of
// other files are kept, where start() writes a new set.
void InstalledFilesCheck::remember(const QString &modFolder, const QVector<FileManifest::File> &files)
{
    const QString cacheFile = QDir(modFolder).filePath(UpdateFiles::checkCache);
    QHash<QString, Known> known = readCache(cacheFile);
    for (const FileManifest::File &file : files) {
        const QFileInfo info(QDir(modFolder).filePath(file.path));
        if (info.isFile() && info.size() == file.size)
            known.insert(file.path, {info.size(), modifiedTime(info), file.sha256});
    }
    writeCache(cacheFile, known);
}
