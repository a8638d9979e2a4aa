#include "fileswitch.h"

#include "heldfolder.h"
#include "nativefilesystem.h"
#include "sha256.h"
#include "updatefiles.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

using NativeFileSystem::errorText;

// A file just written is often held for a moment by a virus scanner (Windows Defender runs
// on every machine), and a game may be closing: a move refused for a file held open is
// tried again for about two seconds before the switch gives up.
const int heldRetryDelaysMs[] = {50, 100, 200, 300, 500, 850};

std::error_code renameOver(const fs::path &from, const fs::path &to)
{
    std::error_code code = NativeFileSystem::renameOver(from, to);
    for (const int delayMs : heldRetryDelaysMs) {
        if (!NativeFileSystem::isHeldOpen(code))
            break;
        QThread::msleep(delayMs);
        code = NativeFileSystem::renameOver(from, to);
    }
    return code;
}

fs::path toPath(const QString &path)
{
    return NativeFileSystem::path(path);
}

QString toText(const fs::path &path)
{
    return NativeFileSystem::qtPath(path);
}

// The entry itself, not what a link points to; a missing one reads as not found.
fs::file_status statusOf(const fs::path &path)
{
    return NativeFileSystem::entryStatus(path);
}

bool isPresent(const fs::path &path)
{
    return fs::exists(statusOf(path));
}

// Deletes a tree entry by entry, never following a link, until stop is set; read-only
// entries too. False when anything is left.
bool removeTree(const fs::path &root, const std::atomic<bool> *stop)
{
    std::error_code code;
    if (fs::is_directory(statusOf(root))) {
        for (fs::directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
            if (stop && stop->load())
                return false;
            removeTree(it->path(), stop);
        }
    }
    NativeFileSystem::removeEntry(root);
    return !isPresent(root);
}

FileSwitch::Failure moveFailure(const std::error_code &code)
{
    return NativeFileSystem::isHeldOpen(code) ? FileSwitch::Failure::HeldOpen : FileSwitch::Failure::Move;
}

bool isSettings(const QString &path)
{
    return path == UpdateFiles::settings;
}

// A plain file reached through real folders only: a removal must never follow a
// link out of the mod folder.
bool isPlainFileInside(const fs::path &mod, const fs::path &relative)
{
    fs::path reached = mod;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        reached /= *part;
        const fs::file_status status = statusOf(reached);
        if (std::next(part) == relative.end())
            return fs::is_regular_file(status);
        if (!fs::is_directory(status))
            return false;
    }
    return false;
}

// Creates the folders of relative below root, never root itself: a mod folder moved away
// must not be made again at its old path.
std::error_code createFoldersBelow(const fs::path &root, const fs::path &relative)
{
    std::error_code code;
    fs::path reached = root;
    for (const fs::path &part : relative) {
        reached /= part;
        fs::create_directory(reached, code);
        if (code)
            break;
    }
    return code;
}

bool isBelow(const QString &path, const QString &folder)
{
    return path.startsWith(folder + QLatin1Char('/'));
}

QByteArray sha256Of(const fs::path &path)
{
    QFile file(toText(path));
    Sha256 digest;
    if (!file.open(QIODevice::ReadOnly) || !digest.addFile(&file))
        return QByteArray();
    return digest.hexResult();
}

} // namespace

FileSwitch::FileSwitch(const QString &modFolder)
    : modFolder(modFolder)
    , journal(QDir(modFolder).filePath(UpdateFiles::journal))
{
}

FileSwitch::Result FileSwitch::install(const QVector<PatchManifest::Removal> &removals)
{
    Result result;
    if (journal.exists()) {
        // An earlier switch still needs its journal; never write over it.
        result.failure = Failure::Journal;
        result.path = UpdateFiles::journal;
        return result;
    }
    const HeldFolder folder(toPath(modFolder));
    InstallPlan plan;
    if (makePlan(&plan, &result, removals) && apply(plan, folder, &result))
        commit();
    return result;
}

