#ifndef STAGEDINSTALL_H
#define STAGEDINSTALL_H

#include "archivelisting.h"
#include "archiverrun.h"
#include "filemanifest.h"
#include "installoutcome.h"
#include "playerfiles.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <memory>

class QThread;

// Installs the downloaded package so that the mod folder holds either the
// old version or the new one, never a mix: 7za lists the package (refusing
// links, escaping paths, encryption, names Windows cannot unpack as they are, a
// package without settings.ini, and one the disk has no room for), unpacks it
// into a staging folder beside the mod's files, and only a whole, checked
// extraction whose settings.ini says the offered version is switched in by
// FileSwitch, off the window's thread.
// A patch is installed the same way, its manifest naming what to remove and
// the files its deltas make from the installed ones (StagedDeltas).
class StagedInstall : public QObject
{
    Q_OBJECT

public:
    explicit StagedInstall(const QString &modFolder, QObject *parent = nullptr);
    // Stops a running archiver, or lets a switch under way finish (or roll back):
    // the mod folder is whole either way. Leftovers are not waited for: the
    // next start removes them.
    ~StagedInstall() override;

    // offeredVersion is the version the package was offered as: its settings.ini
    // must say so, or nothing is installed (WouldBreakMod). patchFrom, when given,
    // is the installed version the package is a patch for: its manifest must be
    // there, whole and made for that version, or nothing is installed (PatchBroken).
    // playerFiles are the player's own (configs): one the mod folder has stays as it is.
    void start(const QString &offeredVersion, const QString &patchFrom = QString(),
               const PlayerFiles &playerFiles = PlayerFiles());
    // Switches in the files a repair download checked (UpdateFiles::repairedFiles), as one
    // transaction like any install; nothing is unpacked. The folder must hold exactly the expected
    // files, with their size and SHA-256 read again now, or nothing moves and it is discarded
    // (RepairMismatch).
    void startRepair(const QVector<FileManifest::File> &expected);
    bool isRunning() const { return step != Step::Idle; }
    // Deletes what an earlier run left behind, off the window's thread.
    void removeLeftovers();

signals:
    void finished(const InstallOutcome &outcome);

private:
    enum class Step { Idle, Listing, Checking, Extracting, Switching };

    void runArchiver(Step next, const QStringList &arguments);
    void onArchiverFinished(const ArchiverRun::Result &result);
    void listed();
    // Why the listed package must not be unpacked; nothing when it may be. Runs off the window's thread.
    static std::optional<InstallOutcome> judgeListing(const ArchiveListing &listing, const QString &modFolder,
                                                      bool patch);
    void extract();
    void extracted(const QString &report);
    // Runs work on the worker thread, once the previous work there has ended.
    void inWorker(std::function<void()> work);
    // Runs blocking file work on a worker thread; finished() follows, then the leftovers go.
    void inBackground(std::function<InstallOutcome()> work);
    void finish(const InstallOutcome &outcome);
    void joinWorker();
    QString path(const QString &fileName) const;

    QString modFolder;
    ArchiverRun archiver{this};
    ArchiveListingReader listingReader;
    Step step = Step::Idle;
    QString offeredVersion;  // what the package's settings.ini must say
    QString patchFrom;       // the installed version a patch must be made for; empty for a full package
    PlayerFiles playerFiles; // not replaced where the mod folder has them
    std::unique_ptr<QThread> worker;
    // Set when the window closes: deleting leftovers stops there, and the next start finishes it.
    std::atomic<bool> closing{false};
};

#endif // STAGEDINSTALL_H
