/*
 * Publishes a package for the updater: after all checks it copies the package into the new
 * version's folder below the site's "update" folder, then writes a descriptor into the folder of
 * each older version that is offered it. publish drives the steps, and later ones use what earlier
 * ones stored: checkVersions fills olderVersions, and writePackage sets the hash and size that
 * writeDescriptor puts into each INI file. The archiver runs once to list the package and once to
 * test its data. A failing step leaves its message through fail and returns false, which stops the
 * run.
 */
#include "publisher.h"

#include "archivelisting.h"
#include "archiverprogram.h"
#include "inifile.h"
#include "sha256.h"
#include "updatefiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QScopedPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QVector>

#include <algorithm>
#include <utility>

namespace {

// Packages can be large; they pass through memory a slice at a time.
const qint64 copyChunk = 64 * 1024;

// How long a killed archiver gets to go away, so a hung one never blocks the tool.
const int killWaitMs = 5000;

// Never anyone's real password: an encrypted package fails at once instead of waiting
// at a password prompt (which would read end-of-input besides).
const QString dummyPasswordSwitch = QStringLiteral("-pnot-the-password");

// Used for paths in messages only; file access keeps the paths as they are.
QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The folder that would hold path once created: the nearest one that exists.
QFileInfo nearestExisting(const QString &path)
{
    QFileInfo info(path);
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        // A root is its own parent: without this stop, a drive that does not exist would loop
        // forever.
        if (parent == info.absoluteFilePath())
            break;
        info = QFileInfo(parent);
    }
    return info;
}

} // namespace

// Nothing is checked here; publish does that. Each archiver run gets 60 s unless setArchiver gives
// another limit.
Publisher::Publisher(const QString &siteFolder, const QString &newVersion, const QString &packageFile)
    : site(siteFolder),
      newVersionText(newVersion),
      package(packageFile),
      archiver(archiverProgram()),
      archiverTimeoutMs(60000)
{
}

void Publisher::setOlderVersions(const QStringList &versions)
{
    requestedVersions = versions;
}

void Publisher::setAllOlder(bool all)
{
    allOlder = all;
}

// timeoutMs bounds each run on its own, the start of the program included.
void Publisher::setArchiver(const QString &program, int timeoutMs)
{
    archiver = program;
    archiverTimeoutMs = timeoutMs;
}

// Lifts only the limit on the unpack ratio in checkEntries; the other checks stay in force.
void Publisher::setAllowRatio(bool allow)
{
    allowRatio = allow;
}

// Accepts 0 to 2147483647, leading zeros included, so "007" gives 7. value may be null, and is
// written only on success.
bool Publisher::parseVersion(const QString &text, int *value)
{
    // Digits only: a sign, spaces or "1.2" would name a folder the updater never asks for.
    if (text.isEmpty())
        return false;
    // Compared by range because QChar::isDigit would also let the digits of other scripts through.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    // Digits alone can still be too large for an int: "2147483648" fails here.
    if (!ok)
        return false;
    if (value)
        *value = number;
    return true;
}

// Gives whole bytes or KB for small sizes and one decimal from MB on; a negative size reads as "0
// B". Rounding may lift a size into the next unit: 1048575 bytes are 1023 KB with 1023 left over,
// which rounds to 1024 KB and so comes out as "1.0 MB".
QString Publisher::sizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(std::max<qint64>(bytes, 0)) + QStringLiteral(" B");
    // Rounds half up: 1536 bytes are 1 KB and 512 over, so "2 KB". Adding 512 to bytes before
    // dividing could overflow for huge values.
    const qint64 kilobytes = bytes / 1024 + (bytes % 1024 >= 512 ? 1 : 0);
    if (kilobytes < 1024)
        return QString::number(kilobytes) + QStringLiteral(" KB");

    static const char *const units[] = {"MB", "GB", "TB"};
    const int unitCount = int(sizeof units / sizeof *units);
    double value = double(bytes) / (1024.0 * 1024.0);
    qint64 tenths = 0;
    int unit = 0;
    for (;; ++unit) {
        tenths = qRound64(value * 10.0);
        // 10240 tenths are 1024.0 units. Testing the rounded number moves 1023.96 MB on to "1.0
        // GB" instead of showing "1024.0 MB". The last unit takes whatever is left, which also
        // keeps the index inside the array.
        if (tenths < 10240 || unit == unitCount - 1)
            break;
        value /= 1024.0;
    }
    return QStringLiteral("%1.%2 %3")
        .arg(tenths / 10)
        .arg(tenths % 10)
        .arg(QLatin1String(units[unit]));
}

