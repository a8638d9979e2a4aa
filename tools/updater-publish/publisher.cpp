#include "publisher.h"

#include "archivecontent.h"
#include "archiverprogram.h"
#include "patchbuilder.h"
#include "modsettings.h"
#include "releasesignature.h"
#include "sha256.h"
#include "updatefiles.h"
#include "updatesite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

namespace {

// Packages can be large; they pass through memory a slice at a time.
const qint64 copyChunk = 64 * 1024;

// The time each run of the archiver may take, beyond what the data it handles earns it.
const int archiverTimeoutMs = 60000;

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

// Feeds the file to take a slice at a time; false, with the reason, when it cannot be read.
bool readInSlices(const QString &path, const std::function<bool(const char *data, qint64 size)> &take,
                  QString *reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = file.errorString();
        return false;
    }
    QByteArray chunk(int(copyChunk), Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), copyChunk);
        if (got < 0) {
            *reason = file.errorString();
            return false;
        }
        if (got == 0)
            return true;
        if (!take(chunk.constData(), got))
            return false;
    }
}

std::filesystem::path fileSystemPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

} // namespace

Publisher::Publisher(const QString &siteFolder, const QString &version, const QString &packageFile)
    : site(siteFolder),
      newVersionText(version),
      package(packageFile),
      archiver(archiverProgram(), archiverTimeoutMs)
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
    archiver = Archiver(program, timeoutMs);
}

void Publisher::setAllowRatio(bool allow)
{
    allowRatio = allow;
}

void Publisher::setSigningKey(const QString &keyFile)
{
    signingKey = keyFile;
}

void Publisher::setBasePackages(const QMap<QString, QString> &packagesByVersion)
{
    givenBases = packagesByVersion;
}

void Publisher::setPatchLimit(int versions)
{
    patchLimit = versions;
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
    removed.clear();
    createdFolders.clear();
    olderVersions.clear();
    otherOffers.clear();
    bases.clear();
    patches.clear();

    if (!check())
        return false;
    // Built beside N's folder, on the site's file system, so each patch goes into place by renaming;
    // the work folder goes with the builder, whatever happens.
    std::optional<PatchBuilder> builder;
    if (!bases.isEmpty()) {
        builder.emplace(&archiver, nearestExisting(QFileInfo(packageFile(newVersionText)).absolutePath()).filePath());
        if (!buildPatches(&*builder))
            return false;
    }

    // The package and patches first: a descriptor must never point to something that is not there yet.
    UpdateSite::Descriptor descriptor;
    descriptor.newVersion = newVersionText;
    bool ok = writePackage(&descriptor) && sign(descriptor.signedMessage(release.modName), &descriptor.signature);
    for (int i = 0; ok && i < bases.size(); ++i)
        ok = placePatch(bases.at(i).version, patches.value(bases.at(i).version));
    const QStringList versions = olderVersions + otherOffers;
    for (int i = 0; ok && i < versions.size(); ++i)
        ok = writeDescriptor(versions.at(i), descriptor);
    if (!ok) {
        removeCreatedFolders();
        return false;
    }
    return removeStalePatches();
}

bool Publisher::check()
{
    return checkNewVersion() && checkSite() && checkOptions() && checkOlderVersions() && checkOffers()
           && checkSigning() && checkBases() && checkTargets() && checkReadable(package)
           // Building patches streams every file of the package, checked against its CRC-32: a test
           // before that would decompress it all once more.
           && checkArchive(package, UpdateFiles::reservedNames(), &packageListing, bases.isEmpty())
           && readSettings(package, packageListing, &release) && checkBaseArchives();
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
    return sign(draft.signedMessage(release.modName), &draft.signature);
}

