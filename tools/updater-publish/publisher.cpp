#include "publisher.h"

#include "archivelisting.h"
#include "archiverprogram.h"
#include "releasesignature.h"
#include "sha256.h"
#include "updatefiles.h"
#include "updatesite.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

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

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString notPublishable(const QString &which, const QString &version)
{
    return QStringLiteral("The %1 version \"%2\" is not a whole number from 0 to 2147483647 written in digits "
                          "without leading zeros.")
        .arg(which, version);
}

// The folder that would hold path once created: the nearest one that exists.
QFileInfo nearestExisting(const QString &path)
{
    QFileInfo info(path);
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            break;
        info = QFileInfo(parent);
    }
    return info;
}

} // namespace

Publisher::Publisher(const QString &siteFolder, const QString &version, const QString &packageFile)
    : site(siteFolder),
      newVersionText(version),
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

void Publisher::setArchiver(const QString &program, int timeoutMs)
{
    archiver = program;
    archiverTimeoutMs = timeoutMs;
}

void Publisher::setAllowRatio(bool allow)
{
    allowRatio = allow;
}

void Publisher::setSigningKey(const QString &keyFile)
{
    signingKey = keyFile;
}

QString Publisher::sizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(std::max<qint64>(bytes, 0)) + QStringLiteral(" B");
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
    error.clear();
    written.clear();
    createdFolders.clear();
    olderVersions.clear();
    otherOffers.clear();

    if (!check())
        return false;

    // The package first: a descriptor must never point to a version that is not there yet.
    UpdateSite::Descriptor descriptor;
    descriptor.newVersion = newVersionText;
    bool ok = writePackage(&descriptor) && sign(&descriptor);
    const QStringList versions = olderVersions + otherOffers;
    for (int i = 0; ok && i < versions.size(); ++i)
        ok = writeDescriptor(versions.at(i), descriptor);
    if (!ok)
        removeCreatedFolders();
    return ok;
}

bool Publisher::check()
{
    return checkNewVersion() && checkSite() && checkOptions() && checkOlderVersions() && checkOffers()
           && checkSigning() && checkTargets() && checkPackage() && checkArchive();
}

bool Publisher::checkNewVersion()
{
    if (!UpdateSite::isPublishableVersion(newVersionText, &newVersion))
        return fail(notPublishable(QStringLiteral("new"), newVersionText));
    return true;
}

bool Publisher::checkSite()
{
    if (!QFileInfo(site).isDir())
        return fail(QStringLiteral("The site folder \"%1\" does not exist.").arg(native(site)));
    return true;
}

bool Publisher::checkOptions()
{
    if (allOlder && !requestedVersions.isEmpty())
        return fail(QStringLiteral("Give either a list of older versions or all older ones, not both."));
    return true;
}

bool Publisher::checkOlderVersions()
{
    if (allOlder) {
        // Folders such as "08" or "+3" are not versions: no mod asks for them.
        for (const QString &name : versionFolders()) {
            int number = 0;
            if (UpdateSite::isPublishableVersion(name, &number) && number < newVersion)
                olderVersions.append(name);
        }
    } else {
        for (const QString &text : requestedVersions) {
            int number = 0;
            if (!UpdateSite::isPublishableVersion(text, &number))
                return fail(notPublishable(QStringLiteral("older"), text));
            if (number >= newVersion)
                return fail(QStringLiteral("The older version %1 is not below the new version %2.")
                                .arg(text, newVersionText));
            if (!olderVersions.contains(text))
                olderVersions.append(text);
        }
    }

    if (olderVersions.isEmpty()) {
        if (allOlder)
            return fail(QStringLiteral("No version folder below %1 was found in \"%2\".")
                            .arg(newVersionText, native(versionsFolder())));
        return fail(QStringLiteral("No older version was given to offer version %1 to.").arg(newVersionText));
    }
    return true;
}

bool Publisher::checkOffers()
{
    // Descriptors that already offer N describe the package about to be replaced, so they are
    // rewritten too. One signed descriptor means players may hold the key: an unsigned release
    // on that site would be rejected by them.
    for (const QString &folder : versionFolders()) {
        const QString file = descriptorFile(folder);
        if (!QFileInfo(file).isFile())
            continue;
        const UpdateSite::Descriptor existing = UpdateSite::Descriptor::read(file);
        if (signingKey.isEmpty() && !existing.signature.isEmpty())
            return fail(QStringLiteral("The site's releases are signed (\"%1\" carries a signature): give --key "
                                       "KEYFILE to sign this one too.")
                            .arg(native(file)));
        if (existing.newVersion == newVersionText && !olderVersions.contains(folder))
            otherOffers.append(folder);
    }
    return true;
}

bool Publisher::checkSigning()
{
    if (signingKey.isEmpty())
        return true;
    // A missing or broken key is found before the package replaces anything.
    UpdateSite::Descriptor draft;
    draft.newVersion = newVersionText;
    return sign(&draft);
}

bool Publisher::checkTargets()
{
    // Anything in the way is found now rather than halfway through writing.
    QStringList files{packageFile(newVersionText)};
    for (const QString &version : olderVersions + otherOffers)
        files.append(descriptorFile(version));
    for (const QString &file : std::as_const(files)) {
        const QFileInfo info(file);
        if (info.exists() && !info.isFile())
            return fail(QStringLiteral("\"%1\" is in the way: it should be a file.").arg(native(file)));
        const QFileInfo folder = nearestExisting(info.absolutePath());
        if (!folder.isDir())
            return fail(QStringLiteral("\"%1\" is in the way: it should be a folder.").arg(native(folder.filePath())));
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
    QFile file(package);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot read the package \"%1\": %2").arg(native(package), file.errorString()));
    return true;
}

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
    ArchiverRun run;
    if (!runArchiver(ArchiveListing::arguments(path), &run))
        return false;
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

