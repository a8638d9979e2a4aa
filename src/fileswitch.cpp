/*
 * Moves an unpacked package from a staging folder into a mod folder so that a failure or a stop
 * part-way can be undone. install() plans from the staged tree without changing the disk, writes
 * the plan to a journal, moves replaced files to a backup folder and staged ones into their place,
 * then commits. While the journal exists the switch counts as unfinished: install() refuses to
 * start, removeLeftovers() deletes nothing, and recover() commits or rolls back from the
 * journalled plan. So recover() belongs before a new install().
 */
#include "fileswitch.h"

#include "updatefiles.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path toPath(const QString &path)
{
    // toStdString() gives UTF-8 and u8path() reads it as such; on Windows a plain path constructor
    // would take the bytes in the system code page.
    return fs::u8path(path.toStdString());
}

QString toText(const fs::path &path)
{
    return QString::fromStdString(path.generic_u8string());
}

QString errorText(const std::error_code &code)
{
    return QString::fromLocal8Bit(code.message().c_str());
}

// The entry itself, not what a link points to; a missing one reads as not found.
fs::file_status statusOf(const fs::path &path)
{
    std::error_code code;
    return fs::symlink_status(path, code);
}

bool isPresent(const fs::path &path)
{
    return fs::exists(statusOf(path));
}

bool isSettings(const QString &path)
{
    return path == UpdateFiles::settings;
}

} // namespace

FileSwitch::FileSwitch(const QString &modFolder)
    : modFolder(modFolder)
    , journal(QDir(modFolder).filePath(UpdateFiles::journal))
{
}

FileSwitch::Result FileSwitch::install()
{
    Result result;
    if (journal.exists()) {
        // An earlier switch still needs its journal; never write over it.
        result.failure = Failure::Journal;
        result.path = UpdateFiles::journal;
        return result;
    }
    InstallPlan plan;
    if (makePlan(&plan, &result) && apply(plan, &result))
        commit();
    return result;
}

