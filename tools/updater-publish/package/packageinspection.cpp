/*
 * Judges a package by the listing its archiver prints and turns the first problem found into a
 * message for the publisher. list() runs the archiver and parses what it printed; checkArchive()
 * builds on it, going from the cheap checks of names and sizes to a full test of the data.
 * checkSafe() and checkWindowsNames() need only a listing, so they also serve a folder that is not
 * packed yet. A success does not clear an earlier message, so errorString() means something only
 * right after a false.
 */
#include "packageinspection.h"

#include "archiver.h"
#include "packagesettings.h"
#include "sizetext.h"
#include "updatefiles.h"
#include "windowsnames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

// The archiver is kept but not owned, and must outlive this object. It may be null when only
// checkSafe() and checkWindowsNames() are called; list(), checkArchive() and the reading of
// settings run it.
PackageInspection::PackageInspection(Archiver *archiver)
    : archiver(archiver)
{
}

// Lifts only the ratio test in checkEntries(), so it has to be set before checkArchive() is
// called.
void PackageInspection::setAllowRatio(bool allow)
{
    allowRatio = allow;
}

bool PackageInspection::checkReadable(const QString &file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return fail(QStringLiteral("The package \"%1\" does not exist.").arg(native(file)));
    if (!info.isFile())
        return fail(QStringLiteral("The package \"%1\" is not a file.").arg(native(file)));
    QFile readable(file);
    // Opening the file is the real test of access; the handle closes again when the function
    // returns.
    if (!readable.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot read the package \"%1\": %2").arg(native(file), readable.errorString()));
    return true;
}

bool PackageInspection::list(const QString &file, ArchiveListing *listing)
{
    // Reset on each listing, so archiverFailed() speaks of the latest list() and not of an earlier
    // one.
    archiverFault = false;
    Archiver::Run run;
    // A listing unpacks nothing, so it passes 0 bytes of work and gets the plain time limit.
    if (!archiver->read(ArchiveListing::arguments(QFileInfo(file).absoluteFilePath()), 0, &run)) {
        archiverFault = true;
        return fail(archiver->errorString());
    }
    *listing = ArchiveListing::parse(run.output);
    // The output is parsed before this test because a failed run may still have named the
    // archive's type, and that decides which message follows. The caller's listing is therefore
    // overwritten even when the result is false.
    if (run.clean)
        return true;
    // A known format that cannot be read to its end, such as a cut-off upload.
    if (!listing->type().isEmpty())
        return fail(archiver->damaged(file, run));
    // No type was recognised, so the file is reported as no archive rather than as a damaged one.
    return fail(QStringLiteral("The package \"%1\" is not an archive that %2 can read%3")
                    .arg(native(file), archiver->program(), run.ending()));
}

bool PackageInspection::checkArchive(const QString &file, const QStringList &reservedNames, ArchiveListing *listing,
                                     bool testData)
{
    // The updater unpacks with 7za and judges packages by the same listing: whatever is refused
    // here would fail or do harm on every player's machine.
    if (!list(file, listing) || !checkEntries(file, *listing, reservedNames))
        return false;
    if (!testData)
        return true;

    // The listing alone misses damaged data. Last, as it decompresses everything: by now the
    // unpacked size has been judged.
    Archiver::Run run;
    // The unpacked size buys the test extra time at 1024 bytes per millisecond: 1 GiB adds 1048576
    // ms, about 17 minutes, to the limit. The "--" ends the switches, so what follows is taken as
    // a file name.
    if (!archiver->read({QStringLiteral("t"), QStringLiteral("--"), QFileInfo(file).absoluteFilePath()},
                        listing->unpackedSize(), &run))
        return fail(archiver->errorString());
    // The archiver ran to its end here, so an exit that is not clean is blamed on the package and
    // not on the archiver.
    return run.clean || fail(archiver->damaged(file, run));
}

// file is used only in the messages, which is why FolderPackage can pass its folder. Only the
// first problem is reported, so a package with several needs several rounds.
bool PackageInspection::checkSafe(const QString &file, const ArchiveListing &listing, const QStringList &reservedNames,
                                  bool unpacked)
{
    const QString where = native(file);
    const ArchiveListing::Finding finding = listing.firstProblem(reservedNames, unpacked);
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
    case ArchiveListing::Problem::UnsafeName:
        return fail(QStringLiteral("The package \"%1\" holds \"%2\", a name with a backslash or a control "
                                   "character: outside Windows that character becomes part of the file's name. "
                                   "Separate folders with \"/\" and rename the file.")
                        .arg(where, finding.path));
    }
    // Each case above returns, so this is reached only by a Problem that has no case. Such a
    // package would be accepted, so a new Problem needs its own message above.
    return true;
}