bool Publisher::publish()
{
    // Results of an earlier call go, so the object can publish again; what the setters stored
    // stays.
    error.clear();
    written.clear();
    createdFolders.clear();
    olderVersions.clear();
    sha256Hex.clear();
    packageSize = 0;

    // The checks write nothing to the site, so a refusal here leaves it as it was.
    if (!check())
        return false;

    // The descriptors are composed by QSettings away from the site, so that only
    // finished files ever land there.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return fail(QStringLiteral("Cannot create a temporary folder: %1").arg(scratch.errorString()));

    // The package first: a descriptor must never point to a version that is not there yet.
    bool ok = writePackage();
    // The first failure ends the loop. Descriptors written before it stay on the site and remain
    // listed in written.
    for (int i = 0; ok && i < olderVersions.size(); ++i)
        ok = writeDescriptor(olderVersions.at(i), scratch.path());
    if (!ok)
        removeCreatedFolders();
    return ok;
}

bool Publisher::check()
{
    // The order matters: checkTargets needs the olderVersions that checkVersions fills, and the
    // archiver, the slowest check, starts only once the package is known to be a readable file.
    // The first failure ends the chain, so error keeps its message.
    return checkVersions() && checkTargets() && checkPackage() && checkArchive();
}

bool Publisher::checkVersions()
{
    if (!parseVersion(newVersionText, &newVersion))
        return fail(QStringLiteral("The new version \"%1\" is not a whole number from 0 to 2147483647.")
                        .arg(newVersionText));

    const QFileInfo siteInfo(site);
    if (!siteInfo.isDir())
        return fail(QStringLiteral("The site folder \"%1\" does not exist.").arg(native(site)));

    if (allOlder && !requestedVersions.isEmpty())
        return fail(QStringLiteral("Give either a list of older versions or all older ones, not both."));

    // The number comes first so that sorting goes by value, 9 before 10. The text is kept beside
    // it because it names the folder: "7" and "07" are equal numbers but different folders.
    QVector<std::pair<int, QString>> found;
    if (allOlder) {
        const QDir updateDir(updatePath(QString()));
        const QStringList names = updateDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString &name : names) {
            int number = 0;
            // Other folder names, and versions not below the new one, are passed over here, while
            // in a list given by the caller they are errors.
            if (parseVersion(name, &number) && number < newVersion)
                found.append({number, name});
        }
        std::sort(found.begin(), found.end());
    } else {
        for (const QString &text : requestedVersions) {
            int number = 0;
            if (!parseVersion(text, &number))
                return fail(QStringLiteral("The older version \"%1\" is not a whole number from 0 to 2147483647.")
                                .arg(text));
            if (number >= newVersion)
                return fail(QStringLiteral("The older version %1 is not below the new version %2.")
                                .arg(text, newVersionText));
            // Only an exact repeat is dropped; "7" and "07" both stay. The caller's order is kept.
            if (!found.contains({number, text}))
                found.append({number, text});
        }
    }
    for (const auto &version : found)
        olderVersions.append(version.second);

    if (olderVersions.isEmpty()) {
        if (allOlder)
            return fail(QStringLiteral("No version folder below %1 was found in \"%2\".")
                            .arg(newVersionText, native(updatePath(QString()))));
        return fail(QStringLiteral("No older version was given to offer version %1 to.").arg(newVersionText));
    }
    return true;
}

bool Publisher::checkTargets()
{
    // Anything in the way is found now rather than halfway through writing.
    QStringList folders{updatePath(QString()), updatePath(newVersionText)};
    QStringList files{updatePath(newVersionText, UpdateFiles::package)};
    for (const QString &version : std::as_const(olderVersions)) {
        folders.append(updatePath(version));
        files.append(updatePath(version, UpdateFiles::descriptor));
    }
    // A folder that does not exist yet passes, as makeFolder creates it later.
    for (const QString &folder : std::as_const(folders)) {
        const QFileInfo info(folder);
        if (info.exists() && !info.isDir())
            return fail(QStringLiteral("\"%1\" is in the way: it should be a folder.").arg(native(folder)));
    }
    for (const QString &file : std::as_const(files)) {
        const QFileInfo info(file);
        if (info.exists() && !info.isFile())
            return fail(QStringLiteral("\"%1\" is in the way: it should be a file.").arg(native(file)));
        // The target's folder may still have to be created. If only the site folder exists, the
        // search climbs from update/5 through update to the site folder, and that one must be
        // writable.
        const QFileInfo folder = nearestExisting(info.absolutePath());
        if (!folder.isWritable())
            return fail(QStringLiteral("Cannot write into the folder \"%1\".").arg(native(folder.filePath())));
    }
    return true;
}

