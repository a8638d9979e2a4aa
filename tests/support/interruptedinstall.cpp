/*
 * Builds on disk the state of an install that stopped half-way. The new files are staged first,
 * because FileSwitch makes its plan from them; the plan is written as the journal, and the moves
 * are then replayed one by one between the live, staging and backup paths. The first failure ends
 * the work and leaves what was done so far in place.
 */
#include "interruptedinstall.h"

#include "fileswitch.h"
#include "installjournal.h"
#include "testfiles.h"
#include "updatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool leaveInterruptedInstall(const QString &modFolder, const QMap<QString, QByteArray> &newFiles,
                             const QStringList &moves, QString *error, const QVector<PatchManifest::Removal> &removals)
{
    const QDir mod(modFolder);
    if (!TestFiles::writeTree(mod.filePath(UpdateFiles::staging), newFiles)) {
        *error = QStringLiteral("cannot stage the new files");
        return false;
    }
    InstallPlan plan;
    FileSwitch::Result refusal;
    if (!FileSwitch(modFolder).makePlan(&plan, &refusal, removals)) {
        *error = QStringLiteral("the staged files were refused: %1").arg(refusal.path);
        return false;
    }
    InstallJournal journal(mod.filePath(UpdateFiles::journal));
    if (!journal.write(plan)) {
        *error = journal.errorString();
        return false;
    }
    // A switch makes its folders once the removed files are aside: one may take a removed file's name.
    bool foldersMade = false;
    for (const QString &move : moves) {
        // The kind ends at the first colon; any later colon stays part of the path.
        const QString kind = move.section(QLatin1Char(':'), 0, 0);
        const QString path = move.section(QLatin1Char(':'), 1);
        // With a file "a" removed and "a/b" new, "aside:a" must run before the folder "a" can be
        // made, and "in:a/b" needs that folder. If the moves hold nothing but such removals, no
        // folder is made.
        if (!foldersMade && !(kind == QLatin1String("aside") && plan.removedFiles.contains(path))) {
            foldersMade = true;
            for (const QString &folder : plan.createdFolders)
                mod.mkpath(folder);
        }
        const QString live = mod.filePath(path);
        const QString staged = mod.filePath(UpdateFiles::staging + QLatin1Char('/') + path);
        const QString aside = mod.filePath(UpdateFiles::backup + QLatin1Char('/') + path);
        // Stays false for an unknown kind, so a misspelt move is reported as one that failed.
        bool done = false;
        if (kind == QLatin1String("aside"))
            done = mod.mkpath(QFileInfo(aside).path()) && QDir().rename(live, aside);
        else if (kind == QLatin1String("in"))
            done = QFile::rename(staged, live);
        else if (kind == QLatin1String("restore"))
            done = (!QFile::exists(live) || QFile::remove(live)) && mod.mkpath(QFileInfo(live).path())
                   && QDir().rename(aside, live);
        else if (kind == QLatin1String("drop"))
            done = QFile::remove(live);
        if (!done) {
            *error = QStringLiteral("cannot do \"%1\"").arg(move);
            return false;
        }
    }
    return true;
}