bool Publisher::checkBases()
{
    // With a limit, the versions nearest N keep their patches: most players are on those.
    const QStringList offered = olderVersions + otherOffers;
    QVector<std::pair<int, QString>> candidates;
    for (const QString &version : offered) {
        int number = 0;
        if (UpdateSite::isPublishableVersion(version, &number) && number < newVersion)
            candidates.append({number, version});
    }
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
    if (candidates.size() > patchLimit)
        candidates.resize(patchLimit);
    QStringList patched;
    for (const auto &candidate : std::as_const(candidates))
        patched.append(candidate.second);

    for (auto it = givenBases.cbegin(); it != givenBases.cend(); ++it) {
        const QString &version = it.key();
        int number = 0;
        if (!UpdateSite::isPublishableVersion(version, &number))
            return fail(notPublishable(QStringLiteral("base package's"), version));
        if (!offered.contains(version))
            return fail(QStringLiteral("A base package is given for version %1, but version %2 is not offered to it.")
                            .arg(version, newVersionText));
        if (number >= newVersion)
            return fail(QStringLiteral("A base package is given for version %1, which is not below the new version %2.")
                            .arg(version, newVersionText));
        if (!patched.contains(version))
            return fail(QStringLiteral("A base package is given for version %1, but --patches-for %2 builds no patch "
                                       "for it.")
                            .arg(version)
                            .arg(patchLimit));
        if (!checkReadable(it.value()))
            return false;
    }

    // Without a full package to compare with, a version gets the full package, as before patches.
    for (const QString &version : std::as_const(patched)) {
        const QString file = givenBases.value(version, packageFile(version));
        if (QFileInfo(file).isFile())
            bases.append({version, file, ArchiveListing()});
    }
    return true;
}

bool Publisher::checkTargets()
{
    // Anything in the way is found now rather than halfway through writing.
    QStringList files{packageFile(newVersionText)};
    for (const BasePackage &base : std::as_const(bases))
        files.append(patchFile(base.version));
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

bool Publisher::checkReadable(const QString &file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return fail(QStringLiteral("The package \"%1\" does not exist.").arg(native(file)));
    if (!info.isFile())
        return fail(QStringLiteral("The package \"%1\" is not a file.").arg(native(file)));
    QFile readable(file);
    if (!readable.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot read the package \"%1\": %2").arg(native(file), readable.errorString()));
    return true;
}

bool Publisher::checkArchive(const QString &file, const QStringList &reservedNames, ArchiveListing *listing,
                             bool testData)
{
    // The updater unpacks with 7za and judges packages by the same listing: whatever is refused
    // here would fail or do harm on every player's machine.
    if (!listArchive(file, listing) || !checkEntries(file, *listing, reservedNames))
        return false;
    if (!testData)
        return true;

    // The listing alone misses damaged data. Last, as it decompresses everything: by now the
    // unpacked size has been judged.
    Archiver::Run run;
    if (!archiver.read({QStringLiteral("t"), QStringLiteral("--"), QFileInfo(file).absoluteFilePath()},
                       listing->unpackedSize(), &run))
        return fail(archiver.errorString());
    return run.clean || fail(archiver.damaged(file, run));
}

bool Publisher::readSettings(const QString &file, const ArchiveListing &listing, ModSettings *settings)
{
    // Only the entry at the top: that is the file the updater reads once the package is installed.
    const ArchiveEntry *entry = listing.fileAt(UpdateFiles::settings);
    *settings = ModSettings();
    if (!entry)
        return true;
    Archiver::Run run;
    // -spd: the name is a path from the top, not a pattern that also matches deeper files.
    if (!archiver.read({QStringLiteral("x"), QStringLiteral("-so"), QStringLiteral("-spd"), QStringLiteral("--"),
                        QFileInfo(file).absoluteFilePath(), entry->path},
                       entry->size, &run))
        return fail(archiver.errorString());
    if (!run.clean)
        return fail(archiver.damaged(file, run));
    *settings = ModSettings::parse(run.output);
    return true;
}

bool Publisher::checkBaseArchives()
{
    // A base is only read, never unpacked: it need only be readable, with nothing in it that the
    // updater would not have installed.
    for (BasePackage &base : bases) {
        if (!listArchive(base.file, &base.listing) || !checkSafe(base.file, base.listing, QStringList()))
            return false;
    }
    return true;
}