bool Publisher::checkPackage()
{
    const QFileInfo info(package);
    if (!info.exists())
        return fail(QStringLiteral("The package \"%1\" does not exist.").arg(native(package)));
    if (!info.isFile())
        return fail(QStringLiteral("The package \"%1\" is not a file.").arg(native(package)));
    // Opened only to learn whether it can be read; writePackage opens it again for the copy.
    QFile file(package);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot read the package \"%1\": %2").arg(native(package), file.errorString()));
    return true;
}

// What one archiver run left behind. It is filled only when the program started and ended within
// its time limit, whatever its exit code.
struct Publisher::ArchiverRun
{
    bool clean = false;  // exited normally with code 0
    int exitCode = -1;
    QByteArray output;
    QString said;        // the start of its standard error, on one line

    // How it ended, to close a message: " (exit code 2): what it said".
    QString ending() const
    {
        return QStringLiteral(" (exit code %1)%2")
            .arg(exitCode)
            .arg(said.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + said);
    }
};

bool Publisher::checkArchive()
{
    // The updater unpacks with 7za and judges packages by the same listing: whatever is refused
    // here would fail or do harm on every player's machine.
    const QString path = QFileInfo(package).absoluteFilePath();
    // Serves both runs below: a completed run sets all four fields, so nothing of the listing is
    // left when the test is judged.
    ArchiverRun run;
    // False means that the archiver did not start or ran out of time, and error is already set. A
    // bad exit code still gives true and is judged below.
    if (!runArchiver(ArchiveListing::arguments(path), &run))
        return false;
    // Parsed even after a bad exit code: whether a type was recognised tells a damaged archive
    // from a file that is no archive at all.
    const ArchiveListing listing = ArchiveListing::parse(run.output);
    if (!run.clean) {
        // A known format that cannot be read to its end, such as a cut-off upload.
        if (!listing.type().isEmpty())
            return failDamaged(run);
        return fail(QStringLiteral("The package \"%1\" is not an archive that %2 can read%3")
                        .arg(native(package), archiver, run.ending()));
    }
    if (!checkEntries(listing))
        return false;

    // The listing alone misses damaged data. Last, as it decompresses everything: by now the
    // unpacked size has been judged.
    if (!runArchiver({QStringLiteral("t"), QStringLiteral("--"), path}, &run))
        return false;
    return run.clean || failDamaged(run);
}

// Judges the listing without unpacking anything: first the entries, then the encoding of their
// names, then the total size. Only the first problem is reported, so a package with several needs
// a new attempt after each repair.
bool Publisher::checkEntries(const ArchiveListing &listing)
{
    const QString where = native(package);
    const ArchiveListing::Finding finding = listing.firstProblem(UpdateFiles::reservedNames());
    // There is no default branch: a value added to Problem needs its own case here, or the package
    // would go on to the checks below as if nothing had been found.
    switch (finding.problem) {
    case ArchiveListing::Problem::None:
        break;
    case ArchiveListing::Problem::Encrypted:
        return fail(QStringLiteral("The package \"%1\" is encrypted: \"%2\" needs a password, which the updater "
                                   "does not have.")
                        .arg(where, finding.path));
    case ArchiveListing::Problem::Link:
        return fail(QStringLiteral("The package \"%1\" holds a link, \"%2\": the updater unpacks only files and "
                                   "folders.")
                        .arg(where, finding.path));
    case ArchiveListing::Problem::Special:
        return fail(QStringLiteral("The package \"%1\" holds \"%2\", which is neither a file nor a folder.")
                        .arg(where, finding.path));
    case ArchiveListing::Problem::OutsidePath:
        return fail(QStringLiteral("The package \"%1\" holds \"%2\", a path that leads outside the mod folder.")
                        .arg(where, finding.path));
    case ArchiveListing::Problem::ReservedName:
        return fail(QStringLiteral("The package \"%1\" holds \"%2\", but the updater keeps that name for its own "
                                   "files (%3).")
                        .arg(where, finding.path, UpdateFiles::reservedNames().join(QStringLiteral(", "))));
    }

    const QString legacyName = listing.firstLegacyEncodedName();
    if (!legacyName.isEmpty())
        return fail(QStringLiteral("The package \"%1\" stores the name \"%2\" in the code page of the computer "
                                   "that packed it, not in UTF-8: it would unpack garbled for players whose system "
                                   "language differs. Re-pack it with UTF-8 names, e.g. in the mod folder with "
                                   "7-Zip: 7za a -tzip -mcu=on new.zip .")
                        .arg(where, legacyName));

    const qint64 packedSize = QFileInfo(package).size();
    const qint64 unpackedSize = listing.unpackedSize();
    // A package exactly at the limit still passes. The sizes are compared through a product, so a
    // packed size of 0 causes no division by zero.
    if (!allowRatio && unpackedSize > maxUnpackRatio * packedSize)
        return fail(QStringLiteral("The package \"%1\" unpacks to %2, more than %3 times its own %4: it looks like "
                                   "a zip bomb. If its content really compresses that well, publish it with "
                                   "--allow-ratio.")
                        .arg(where, sizeText(unpackedSize))
                        .arg(maxUnpackRatio)
                        .arg(sizeText(packedSize)));
    return true;
}

