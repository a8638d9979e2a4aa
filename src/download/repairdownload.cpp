/*
 * Repairs single files by fetching their byte ranges of the package and unpacking them into a
 * folder of checked files. start() first hashes the files kept earlier on a worker thread; what is
 * missing becomes ranges, which the lanes fetch in parallel. Each finished range joins toUnpack,
 * and one worker at a time unpacks it. Worker results come back as queued calls, so the object's
 * state changes on its own thread only. fetchMore() reports success once nothing is left to fetch
 * or unpack; a failure or refusal stops the lanes and reaches end() after any running worker.
 */
#include "repairdownload.h"

#include "nativefilesystem.h"
#include "sha256.h"
#include "updatefiles.h"
#include "zipdirectory.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <zlib.h>

namespace {

// Entries are read and inflated in pieces of this size, so a large file is never held in memory
// whole.
const qint64 readBuffer = 1024 * 1024;

QString repairFolder(const QString &modFolder)
{
    return QDir(modFolder).filePath(UpdateFiles::repair);
}

// Unpacks the file out of a range of the package that starts at byte rangeFirst into target, through
// scratch, renamed over target only when it is the listed content. Not forced to disk, as the package
// is not: each kept file is checked again before it counts, and a sync per small file would cost more
// than fetching it.
DownloadStep unpackEntry(const QString &range, qint64 rangeFirst, const FileManifest::File &file, const QString &target,
                         const QString &scratch)
{
    QFile in(range);
    if (!in.open(QIODevice::ReadOnly))
        return DownloadStep::failed(DownloadStep::Failure::Write, in.errorString());
    // Bytes that do not start with this entry's header are not this file: the package changed.
    if (!in.seek(file.offset - rangeFirst)
        || ZipDirectory::localHeaderLength(in.read(ZipDirectory::localHeaderSize)) != file.dataOffset - file.offset
        || !in.seek(file.dataOffset - rangeFirst))
        return DownloadStep::failed(DownloadStep::Failure::Checksum);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile out(scratch);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return DownloadStep::failed(DownloadStep::Failure::Write, out.errorString());
    Sha256 hash;
    qint64 written = 0;
    bool fits = true;
    // Returns false only for a failed write. Too much data returns true and clears fits instead,
    // so that it ends as a Checksum failure and not as a Write one.
    const auto put = [&](const char *data, qint64 size) {
        written += size;
        // More than the listed size is not the file, however it unpacks: stop before the disk fills.
        fits = fits && written <= file.size;
        if (!fits)
            return true;
        hash.addData(data, size);
        return out.write(data, size) == size;
    };
    QByteArray input(int(readBuffer), Qt::Uninitialized);
    QByteArray output(int(readBuffer), Qt::Uninitialized);
    z_stream stream{};
    const bool deflated = file.method == ZipDirectory::deflated;
    // Negative window bits select raw deflate: zip entries carry no zlib header or trailer.
    if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return DownloadStep::failed(DownloadStep::Failure::Write, QStringLiteral("zlib"));
    qint64 left = file.compressedSize;
    bool writeOk = true;
    int status = Z_OK;
    while (left > 0 && writeOk && fits && status != Z_STREAM_END) {
        const qint64 size = in.read(input.data(), std::min<qint64>(left, input.size()));
        // A range file that ends early just leaves the loop; the size and hash comparison below
        // turns it into a failure.
        if (size <= 0)
            break;
        left -= size;
        if (!deflated) {
            writeOk = put(input.constData(), size);
            continue;
        }
        stream.next_in = reinterpret_cast<Bytef *>(input.data());
        stream.avail_in = uInt(size);
        // A full output buffer may mean that more output is waiting, so inflate runs again on the
        // same input. If the output had ended exactly at the buffer's end, that extra call gives
        // Z_BUF_ERROR with no bytes, which is no error here.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(output.data());
            stream.avail_out = uInt(output.size());
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                break;
            writeOk = put(output.constData(), output.size() - qint64(stream.avail_out));
        } while (writeOk && fits && stream.avail_out == 0 && status != Z_STREAM_END);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            break;
    }
    if (deflated)
        inflateEnd(&stream);
    // Buffered bytes may fail to reach the file only now, so the flush counts as part of the
    // writing.
    const bool complete = writeOk && out.flush();
    out.close();
    if (!complete) {
        const QString reason = out.errorString();
        out.remove();
        return DownloadStep::failed(DownloadStep::Failure::Write, reason);
    }
    // A truncated deflate stream needs no check of its own: the size or the hash differs then.
    if (!fits || written != file.size || hash.hexResult() != file.sha256) {
        out.remove();
        return DownloadStep::failed(DownloadStep::Failure::Checksum);
    }
    if (const std::error_code error = NativeFileSystem::renameOver(scratch, target)) {
        out.remove();
        return DownloadStep::failed(DownloadStep::Failure::Write, NativeFileSystem::errorText(error));
    }
    DownloadStep step;
    step.kind = DownloadStep::Kind::Completed;
    return step;
}

} // namespace