bool FileSwitch::makePlan(InstallPlan *plan, Result *result) const
{
    const fs::path mod = toPath(modFolder);
    const fs::path staging = mod / toPath(UpdateFiles::staging);
    const QStringList reserved = UpdateFiles::reservedNames();
    QStringList files;

    // Only what is really on disk counts: the archiver may have made a link
    // out of an entry whatever the listing said.
    std::error_code code;
    // increment(code) reports an error where ++ would throw, and the error ends the loop, so code
    // is checked again below. A folder comes before its contents, which puts parents ahead of
    // children in createdFolders.
    for (fs::recursive_directory_iterator it(staging, code), end; !code && it != end; it.increment(code)) {
        const fs::file_status status = it->symlink_status(code);
        if (code)
            break;
        // For maps/a.txt below staging, the first section "maps" is what gets compared with the
        // reserved names, whatever its case.
        const QString path = toText(it->path().lexically_relative(staging));
        Failure refusal = Failure::None;
        if (reserved.contains(path.section(QLatin1Char('/'), 0, 0), Qt::CaseInsensitive))
            refusal = Failure::ReservedName;
        else if (fs::is_symlink(status))
            refusal = Failure::Link;
        else if (fs::is_directory(status)) {
            // A link in the mod folder does not count as a directory here, even when it points to
            // one, so it is refused as FileInTheWay.
            const fs::file_status live = statusOf(mod / it->path().lexically_relative(staging));
            if (!fs::exists(live))
                plan->createdFolders.append(path);
            else if (!fs::is_directory(live))
                refusal = Failure::FileInTheWay;
        } else if (fs::is_regular_file(status)) {
            files.append(path);
        } else {
            refusal = Failure::Special;
        }
        if (refusal != Failure::None) {
            result->failure = refusal;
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
    // Stable, so the sorted order survives: a.txt, settings.ini, z.txt becomes a.txt, z.txt,
    // settings.ini.
    std::stable_partition(files.begin(), files.end(), [](const QString &path) { return !isSettings(path); });
    // Whether a file replaces something is settled before any move; once files have moved,
    // rollback() could not tell a new file from an old one by the disk alone.
    for (const QString &path : std::as_const(files))
        plan->files.append(InstallPlan::File{path, isPresent(mod / toPath(path))});
    return true;
}

bool FileSwitch::apply(const InstallPlan &plan, Result *result)
{
    if (!journal.write(plan)) {
        result->failure = Failure::Journal;
        result->path = UpdateFiles::journal;
        result->reason = journal.errorString();
        // A partly written journal left here would make the next install() refuse to start.
        journal.remove();
        return false;
    }

    const fs::path mod = toPath(modFolder);
    const fs::path staging = mod / toPath(UpdateFiles::staging);
    const fs::path backup = mod / toPath(UpdateFiles::backup);
    auto fail = [&](Failure failure, const QString &path, const std::error_code &code = {}) {
        result->failure = failure;
        result->path = path;
        result->reason = code ? errorText(code) : QString();
        result->restored = rollback(plan, &result->restoreReason);
        return false;
    };

    std::error_code code;
    for (const QString &folder : plan.createdFolders) {
        // create_directory() also returns false, without an error, for a folder that already
        // exists; that is no failure.
        if (!fs::create_directory(mod / toPath(folder), code) && code)
            return fail(Failure::Move, folder, code);
    }
    for (const InstallPlan::File &file : plan.files) {
        const fs::path relative = toPath(file.path);
        const fs::path live = mod / relative;
        // The plan's replaces is true for a folder too, so without this check a whole folder would
        // be moved aside for one file.
        if (fs::is_directory(statusOf(live)))
            return fail(Failure::FolderInTheWay, file.path);
        if (file.replaces) {
            const fs::path aside = backup / relative;
            fs::create_directories(aside.parent_path(), code);
            if (!code)
                fs::rename(live, aside, code);
            if (code)
                return fail(Failure::Move, file.path, code);
        }
        // The rename also takes the file out of staging, which is how recover() and rollback()
        // know it got in.
        fs::rename(staging / relative, live, code);
        if (code)
            return fail(Failure::Move, file.path, code);
    }
    return true;
}

bool FileSwitch::rollback(const InstallPlan &plan, QString *reason)
{
    // Works from what is on disk, so it can be repeated after being cut short.
    const fs::path mod = toPath(modFolder);
    const fs::path staging = mod / toPath(UpdateFiles::staging);
    const fs::path backup = mod / toPath(UpdateFiles::backup);
    bool restored = true;
    // Keeps the first failure's text and lets the loop go on, so one stuck file does not stop the
    // others from being put back.
    auto note = [&](const QString &path, const std::error_code &code) {
        if (restored && reason)
            *reason = QStringLiteral("%1: %2").arg(path, errorText(code));
        restored = false;
    };

    // A copy in backup goes back, even if the stop came between the two renames. With no copy, a
    // replaced file is still the old one or already restored, so it stays. A new file still in
    // staging never got in, so whatever stands at its live path is left alone.
    for (auto file = plan.files.crbegin(); file != plan.files.crend(); ++file) {
        const fs::path relative = toPath(file->path);
        const fs::path live = mod / relative;
        std::error_code code;
        if (isPresent(backup / relative)) {
            fs::rename(backup / relative, live, code); // over the new file, if it got in
        } else if (!file->replaces && !isPresent(staging / relative) && fs::is_regular_file(statusOf(live))) {
            fs::remove(live, code); // a new file that got in
        }
        if (code)
            note(file->path, code);
    }
    // Backwards, so that a/b is removed before a, which is empty only then. A folder that cannot
    // be removed does not count against the restore.
    for (auto folder = plan.createdFolders.crbegin(); folder != plan.createdFolders.crend(); ++folder) {
        // Only while empty: a player's file keeps its folder.
        const fs::path live = mod / toPath(*folder);
        std::error_code code;
        if (fs::is_directory(statusOf(live)) && fs::is_empty(live, code))
            fs::remove(live, code);
    }
    // After a failure the journal stays, so recover() can try again.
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
    // Clears the name for the rename below. Errors are passed over here, and the journal goes
    // last: if stopped earlier, recover() finds all files in and runs these steps again.
    fs::remove(toPath(dir.filePath(UpdateFiles::discardedPackage)), code);
    fs::rename(toPath(dir.filePath(UpdateFiles::package)), toPath(dir.filePath(UpdateFiles::discardedPackage)), code);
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
    // With three files and a stop after the second, the third is still in staging, so the switch
    // is rolled back; after the third, only the commit is left to do.
    const bool allIn = std::none_of(plan.files.cbegin(), plan.files.cend(),
                                    [&](const InstallPlan::File &file) { return isPresent(staging / toPath(file.path)); });
    if (allIn) {
        commit();
        return Recovery::Completed;
    }
    return rollback(plan, &error) ? Recovery::RolledBack : Recovery::Failed;
}

void FileSwitch::removeLeftovers()
{
    // With staging gone, recover() would take every file as moved in, and with backup gone the
    // replaced files could not be put back.
    if (journal.exists())
        return;
    const QDir dir(modFolder);
    std::error_code code;
    fs::remove_all(toPath(dir.filePath(UpdateFiles::staging)), code);
    fs::remove_all(toPath(dir.filePath(UpdateFiles::backup)), code);
    fs::remove(toPath(dir.filePath(UpdateFiles::discardedPackage)), code);
}