// Runs the archiver to its end and fills run. The list must already hold the command, since the
// password switch goes in at index 1: "t", "--", path becomes "t", the switch, "--", path. It has
// to stand before "--", after which 7za takes everything as a file name. The list is passed by
// value, so the caller's stays unchanged.
bool Publisher::runArchiver(QStringList arguments, ArchiverRun *run)
{
    // Right after the command, where 7za takes its switches.
    arguments.insert(1, dummyPasswordSwitch);
    QProcess process;
    process.setProgram(archiver);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());

    QElapsedTimer clock;
    clock.start();
    process.start();
    if (!process.waitForStarted(archiverTimeoutMs))
        return fail(QStringLiteral("Cannot run the archiver \"%1\" to check the package: %2")
                        .arg(archiver, process.errorString()));
    // Starting and running share one limit: if the start took 2 s of 60, 58 are left. The floor of
    // 0 matters because waitForFinished takes -1 as no limit at all.
    const qint64 left = std::max<qint64>(archiverTimeoutMs - clock.elapsed(), 0);
    if (!process.waitForFinished(int(left))) {
        process.kill();
        process.waitForFinished(killWaitMs);
        return fail(QStringLiteral("The archiver \"%1\" did not finish checking the package within %2 s.")
                        .arg(archiver)
                        .arg(archiverTimeoutMs / 1000.0));
    }
    // The exit code means nothing after a crash, so the exit status has to be checked along with
    // it.
    run->clean = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run->exitCode = process.exitCode();
    // While waiting, QProcess has moved the output into its own buffers, so a long listing neither
    // blocks the archiver on a full pipe nor gets lost.
    run->output = process.readAllStandardOutput();
    // simplified turns line breaks into spaces, which lets the text close a one-line message; it
    // is cut at 300 characters.
    run->said = QString::fromLocal8Bit(process.readAllStandardError()).simplified().left(300);
    return true;
}

// Shared by both archiver runs: a listing that broke off and a failed test of the data.
bool Publisher::failDamaged(const ArchiverRun &run)
{
    return fail(QStringLiteral("The package \"%1\" is damaged or incomplete: %2 found errors in it%3")
                    .arg(native(package), archiver, run.ending()));
}