RepairDownload::RepairDownload(QNetworkAccessManager *manager, const QString &modFolder, QObject *parent)
    : QObject(parent)
    , modFolder(modFolder)
    , lanes(parallelRanges)
{
    // The handlers capture the index and look the lane up again. lanes gets its full size in the
    // constructor and keeps it.
    for (int index = 0; index < parallelRanges; ++index) {
        Lane &lane = lanes.at(size_t(index));
        lane.fetch = std::make_unique<RangeFetch>(manager, modFolder);
        connect(lane.fetch.get(), &RangeFetch::progress, this, [this, index](qint64 received) {
            lanes.at(size_t(index)).received = received;
            reportProgress();
        });
        connect(lane.fetch.get(), &RangeFetch::decided, this,
                [this, index](const DownloadStep &step) { onLaneDecided(index, step); });
        connect(lane.fetch.get(), &RangeFetch::refused, this, [this] {
            // The whole package instead of a range: this server cannot repair file by file.
            if (!running || ending())
                return;
            refused = true;
            stopLanes();
            // With a worker still unpacking, onUnpacked() finds ending() true and calls end()
            // itself.
            if (!worker)
                end();
        });
    }
}

// The worker posts its result to this object, so it has to finish before the object goes away.
RepairDownload::~RepairDownload()
{
    stopLanes();
    if (worker)
        worker->wait();
}

bool RepairDownload::canFetch(const QVector<FileManifest::File> &files)
{
    return std::all_of(files.cbegin(), files.cend(), [](const FileManifest::File &file) {
        return file.method == ZipDirectory::stored || file.method == ZipDirectory::deflated;
    });
}

QVector<RepairDownload::Range> RepairDownload::rangesOf(const QVector<FileManifest::File> &files)
{
    QVector<FileManifest::File> byOffset = files;
    std::sort(byOffset.begin(), byOffset.end(),
              [](const FileManifest::File &a, const FileManifest::File &b) { return a.offset < b.offset; });
    QVector<Range> ranges;
    for (const FileManifest::File &file : std::as_const(byOffset)) {
        const qint64 last = file.offset + file.rangeLength() - 1;
        // The gap is the count of bytes strictly between two entries. After a range ending at byte
        // 999, an entry at 66536 leaves 65536 bytes and joins; one at 66537 starts a new range.
        // Overlapping entries give a negative gap and join too.
        if (!ranges.isEmpty() && file.offset - ranges.last().last - 1 <= coalesceGap) {
            // The entry added may end before the range does, so the end must never move back.
            ranges.last().last = std::max(ranges.last().last, last);
            ranges.last().files.append(file);
            continue;
        }
        ranges.append({file.offset, last, {file}});
    }
    return ranges;
}

qint64 RepairDownload::bytesToFetch(const QVector<FileManifest::File> &files)
{
    qint64 bytes = 0;
    for (const Range &range : rangesOf(files))
        bytes += range.length();
    return bytes;
}