bool FileSwitch::makePlan(InstallPlan *plan, Result *result, const QVector<PatchManifest::Removal> &removals) const
{
    const fs::path mod = toPath(modFolder);
    const fs::path staging = mod / toPath(UpdateFiles::staging);
    const QStringList reserved = UpdateFiles::reservedNames();
    QStringList files;
    planRemovals(removals, plan, result);

    // Only what is really on disk counts: the archiver may have made a link
    // out of an entry whatever the listing said.
    std::error_code code;
    for (fs::recursive_directory_iterator it(staging, code), end; !code && it != end; it.increment(code)) {
        const fs::file_status status = statusOf(it->path());
        const QString path = toText(it->path().lexically_relative(staging));
        Failure failure = Failure::None;
        ArchiveListing::Problem refusal = ArchiveListing::Problem::None;
        if (reserved.contains(path.section(QLatin1Char('/'), 0, 0), Qt::CaseInsensitive))
            refusal = ArchiveListing::Problem::ReservedName;
        else if (fs::is_symlink(status))
            refusal = ArchiveListing::Problem::Link;
        else if (fs::is_directory(status)) {
            const fs::file_status live = statusOf(mod / it->path().lexically_relative(staging));
            if (fs::is_symlink(live)) {
                failure = Failure::LinkedFolder;
            } else if (fs::is_regular_file(live)) {
                // The older version's file where this one has a folder: it goes to the backup first,
                // as a dropped file does. The release needs the name even if the player changed it.
                if (!plan->removedFiles.contains(path))
                    plan->removedFiles.append(path);
                result->kept.removeAll(path);
                plan->createdFolders.append(path);
            } else if (!fs::exists(live)) {
                plan->createdFolders.append(path);
            } else if (!fs::is_directory(live)) {
                failure = Failure::FileInTheWay;
            }
        } else if (fs::is_regular_file(status)) {
            files.append(path);
        } else {
            refusal = ArchiveListing::Problem::Special;
        }
        if (refusal != ArchiveListing::Problem::None)
            failure = Failure::Refused;
        if (failure != Failure::None) {
            result->failure = failure;
            result->refusal = refusal;
            result->path = path;
            return false;
        }
    }
    if (code) {
        result->failure = Failure::Move;
        result->path = UpdateFiles::staging;
        result->reason = errorText(code);
        return false;
    }

    // settings.ini last: until it is in, the folder still claims the old version.
    std::sort(files.begin(), files.end());
    std::stable_partition(files.begin(), files.end(), [](const QString &path) { return !isSettings(path); });
    for (const QString &path : std::as_const(files)) {
        const fs::file_status live = statusOf(mod / toPath(path));
        plan->files.append(InstallPlan::File{path, fs::exists(live) && !plan->removedFiles.contains(path)});
        if (!fs::is_directory(live))
            continue;
        // A folder where this version has a file goes to the backup whole, with the dropped
        // files in it: none of them moves on its own, and none is kept, since the name is needed.
        const auto inFolder = [&path](const QString &entry) { return isBelow(entry, path); };
        plan->removedFiles.erase(std::remove_if(plan->removedFiles.begin(), plan->removedFiles.end(), inFolder),
                                 plan->removedFiles.end());
        result->kept.erase(std::remove_if(result->kept.begin(), result->kept.end(), inFolder), result->kept.end());
    }
    return true;
}

void FileSwitch::planRemovals(const QVector<PatchManifest::Removal> &removals, InstallPlan *plan, Result *result) const
{
    // Only a file that still has the older version's content goes: a player's edit stays.
    const fs::path mod = toPath(modFolder);
    for (const PatchManifest::Removal &removal : removals) {
        const fs::path relative = toPath(removal.path);
        if (!isPlainFileInside(mod, relative))
            continue;
        if (sha256Of(mod / relative) == removal.sha256)
            plan->removedFiles.append(removal.path);
        else
            result->kept.append(removal.path);
    }
}