bool Publisher::listArchive(const QString &file, ArchiveListing *listing)
{
    Archiver::Run run;
    if (!archiver.read(ArchiveListing::arguments(QFileInfo(file).absoluteFilePath()), 0, &run))
        return fail(archiver.errorString());
    *listing = ArchiveListing::parse(run.output);
    if (run.clean)
        return true;
    // A known format that cannot be read to its end, such as a cut-off upload.
    if (!listing->type().isEmpty())
        return fail(archiver.damaged(file, run));
    return fail(QStringLiteral("The package \"%1\" is not an archive that %2 can read%3")
                    .arg(native(file), archiver.program(), run.ending()));
}

bool Publisher::checkSafe(const QString &file, const ArchiveListing &listing, const QStringList &reservedNames)
{
    const QString where = native(file);
    const ArchiveListing::Finding finding = listing.firstProblem(reservedNames);
    switch (finding.problem) {
    case ArchiveListing::Problem::None:
        return true;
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
                        .arg(where, finding.path, reservedNames.join(QStringLiteral(", "))));
    }
    return true;
}

bool Publisher::checkEntries(const QString &file, const ArchiveListing &listing, const QStringList &reservedNames)
{
    if (!checkSafe(file, listing, reservedNames))
        return false;
    const QString where = native(file);
    const QString legacyName = listing.firstLegacyEncodedName();
    if (!legacyName.isEmpty())
        return fail(QStringLiteral("The package \"%1\" stores the name \"%2\" in the code page of the computer "
                                   "that packed it, not in UTF-8: it would unpack garbled for players whose system "
                                   "language differs. Re-pack it with UTF-8 names, e.g. in the mod folder with "
                                   "7-Zip: 7za a -tzip -mcu=on new.zip .")
                        .arg(where, legacyName));

    const qint64 packedSize = QFileInfo(file).size();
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

bool Publisher::buildPatches(PatchBuilder *builder)
{
    // Each package's data is read once, whatever the number of patches.
    const QString newPackage = QFileInfo(package).absoluteFilePath();
    ArchiveContent newContent;
    if (!newContent.read(&archiver, newPackage, packageListing))
        return fail(newContent.errorString());
    QVector<PatchBuilder::Base> contents;
    for (const BasePackage &base : std::as_const(bases)) {
        PatchBuilder::Base old{base.version, ArchiveContent()};
        if (!old.content.read(&archiver, QFileInfo(base.file).absoluteFilePath(), base.listing))
            return fail(old.content.errorString());
        contents.append(old);
    }
    if (!builder->build(newVersionText, newPackage, newContent, contents))
        return fail(builder->errorString());

    for (const PatchBuilder::Patch &patch : builder->patches()) {
        if (!checkPatch(patch.file, patch.paths, newContent))
            return false;
        QFile file(patch.file);
        Sha256 hash;
        if (!file.open(QIODevice::ReadOnly) || !hash.addFile(&file))
            return fail(QStringLiteral("Cannot read \"%1\": %2").arg(native(patch.file), file.errorString()));
        patches.insert(patch.fromVersion, BuiltPatch{patch.file, hash.hexResult(), file.size()});
    }
    return true;
}

bool Publisher::checkPatch(const QString &file, const QStringList &paths, const ArchiveContent &newContent)
{
    // A patch is unpacked like a full package and must pass the same checks; only its manifest
    // may bring that name.
    QStringList reservedNames = UpdateFiles::reservedNames();
    reservedNames.removeAll(UpdateFiles::patchManifest);
    ArchiveListing listing;
    if (!checkArchive(file, reservedNames, &listing))
        return false;

    // And it holds exactly the files it was built for, each with the new package's data.
    const QSet<QString> expected(paths.cbegin(), paths.cend());
    QSet<QString> found;
    bool hasManifest = false;
    for (const ArchiveEntry &entry : listing.entries()) {
        if (entry.folder)
            continue;
        if (entry.path == UpdateFiles::patchManifest) {
            hasManifest = true;
            continue;
        }
        const QString path = ArchiveListing::unpackedPath(entry.path);
        bool ok = false;
        if (!expected.contains(path) || entry.crc.toUInt(&ok, 16) != newContent.files().value(path).crc || !ok)
            return fail(QStringLiteral("The patch \"%1\" came out holding \"%2\", which is not the new package's.")
                            .arg(native(file), entry.path));
        found.insert(path);
    }
    if (!hasManifest)
        return fail(QStringLiteral("The patch \"%1\" came out without its %2.")
                        .arg(native(file), UpdateFiles::patchManifest));
    if (found != expected) {
        const QStringList missing = (expected - found).values();
        return fail(QStringLiteral("The patch \"%1\" came out without \"%2\".").arg(native(file), missing.first()));
    }
    return true;
}

bool Publisher::sign(const QByteArray &message, QByteArray *signature)
{
    if (signingKey.isEmpty())
        return true;
    QString reason;
    if (!ReleaseSignature::sign(signingKey, message, signature, &reason))
        return fail(QStringLiteral("Cannot sign with the key \"%1\": %2").arg(native(signingKey), reason));
    return true;
}

bool Publisher::writePackage(UpdateSite::Descriptor *descriptor)
{
    const QString target = packageFile(newVersionText);
    if (!makeFolders(target))
        return false;

    // Written beside the target and renamed on commit: the server never serves half a package.
    QSaveFile copy(target);
    if (!copy.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(target), copy.errorString()));

    Sha256 hash;
    qint64 total = 0;
    QString reason;
    const bool copied = readInSlices(package, [&](const char *data, qint64 size) {
        hash.addData(data, size);
        total += size;
        return copy.write(data, size) == size;
    }, &reason);
    if (!copied) {
        const bool readFailed = !reason.isEmpty();
        const QString writeReason = copy.errorString();
        copy.cancelWriting();
        if (readFailed)
            return fail(QStringLiteral("Cannot read the package \"%1\": %2").arg(native(package), reason));
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(native(target), writeReason));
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

bool Publisher::placePatch(const QString &version, const BuiltPatch &patch)
{
    const QString target = patchFile(version);
    if (!makeFolders(target))
        return false;
    // Renaming replaces an earlier patch in one step, as QSaveFile does for the package.
    std::error_code failure;
    std::filesystem::rename(fileSystemPath(patch.file), fileSystemPath(target), failure);
    if (failure)
        return fail(QStringLiteral("Cannot move the patch into place as \"%1\": %2")
                        .arg(native(target), QString::fromLocal8Bit(failure.message().c_str())));
    written.append(target);
    return true;
}

bool Publisher::writeDescriptor(const QString &version, UpdateSite::Descriptor descriptor)
{
    const auto patch = patches.constFind(version);
    if (patch != patches.cend()) {
        // What this version's player downloads is the patch: Size tells its size.
        descriptor.patch = UpdateSite::patchFileName(version);
        descriptor.patchSize = patch->size;
        descriptor.patchSha256 = patch->sha256;
        descriptor.size = sizeText(patch->size);
        if (!sign(descriptor.patchSignedMessage(release.modName, version), &descriptor.patchSignature))
            return false;
    }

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

bool Publisher::removeStalePatches()
{
    // Patches from an earlier publication of N that no descriptor names any more.
    QSet<QString> offered;
    for (auto it = patches.cbegin(); it != patches.cend(); ++it)
        offered.insert(UpdateSite::patchFileName(it.key()));
    const QDir folder(QFileInfo(packageFile(newVersionText)).path());
    const QStringList names = folder.entryList({UpdateSite::patchFileName(QStringLiteral("*"))}, QDir::Files);
    for (const QString &name : names) {
        if (offered.contains(name))
            continue;
        const QString path = folder.filePath(name);
        QFile stale(path);
        if (!stale.remove())
            return fail(QStringLiteral("Cannot remove the old patch \"%1\": %2").arg(native(path), stale.errorString()));
        removed.append(path);
    }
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

QString Publisher::patchFile(const QString &version) const
{
    return QDir(site).filePath(UpdateSite::patchPath(newVersionText, UpdateSite::patchFileName(version)));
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