bool RepairDownload::worthRanges(const QVector<FileManifest::File> &files, qint64 packageSize)
{
    if (!canFetch(files))
        return false;
    const QVector<Range> ranges = rangesOf(files);
    qint64 bytes = 0;
    for (const Range &range : ranges)
        bytes += range.length();
    // Three ranges of 1 MiB each count as 4.5 MiB with their requests, so they pay off only for a
    // package larger than that.
    return ranges.size() <= maxRanges && bytes + ranges.size() * requestCost < packageSize;
}

QString RepairDownload::filesFolder(const QString &modFolder)
{
    return QDir(modFolder).filePath(UpdateFiles::repairedFiles);
}

// Compares sizes only, which keeps it quick; the hashes are compared by the worker in start().
bool RepairDownload::holds(const QString &modFolder, const QVector<FileManifest::File> &files)
{
    const QDir folder(filesFolder(modFolder));
    return std::all_of(files.cbegin(), files.cend(), [&folder](const FileManifest::File &file) {
        const QFileInfo info(folder.filePath(file.path));
        return info.isFile() && info.size() == file.size;
    });
}

QString RepairDownload::rangeFile(int range) const
{
    return QDir(repairFolder(modFolder)).filePath(QStringLiteral("range-%1.part").arg(range));
}

void RepairDownload::start(const QUrl &url, qint64 packageSize, const QVector<FileManifest::File> &files)
{
    // A call during a running download is ignored, not queued.
    if (running)
        return;
    this->url = url;
    this->packageSize = packageSize;
    ranges.clear();
    nextRange = 0;
    fetched = 0;
    // Counts all the files, also those that turn out to be kept, so the total stays fixed while
    // the worker checks.
    total = bytesToFetch(files);
    toUnpack.clear();
    // ending() reads outcome and refused, so a result left from the run before would stop this one
    // at once.
    outcome = DownloadStep();
    refused = false;
    running = true;
    // A file checked by an earlier Download is not fetched again; reading a large one takes longer than
    // the window may wait.
    const QString folder = filesFolder(modFolder);
    worker.reset(QThread::create([this, folder, files] {
        QVector<FileManifest::File> missing;
        for (const FileManifest::File &file : files) {
            QFile kept(QDir(folder).filePath(file.path));
            Sha256 hash;
            if (!kept.open(QIODevice::ReadOnly) || kept.size() != file.size || !hash.addFile(&kept)
                || hash.hexResult() != file.sha256)
                missing.append(file);
        }
        QMetaObject::invokeMethod(
            this,
            [this, missing] {
                // The thread posted this call as its last act and may still be winding down; a
                // QThread must not be destroyed while it runs.
                worker->wait();
                // Cleared before fetchMore(), which does not report completion while a worker is
                // set.
                worker.reset();
                ranges = rangesOf(missing);
                // If all files take 10 MiB and the missing ones 4 MiB, progress starts at 6 MiB
                // and still ends at the total.
                fetched = total - bytesToFetch(missing);
                QDir().mkpath(repairFolder(modFolder));
                fetchMore();
            },
            Qt::QueuedConnection);
    }));
    worker->start();
}

void RepairDownload::fetchMore()
{
    if (ending())
        return;
    for (Lane &lane : lanes) {
        // A lane with a range is busy. Idle lanes take the ranges in package order until none is
        // left.
        if (lane.range >= 0 || nextRange == ranges.size())
            continue;
        lane.range = nextRange++;
        lane.received = 0;
        const Range &range = ranges.at(lane.range);
        lane.fetch->setTimeout(timeoutMs);
        lane.fetch->setQuoting(quoting);
        lane.fetch->start(url, packageSize, range.first, range.last, rangeFile(lane.range));
    }
    const bool fetching = std::any_of(lanes.cbegin(), lanes.cend(), [](const Lane &lane) { return lane.range >= 0; });
    // When every file was kept there are no ranges, and the first call from start() passes this
    // test and completes.
    if (fetching || nextRange < ranges.size() || !toUnpack.isEmpty() || worker)
        return;
    // Cleared before the signals, so that a receiver of decided() can start the next download.
    running = false;
    emit progress(total, total);
    DownloadStep step;
    step.kind = DownloadStep::Kind::Completed;
    emit decided(step);
}

