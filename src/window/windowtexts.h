#ifndef WINDOWTEXTS_H
#define WINDOWTEXTS_H

#include "fileswitch.h"
#include "folderlock.h"
#include "installoutcome.h"
#include "modsettings.h"
#include "updateflow.h"
#include "updatesite.h"

#include <QString>
#include <QStringList>

struct DownloadStep;
struct SaveResult;

// Every line the window shows, in the player's language: the steps decide what
// happened, these words say it. A line ends without a newline; a failure's line
// names what failed, then the system's or library's own text for support.
namespace WindowTexts {

// At start.
QString modLine(const QString &modName);
QString versionLine(const QString &version);
// What the player must fix in settings.ini, a line each, after the encoding it was read in when
// that is not UTF-8; none when it is usable as written.
QStringList settingsProblems(const ModSettings &settings);
// The line of settingsProblems() that says why players cannot use url; empty when they can.
QString unusableUrl(const QString &url);
// Started where there is no settings.ini: at start, and again for Search, which asks nothing.
QString notModFolder();
// Why a window keeps out of its folder, empty when it works there or the folder is no mod's; lockFile is the lock's
// full path, for the player to delete a stuck one.
QString folderLockProblem(FolderLock::State state, const QString &lockFile);
QString recovery(FileSwitch::Recovery recovery, const QString &reason);
QString about();

// Search.
QString malformedKey();
QString unsignedDescriptor();
QString signatureMismatch();
// The descriptor is the author's, signed for players of the mod signedName, not installedName (settings.ini's ModName).
QString modNameDiffers(const QString &installedName, const QString &signedName);
// Empty when the check's answer reads as a descriptor.
QString descriptorRefusal(const UpdateSite::Descriptor &descriptor);
// Why a Search asked nothing, or its answer was not taken, for the mod settings describes.
QString refusal(const UpdateFlow::Refusal &refusal, const UpdateFlow::Settings &settings);
QString checkFailure(const SaveResult &result, const QString &installedVersion, int timeoutSeconds);
// A busy server asked the Search to come back later.
QString checkRetrying(int waitSeconds);
// The size shown is Size as written, or, when onlySigned, the signed size of what Download fetches
// (the patch when viaPatch).
QStringList newVersionOffered(const UpdateSite::Descriptor &descriptor, bool viaPatch, bool onlySigned);
QString noUpdates();
// The installed files against the version's list: a progress line, then what a repair would fetch.
QString filesCheckProgress(qint64 checked, qint64 total);
QString filesDamaged(int count, qint64 repairBytes);
// Under filesDamaged(): the files by name, so the player can tell which they are; at most this many, then how many
// more there are.
constexpr int damagedNamesShown = 10;
QStringList damagedFileNames(const QStringList &paths);
// The list of files could not be used; the mod is not checked.
QString filesListProblem(const UpdateFlow::ListProblem &problem);
// A replay or an old copy of the site: an older version than the installed one offered, or an answer
// published (answered: invalid when it gives no time) before the offer of the installed version.
QString olderVersionOffered(const QString &offeredVersion, const QString &installedVersion);
QString staleAnswer(const QDateTime &answered, const QDateTime &installedOffer);
QString packageAlreadyDownloaded();
// An address of the site failed a step, which goes on at the next: what failed there, then which is asked now.
QStringList failover(const UpdateFlow::Failover &failover, const UpdateFlow::Settings &settings);
// A mirror, not URL, gave what a Search or Download took.
QString answeredBy(const QString &address);

// Download.
QString downloadStarted();
QString progress(qint64 receivedSize, qint64 totalSize);
// Why a transfer stopped, for a failure or, with retrying(), before another try.
QString transferFailure(const DownloadStep &step, int timeoutSeconds);
QString retrying(const DownloadStep &step, int timeoutSeconds);
QStringList downloadCompleted();
// A repair keeps its files apart from the package, so it names them instead.
QStringList repairDownloaded(int count);
QString patchUnavailable();
QString rangesRefused();

// Install: what the archiver said, then how it ended. A patch that cannot be
// applied ends by saying the full package is fetched instead.
QStringList installFailure(const InstallOutcome &outcome, bool fullPackageFollows);
// The author's notes follow the version installed: the release's own and those of the releases the player
// skipped, newest first, each under its version when there is more than the installed release's.
QStringList installed(const InstallOutcome &outcome, const QString &version,
                      const QVector<UpdateSite::ReleaseNote> &releaseNotes);
QString repaired(int count);

} // namespace WindowTexts

#endif // WINDOWTEXTS_H