// The first check that fails gives the message. Unlike the checks it calls, this one needs the
// package itself on disk, as it compares the listing with the size of the file.
bool PackageInspection::checkEntries(const QString &file, const ArchiveListing &listing,
                                     const QStringList &reservedNames)
{
    if (!checkSafe(file, listing, reservedNames))
        return false;
    const QString where = native(file);
    const QString legacyName = listing.firstLegacyEncodedName();
    if (!legacyName.isEmpty())
        return fail(QStringLiteral("The package \"%1\" stores the name \"%2\" in the code page of the computer "
                                   "that packed it, not in UTF-8: it would unpack garbled for players whose system "
                                   "language differs. Re-pack it with UTF-8 names: give the mod folder itself in "
                                   "place of the package, which the tool packs so, or pack it into a new zip "
                                   "outside the mod folder, e.g. in it with 7-Zip: 7za a -tzip -mcu=on ../new.zip .")
                        .arg(where, legacyName));
    if (!checkWindowsNames(file, listing))
        return false;

    const qint64 packedSize = QFileInfo(file).size();
    const qint64 unpackedSize = listing.unpackedSize();
    // Exactly 100 times is still accepted: a package of 1 MiB may unpack to 100 MiB, but not to a
    // byte more. Multiplying the packed size avoids a division, which would drop the fraction and
    // let 100.9 times pass as 100.
    if (!allowRatio && unpackedSize > maxUnpackRatio * packedSize)
        return fail(QStringLiteral("The package \"%1\" unpacks to %2, more than %3 times its own %4: it looks like "
                                   "a zip bomb. If its content really compresses that well, publish it with "
                                   "--allow-ratio.")
                        .arg(where, SizeText::of(unpackedSize))
                        .arg(maxUnpackRatio)
                        .arg(SizeText::of(packedSize)));
    return true;
}

bool PackageInspection::checkWindowsNames(const QString &file, const ArchiveListing &listing)
{
    // Players' 7-Zip unpacks on Windows. Where they install is unknown here: a path is too long
    // when it would not fit even with the mod at a drive's root, under the updater's staging folder.
    const int prefixLength = WindowsNames::shortestStagingPrefixLength();
    const WindowsNames::Finding finding = WindowsNames::firstProblem(listing, prefixLength);
    const QString where = native(file);
    // What finding.detail holds depends on the defect: for CaseTwin the other of the two paths,
    // for DeviceName and TrailingDotOrSpace the name at fault within the path, for
    // ForbiddenCharacter the character. TooLong uses finding.length instead.
    switch (finding.defect) {
    case WindowsNames::Defect::None:
        return true;
    case WindowsNames::Defect::CaseTwin:
        return fail(QStringLiteral("The package \"%1\" holds \"%2\" and \"%3\", which differ only in letter case: "
                                   "Windows takes them for one, so one would overwrite the other. Rename one of "
                                   "them.")
                        .arg(where, finding.detail, finding.path));
    case WindowsNames::Defect::DeviceName:
        return fail(QStringLiteral("The package \"%1\" holds \"%2\": Windows keeps the name \"%3\" for a device, "
                                   "with any extension, so no file or folder can have it there.")
                        .arg(where, finding.path, finding.detail));
    case WindowsNames::Defect::TrailingDotOrSpace:
        return fail(QStringLiteral("The package \"%1\" holds \"%2\": the name \"%3\" ends in a dot or a space, "
                                   "which Windows does not allow.")
                        .arg(where, finding.path, finding.detail));
    case WindowsNames::Defect::ForbiddenCharacter:
        return fail(QStringLiteral("The package \"%1\" holds \"%2\": Windows does not allow the character \"%3\" in "
                                   "names.")
                        .arg(where, finding.path, finding.detail));
    case WindowsNames::Defect::TooLong:
        return fail(QStringLiteral("The package \"%1\" holds \"%2\", a path too long for Windows: the updater "
                                   "unpacks it into %3 inside the mod folder, so even with the mod at a drive's root "
                                   "it would take %4 characters, more than the %5 Windows allows. Shorten its "
                                   "folder or file names.")
                        .arg(where, finding.path, UpdateFiles::staging)
                        .arg(finding.length)
                        .arg(WindowsNames::maxPathLength));
    }
    // As in checkSafe(), only a Defect without a case gets here, and it would count as no problem.
    return true;
}

// True means the question was answered, not that usable settings were found: a package without
// settings.ini, or with one that is too large, also gives true, and the caller has to look at the
// status. On false, settings is reset to a default ModSettings.
bool PackageInspection::readSettings(const QString &file, const ArchiveListing &listing, ModSettings *settings)
{
    PackageSettings packageSettings(archiver);
    // Kept in a variable so that the settings are handed over whether or not the read succeeded.
    const bool read = packageSettings.read(file, listing);
    *settings = packageSettings.settings();
    return read || fail(packageSettings.errorString());
}

ModSettings PackageInspection::settingsOf(const QString &file)
{
    ArchiveListing listing;
    // The order matters: a path that is no file costs no archiver run, and readSettings() needs
    // the listing that list() fills. If the path is no file, archiverFailed() and errorString()
    // keep what an earlier call left.
    ModSettings settings;
    // Unreadable counts as unknown: callers take it as a release they know nothing of.
    if (!QFileInfo(file).isFile() || !list(file, &listing) || !readSettings(file, listing, &settings))
        return ModSettings();
    return settings;
}

// Leaves archiverFault alone; list() sets it before calling this when the archiver is to blame.
bool PackageInspection::fail(const QString &message)
{
    error = message;
    return false;
}