void RepairDownload::onLaneDecided(int index, const DownloadStep &step)
{
    Lane &lane = lanes.at(size_t(index));
    // A stopped lane can still deliver a report: RangeFetch queues its failure to open the file,
    // and stop() does not take that back.
    if (lane.range < 0)
        return;
    // The lane keeps its range while its fetch tries again.
    if (step.kind == DownloadStep::Kind::Retrying) {
        emit decided(step);
        return;
    }
    if (step.kind != DownloadStep::Kind::Completed) {
        fail(step);
        return;
    }
    // The whole length moves into fetched as the lane's own count returns to zero, so
    // reportProgress() counts no byte twice.
    fetched += ranges.at(lane.range).length();
    toUnpack.append(lane.range);
    lane.range = -1;
    lane.received = 0;
    unpackNext();
    fetchMore();
}

void RepairDownload::unpackNext()
{
    // One worker at a time, as all unpackings share the same scratch file. onUnpacked() calls
    // again for the ranges that wait.
    if (worker || toUnpack.isEmpty())
        return;
    const int index = toUnpack.takeFirst();
    // A copy, so the thread does not touch ranges, which belongs to the object's thread.
    const Range range = ranges.at(index);
    const QString file = rangeFile(index);
    const QString folder = filesFolder(modFolder);
    // Beside the files, never among them: no path of the mod can take its name.
    const QString scratch = QDir(repairFolder(modFolder)).filePath(QStringLiteral("entry.part"));
    // Unpacking a large file takes longer than the window may wait.
    worker.reset(QThread::create([this, range, file, folder, scratch] {
        DownloadStep step;
        step.kind = DownloadStep::Kind::Completed;
        // The first entry that fails ends the range; entries unpacked before it stay in the folder
        // for a later start.
        for (int i = 0; i < range.files.size() && step.kind == DownloadStep::Kind::Completed; ++i) {
            const FileManifest::File &entry = range.files.at(i);
            step = unpackEntry(file, range.first, entry, QDir(folder).filePath(entry.path), scratch);
        }
        QFile::remove(file);
        QMetaObject::invokeMethod(
            this, [this, step] { onUnpacked(step); }, Qt::QueuedConnection);
    }));
    worker->start();
}

void RepairDownload::onUnpacked(const DownloadStep &step)
{
    worker->wait();
    worker.reset();
    // The download was decided during the unpacking, and end() was left to this call; the result
    // of the unpacking no longer matters.
    if (ending()) {
        end();
        return;
    }
    if (step.kind != DownloadStep::Kind::Completed) {
        fail(step);
        return;
    }
    unpackNext();
    fetchMore();
}

void RepairDownload::reportProgress()
{
    qint64 received = fetched;
    for (const Lane &lane : lanes)
        received += lane.range >= 0 ? lane.received : 0;
    emit progress(received, total);
}

void RepairDownload::fail(const DownloadStep &step)
{
    // The first failure is the one reported; later ones are dropped.
    if (ending())
        return;
    // The step must carry a failure other than None, because ending() recognises the decided state
    // by it.
    outcome = step;
    outcome.kind = DownloadStep::Kind::Failed;
    stopLanes();
    // An unpacking under way ends first: what it writes must not outlive the report.
    if (!worker)
        end();
}

// Fetches are stopped before their ranges are cleared, which closes the range files so that end()
// can remove them.
void RepairDownload::stopLanes()
{
    for (Lane &lane : lanes) {
        lane.fetch->stop();
        lane.range = -1;
        lane.received = 0;
    }
}

void RepairDownload::end()
{
    running = false;
    toUnpack.clear();
    // Covers ranges never fetched or already unpacked as well; removing a file that is not there
    // does nothing. The checked files are left alone.
    for (int index = 0; index < ranges.size(); ++index)
        QFile::remove(rangeFile(index));
    // Refusal and failure exclude each other, since whichever comes first makes ending() true and
    // blocks the other.
    if (refused)
        emit rangesRefused();
    else
        emit decided(outcome);
}