bool FileSwitch::apply(const InstallPlan &plan, const HeldFolder &held, Result *result)
{
    const fs::path mod = toPath(modFolder);
    const fs::path staging = mod / toPath(UpdateFiles::staging);
    const fs::path backup = mod / toPath(UpdateFiles::backup);
    // A rollback puts back whatever the backup folder holds: it must hold only what this
    // switch moves there, never an older install's copy that could not be deleted then.
    if (!removeTree(backup, nullptr)) {
        result->failure = Failure::Move;
        result->path = UpdateFiles::backup;
        result->reason = errorText(std::make_error_code(std::errc::directory_not_empty));
        return false;
    }
    if (!journal.write(plan)) {
        result->failure = Failure::Journal;
        result->path = UpdateFiles::journal;
        result->reason = journal.errorString();
        journal.remove();
        return false;
    }

    auto fail = [&](Failure failure, const QString &path, const std::error_code &code = {}) {
        result->failure = held.isStillThere() ? failure : Failure::FolderMoved;
        result->path = path;
        result->reason = code ? errorText(code) : QString();
        // Through the old path a rollback would find nothing and call the mod restored.
        if (result->failure == Failure::FolderMoved) {
            result->restored = false;
            return false;
        }
        result->restored = rollback(plan);
        if (!result->restored)
            result->restoreReason = error;
        return false;
    };

    const auto moveAside = [&](const QString &path) {
        const fs::path relative = toPath(path);
        std::error_code code = createFoldersBelow(mod, toPath(UpdateFiles::backup) / relative.parent_path());
        return code ? code : renameOver(mod / relative, backup / relative);
    };
    const auto announce = [this](const QString &path) {
        if (beforeMove)
            beforeMove(path);
    };

    std::error_code code;
    // The dropped files go first, so a folder may take the place of one.
    for (const QString &path : plan.removedFiles) {
        announce(path);
        code = moveAside(path);
        if (code)
            return fail(moveFailure(code), path, code);
    }
    removeEmptiedFolders(plan);
    for (const QString &folder : plan.createdFolders) {
        if (!fs::create_directory(mod / toPath(folder), code) && code)
            return fail(Failure::Move, folder, code);
    }
    for (const InstallPlan::File &file : plan.files) {
        announce(file.path);
        const fs::path relative = toPath(file.path);
        const fs::path live = mod / relative;
        // One the plan did not see (made since) is not the older version's.
        if (!file.replaces && fs::is_directory(statusOf(live)))
            return fail(Failure::FolderInTheWay, file.path);
        if (file.replaces) {
            code = moveAside(file.path);
            if (code)
                return fail(moveFailure(code), file.path, code);
        }
        code = renameOver(staging / relative, live);
        if (code)
            return fail(moveFailure(code), file.path, code);
    }
    return true;
}

void FileSwitch::removeEmptiedFolders(const InstallPlan &plan)
{
    // A folder the new version no longer has goes once its dropped files are out;
    // one holding anything else, or that the new version fills, stays.
    const fs::path mod = toPath(modFolder);
    const fs::path staging = mod / toPath(UpdateFiles::staging);
    for (const QString &path : plan.removedFiles) {
        for (fs::path folder = toPath(path).parent_path(); !folder.empty(); folder = folder.parent_path()) {
            std::error_code code;
            if (isPresent(staging / folder) || !fs::is_directory(statusOf(mod / folder))
                || !fs::is_empty(mod / folder, code) || !fs::remove(mod / folder, code))
                break;
        }
    }
}