bool Publisher::checkEntries(const ArchiveListing &listing)
{
    const QString where = native(package);
    const ArchiveListing::Finding finding = listing.firstProblem(UpdateFiles::reservedNames());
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
    if (!allowRatio && unpackedSize > maxUnpackRatio * packedSize)
        return fail(QStringLiteral("The package \"%1\" unpacks to %2, more than %3 times its own %4: it looks like "
                                   "a zip bomb. If its content really compresses that well, publish it with "
                                   "--allow-ratio.")
                        .arg(where, sizeText(unpackedSize))
                        .arg(maxUnpackRatio)
                        .arg(sizeText(packedSize)));
    return true;
}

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
    const qint64 left = std::max<qint64>(archiverTimeoutMs - clock.elapsed(), 0);
    if (!process.waitForFinished(int(left))) {
        process.kill();
        process.waitForFinished(killWaitMs);
        return fail(QStringLiteral("The archiver \"%1\" did not finish checking the package within %2 s.")
                        .arg(archiver)
                        .arg(archiverTimeoutMs / 1000.0));
    }
    run->clean = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run->exitCode = process.exitCode();
    run->output = process.readAllStandardOutput();
    run->said = QString::fromLocal8Bit(process.readAllStandardError()).simplified().left(300);
    return true;
}

bool Publisher::failDamaged(const ArchiverRun &run)
{
    return fail(QStringLiteral("The package \"%1\" is damaged or incomplete: %2 found errors in it%3")
                    .arg(native(package), archiver, run.ending()));
}

bool Publisher::sign(UpdateSite::Descriptor *descriptor)
{
    if (signingKey.isEmpty())
        return true;
    QString reason;
    if (!ReleaseSignature::sign(signingKey, descriptor->signedMessage(), &descriptor->signature, &reason))
        return fail(QStringLiteral("Cannot sign with the key \"%1\": %2").arg(native(signingKey), reason));
    return true;
}

bool Publisher::writePackage(UpdateSite::Descriptor *descriptor)
{
    const QString target = packageFile(newVersionText);
    if (!makeFolders(target))
        return false;

    QFile source(package);
    if (!source.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot read the package \"%1\": %2").arg(native(package), source.errorString()));

    // Written beside the target and renamed on commit: the server never serves half a package.
    QSaveFile copy(target);
    if (!copy.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(target), copy.errorString()));

    Sha256 hash;
    QByteArray chunk(int(copyChunk), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = source.read(chunk.data(), copyChunk);
        if (got < 0) {
            copy.cancelWriting();
            return fail(QStringLiteral("Cannot read the package \"%1\": %2")
                            .arg(native(package), source.errorString()));
        }
        if (got == 0)
            break;
        hash.addData(chunk.constData(), got);
        if (copy.write(chunk.constData(), got) != got) {
            const QString reason = copy.errorString();
            copy.cancelWriting();
            return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(target), reason));
        }
        total += got;
    }
    if (!copy.commit())
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(target), copy.errorString()));

    // The hash and size describe the bytes now on the site, the ones the updater will check.
    descriptor->sha256 = hash.hexResult();
    descriptor->packageSize = total;
    descriptor->size = sizeText(total);
    written.append(target);
    return true;
}

bool Publisher::writeDescriptor(const QString &version, const UpdateSite::Descriptor &descriptor)
{
    const QString target = descriptorFile(version);
    if (!makeFolders(target))
        return false;

    // The whole file is replaced: keys left from an earlier publication must not survive.
    const QByteArray content = descriptor.toIni();
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size() || !out.commit())
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(target), out.errorString()));
    written.append(target);
    return true;
}

bool Publisher::makeFolders(const QString &filePath)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    if (QFileInfo(folder).isDir())
        return true;
    if (!makeFolders(folder))
        return false;
    if (!QDir().mkdir(folder))
        return fail(QStringLiteral("Cannot create the folder \"%1\".").arg(native(folder)));
    createdFolders.append(folder);
    return true;
}

void Publisher::removeCreatedFolders()
{
    // Only empty ones go: a folder that received a file keeps it.
    for (int i = createdFolders.size() - 1; i >= 0; --i)
        QDir().rmdir(createdFolders.at(i));
    createdFolders.clear();
}

QString Publisher::descriptorFile(const QString &version) const
{
    return QDir(site).filePath(UpdateSite::descriptorPath(version));
}

QString Publisher::packageFile(const QString &version) const
{
    return QDir(site).filePath(UpdateSite::packagePath(version));
}

QString Publisher::versionsFolder() const
{
    // The folder that holds each version's folder.
    return QFileInfo(QFileInfo(packageFile(newVersionText)).path()).path();
}

QStringList Publisher::versionFolders() const
{
    QStringList names = QDir(versionsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    // In version order, so that versions are offered and listed as a person expects.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return std::make_pair(UpdateSite::versionNumber(a), a) < std::make_pair(UpdateSite::versionNumber(b), b);
    });
    return names;
}

bool Publisher::fail(const QString &message)
{
    error = message;
    return false;
}
