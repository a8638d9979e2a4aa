#ifndef FILESWITCH_H
#define FILESWITCH_H

#include "archivelisting.h"
#include "installjournal.h"
#include "patchmanifest.h"

#include <QString>

#include <atomic>
#include <functional>

// Moves an unpacked package from the staging folder into the mod folder as
// one transaction: each file it replaces goes to the backup folder first, the
// new one is renamed in (settings.ini last, so the folder never claims the
// new version early), and any failure puts every moved file back. A journal
// written before the first move lets recover() finish or undo the switch on
// the next start, whenever the program was stopped.
//
// A patch also names the files its version drops. Each one still holding the
// content the older version had goes to the backup too, before anything moves
// in, so a failure or a crash puts it back with the rest; one the player
// changed is kept.
//
// A release may turn a file into a folder or a folder into a file: the older
// entry goes to the backup (a folder whole, with what it holds) before the new
// one takes its name, and comes back on a failure like any replaced file.
//
// Everything lives in the mod folder, on one file system, so each move is a
// rename. The class does blocking file work; the window runs it off its thread.
class HeldFolder;

class FileSwitch
{
public:
    enum class Failure {
        None,
        Refused,        // the unpacked tree holds what the listing check refuses (refusal says what)
        FolderInTheWay, // a folder stands where a file goes
        FileInTheWay,   // a file stands where a folder goes
        LinkedFolder,   // a folder the package fills is a link (to another drive, say): moves through
                        // it could not be undone as one, so nothing is installed
        Journal,        // the journal could not be written
        HeldOpen,       // another program (the game, say) has the file open, so it cannot be moved
        Move,           // the system refused a move
        FolderMoved,    // the mod folder was renamed or moved away part-way: nothing could be put back
                        // from here, and the journal, which went with it, lets a start there finish the switch
    };

    struct Result
    {
        Failure failure = Failure::None;
        // Refused: a link, something neither a file nor a folder, or one of the updater's own names.
        ArchiveListing::Problem refusal = ArchiveListing::Problem::None;
        QString path;   // the entry concerned, relative to the mod folder
        QString reason; // the system's text, when it gave one
        // False when a failed switch could not put everything back; the
        // journal then stays, and the next start tries again.
        bool restored = true;
        QString restoreReason;
        // Files the new version drops that the player changed: left in place.
        QStringList kept;

        bool ok() const { return failure == Failure::None; }
    };

    enum class Recovery { NothingToDo, RolledBack, Completed, Failed };

    explicit FileSwitch(const QString &modFolder);

    // Switches the staged files in and takes out the removed ones. On success
    // the package and its descriptor are gone too. Either way the mod's own
    // files are whole when it returns.
    Result install(const QVector<PatchManifest::Removal> &removals = {});

    // Finishes a switch the journal says was under way: completes it when every
    // file was already in, otherwise restores the previous files. On Failed,
    // errorString() says why and the journal stays.
    Recovery recover();
    QString errorString() const { return error; }

    // Removes the staging and backup folders and the discarded package, unless
    // a journal still needs them. Kept apart from install() and recover():
    // deleting a large tree takes a while, and the mod is whole before it.
    // Once stop is set, it stops between two entries; the rest goes next time.
    void removeLeftovers(const std::atomic<bool> *stop = nullptr);

    // What install() will do with the staged tree and the removals, or false
    // (with the refusal in result) when the tree holds anything but files and folders.
    bool makePlan(InstallPlan *plan, Result *result, const QVector<PatchManifest::Removal> &removals = {}) const;

    // Called with an entry's path just before install() moves it: tests stop a switch part-way there.
    void setBeforeMove(std::function<void(const QString &path)> hook) { beforeMove = std::move(hook); }

private:
    void planRemovals(const QVector<PatchManifest::Removal> &removals, InstallPlan *plan, Result *result) const;
    bool apply(const InstallPlan &plan, const HeldFolder &held, Result *result);
    void removeEmptiedFolders(const InstallPlan &plan);
    // False, with errorString(), when a file could not be put back.
    bool rollback(const InstallPlan &plan);
    void commit();

    QString modFolder;
    InstallJournal journal;
    QString error;
    std::function<void(const QString &path)> beforeMove;
};

#endif // FILESWITCH_H