bool FileSwitch::rollback(const InstallPlan &plan)
{
    // Works from what is on disk, so it can be repeated after being cut short.
    const fs::path mod = toPath(modFolder);
    const fs::path staging = mod / toPath(UpdateFiles::staging);
    const fs::path backup = mod / toPath(UpdateFiles::backup);
    bool restored = true;
    auto note = [&](const QString &path, const std::error_code &code) {
        if (restored)
            error = QStringLiteral("%1: %2").arg(path, errorText(code));
        restored = false;
    };

    for (auto file = plan.files.crbegin(); file != plan.files.crend(); ++file) {
        const fs::path relative = toPath(file->path);
        const fs::path live = mod / relative;
        std::error_code code;
        if (isPresent(backup / relative)) {
            // A folder the new file replaced cannot be renamed over it: the new file goes first.
            if (fs::is_directory(statusOf(backup / relative)) && fs::is_regular_file(statusOf(live)))
                code = NativeFileSystem::removeEntry(live);
            if (!code)
                code = renameOver(backup / relative, live); // over the new file, if it got in
        } else if (!file->replaces && !isPresent(staging / relative) && fs::is_regular_file(statusOf(live))) {
            code = NativeFileSystem::removeEntry(live); // a new file that got in
        }
        if (code)
            note(file->path, code);
    }
    for (auto folder = plan.createdFolders.crbegin(); folder != plan.createdFolders.crend(); ++folder) {
        // Only while empty: a player's file keeps its folder.
        const fs::path live = mod / toPath(*folder);
        std::error_code code;
        if (fs::is_directory(statusOf(live)) && fs::is_empty(live, code))
            fs::remove(live, code);
    }
    for (auto path = plan.removedFiles.crbegin(); path != plan.removedFiles.crend(); ++path) {
        const fs::path relative = toPath(*path);
        if (!isPresent(backup / relative))
            continue;
        // Its folder may have gone with it.
        std::error_code code = createFoldersBelow(mod, relative.parent_path());
        if (!code)
            code = renameOver(backup / relative, mod / relative);
        if (code)
            note(*path, code);
    }
    if (restored)
        journal.remove();
    return restored;
}

void FileSwitch::commit()
{
    // Every file is in: the update is done once the journal is gone. The
    // package's data is deleted later, off the window's thread.
    const QDir dir(modFolder);
    std::error_code code;
    fs::remove(toPath(dir.filePath(UpdateFiles::discardedPackage)), code);
    NativeFileSystem::renameOver(dir.filePath(UpdateFiles::package), dir.filePath(UpdateFiles::discardedPackage));
    QFile::remove(dir.filePath(UpdateFiles::descriptor));
    journal.remove();
}

FileSwitch::Recovery FileSwitch::recover()
{
    if (!journal.exists())
        return Recovery::NothingToDo;
    InstallPlan plan;
    if (!journal.read(&plan)) {
        error = journal.errorString();
        return Recovery::Failed;
    }
    const fs::path staging = toPath(QDir(modFolder).filePath(UpdateFiles::staging));
    const fs::path backup = toPath(QDir(modFolder).filePath(UpdateFiles::backup));
    // The dropped files went out before the first file came in.
    const bool allIn = std::none_of(
                           plan.files.cbegin(), plan.files.cend(),
                           [&](const InstallPlan::File &file) { return isPresent(staging / toPath(file.path)); })
                       && std::all_of(plan.removedFiles.cbegin(), plan.removedFiles.cend(),
                                      [&](const QString &path) { return isPresent(backup / toPath(path)); });
    if (allIn) {
        removeEmptiedFolders(plan);
        commit();
        return Recovery::Completed;
    }
    return rollback(plan) ? Recovery::RolledBack : Recovery::Failed;
}

void FileSwitch::removeLeftovers(const std::atomic<bool> *stop)
{
    if (journal.exists())
        return;
    const QDir dir(modFolder);
    NativeFileSystem::removeEntry(toPath(dir.filePath(UpdateFiles::discardedPackage)));
    removeTree(toPath(dir.filePath(UpdateFiles::staging)), stop);
    removeTree(toPath(dir.filePath(UpdateFiles::backup)), stop);
}