bool Publisher::writePackage()
{
    // The outer folder comes first, because makeFolder creates one level at a time.
    if (!makeFolder(updatePath(QString())) || !makeFolder(updatePath(newVersionText)))
        return false;

    QFile source(package);
    if (!source.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot read the package \"%1\": %2").arg(native(package), source.errorString()));

    const QString target = updatePath(newVersionText, UpdateFiles::package);
    // Written beside the target and renamed on commit: the server never serves half a package.
    QSaveFile copy(target);
    if (!copy.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(target), copy.errorString()));

    Sha256 hash;
    QByteArray chunk(int(copyChunk), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // A negative count is a read error and 0 the end of the file; the last slice may be
        // shorter than the buffer, so the lines below use got, not the buffer's size.
        const qint64 got = source.read(chunk.data(), copyChunk);
        if (got < 0) {
            // Without a commit the target is not touched: a package already there stays as it was.
            copy.cancelWriting();
            return fail(QStringLiteral("Cannot read the package \"%1\": %2")
                            .arg(native(package), source.errorString()));
        }
        if (got == 0)
            break;
        // Hashed in the same pass as it is copied, so the hash fits the copy even if the package
        // file was changed after the checks.
        hash.addData(chunk.constData(), got);
        if (copy.write(chunk.constData(), got) != got) {
            // Taken before cancelling, so that the message keeps the reason of the failed write.
            const QString reason = copy.errorString();
            copy.cancelWriting();
            return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(target), reason));
        }
        total += got;
    }
    if (!copy.commit())
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(target), copy.errorString()));

    // The hash and size describe the bytes now on the site, the ones the updater will check.
    sha256Hex = hash.hexResult();
    packageSize = total;
    written.append(target);
    return true;
}

// Needs the hash and size from writePackage, so it must run after it. QSettings composes a draft
// in the scratch folder, whose bytes are then copied to the site through QSaveFile: a reader there
// finds the former descriptor or the new one, never half of one.
bool Publisher::writeDescriptor(const QString &olderVersion, const QString &scratchFolder)
{
    if (!makeFolder(updatePath(olderVersion)))
        return false;

    // A fresh file per descriptor: keys left from an earlier publication must not survive.
    const QString draft = QDir(scratchFolder).filePath(olderVersion + QStringLiteral(".ini"));
    {
        // The inner scope destroys the QSettings object before the draft is opened for reading.
        QScopedPointer<QSettings> ini(Ini::open(draft));
        ini->setValue(QStringLiteral("General/newVersion"), newVersionText);
        ini->setValue(QStringLiteral("General/Size"), sizeText(packageSize));
        ini->setValue(QStringLiteral("General/SHA256"), QString::fromLatin1(sha256Hex));
        // Writes the values out now, so that status can report a failure; a write left to the
        // destructor would fail unnoticed.
        ini->sync();
        if (ini->status() != QSettings::NoError)
            return fail(QStringLiteral("Cannot compose the descriptor for version %1 in \"%2\".")
                            .arg(olderVersion, native(scratchFolder)));
    }
    QFile composed(draft);
    if (!composed.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot read the composed descriptor \"%1\": %2")
                        .arg(native(draft), composed.errorString()));
    const QByteArray content = composed.readAll();
    composed.close();
    // readAll reports a read error only through missing data, so an empty result is stopped before
    // it could replace an existing descriptor.
    if (content.isEmpty())
        return fail(QStringLiteral("The composed descriptor \"%1\" is empty.").arg(native(draft)));

    const QString target = updatePath(olderVersion, UpdateFiles::descriptor);
    QSaveFile out(target);
    // The first step that fails ends the chain, and without a successful commit the target keeps
    // its former content.
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size() || !out.commit())
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(target), out.errorString()));
    written.append(target);
    return true;
}

// Records only the folders it made itself, so removeCreatedFolders leaves alone those that were
// there before. mkdir does not create parents: the folder above must exist.
bool Publisher::makeFolder(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    if (!QDir().mkdir(path))
        return fail(QStringLiteral("Cannot create the folder \"%1\".").arg(native(path)));
    createdFolders.append(path);
    return true;
}

// Goes backwards because inner folders were created after outer ones: update/5 must be gone before
// update can be empty. rmdir refuses a folder that has content, and that result is ignored on
// purpose.
void Publisher::removeCreatedFolders()
{
    // Only empty ones go: a folder that received a file keeps it.
    for (int i = createdFolders.size() - 1; i >= 0; --i)
        QDir().rmdir(createdFolders.at(i));
    createdFolders.clear();
}

// Empty parts are left out: an empty version gives the "update" folder itself, version "7" gives
// update/7, and a file name is added behind that.
QString Publisher::updatePath(const QString &version, const QString &fileName) const
{
    QString path = QDir(site).filePath(QStringLiteral("update"));
    if (!version.isEmpty())
        path += QLatin1Char('/') + version;
    if (!fileName.isEmpty())
        path += QLatin1Char('/') + fileName;
    return path;
}

// Returns false in every case, so a step can store its message and stop in one return statement. A
// later call replaces the message.
bool Publisher::fail(const QString &message)
{
    error = message;
    return false;
}
