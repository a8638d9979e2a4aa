#include "toolcommands.h"

#include "consoleoutput.h"
#include "folderpackage.h"
#include "packingfolder.h"
#include "publishcommandline.h"
#include "publisher.h"
#include "signingkey.h"
#include "sitecheck.h"
#include "siteupload.h"
#include "sizetext.h"
#include "updatefiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using namespace ToolCommands;

namespace {

int usageError(const QString &message)
{
    ConsoleOutput(ConsoleOutput::Stream::Error) << "updater-publish: " << message << "\nRun with --help for usage.\n";
    return UsageError;
}

int refuse(const QString &message)
{
    ConsoleOutput(ConsoleOutput::Stream::Error) << "updater-publish: " << message << "\n";
    return Refused;
}

void warn(const QStringList &warnings)
{
    ConsoleOutput err(ConsoleOutput::Stream::Error);
    for (const QString &warning : warnings)
        err << "updater-publish: warning: " << warning << "\n";
}

int keygen(const QString &keyFile)
{
    const QString shown = QDir::toNativeSeparators(keyFile);
    // Replacing a key would leave the players' copies of the old public key unable to check anything new.
    if (QFileInfo::exists(keyFile))
        return refuse(QStringLiteral("\"%1\" already exists; a key file is never overwritten.").arg(shown));
    SigningKey key(keyFile);
    if (!key.generate())
        return refuse(QStringLiteral("Cannot write the key \"%1\": %2").arg(shown, key.errorString()));
    const QByteArray publicKey = key.publicKey();

    // Standard output carries the public key alone, for scripts to capture.
    ConsoleOutput(ConsoleOutput::Stream::Output) << QString::fromLatin1(publicKey) << "\n";
    ConsoleOutput(ConsoleOutput::Stream::Error)
        << "Put this line in the mod's settings.ini under [%General]: PublicKey=" << QString::fromLatin1(publicKey)
        << "\nKeep " << shown << " secret; sign every release with --key " << shown << ".\n";
    return Done;
}

int checkSite(const QString &site)
{
    SiteCheck check(site);
    const bool consistent = check.run();
    ConsoleOutput out(ConsoleOutput::Stream::Output);
    for (const QString &line : check.findings())
        out << line << "\n";
    if (!consistent)
        return refuse(check.errorString());
    return Done;
}

int uploadSite(const QString &site, const QStringList &destinations)
{
    SiteUpload upload(site, destinations);
    ConsoleOutput out(ConsoleOutput::Stream::Output);
    // Line by line as the files go, so that a long upload shows where it is.
    upload.setReport([&out](const QString &line) { out << line << "\n"; });
    if (!upload.run())
        return refuse(upload.errorString());
    return Done;
}

// Packs folder into workFolder, outside both it and the site until the publication copies it
// there; the zip is then published as one given would be. Exit code Done, or why not.
int packFolder(const QString &folder, PackingFolder *workFolder, QString *zip, QString *packedLine)
{
    if (!workFolder->make())
        return refuse(workFolder->errorString());
    *zip = QDir(workFolder->path()).filePath(UpdateFiles::package);
    FolderPackage package(folder);
    if (!package.pack(*zip))
        return refuse(package.errorString());
    *packedLine = QStringLiteral("Packed %1: %2 files, %3.")
                      .arg(QDir::toNativeSeparators(folder))
                      .arg(package.fileCount())
                      .arg(SizeText::of(package.unpackedSize()));
    return Done;
}

// Publishes a package, or a folder packed first, and prints what was done. Exit code Done, or why not.
int publish(const Publication &asked)
{
    PackingFolder workFolder;
    Publication publication = asked;
    QString packedLine;
    if (QFileInfo(asked.package).isDir()) {
        const int packed = packFolder(asked.package, &workFolder, &publication.package, &packedLine);
        if (packed != Done)
            return packed;
    }
    Publisher publisher(publication);
    const bool published = publisher.publish();

    // Files written before a failure are listed too: they are on the site now.
    ConsoleOutput out(ConsoleOutput::Stream::Output);
    if (published && !packedLine.isEmpty())
        out << packedLine << "\n";
    for (const QString &line : publisher.offerLines())
        out << line << "\n";
    for (const QString &file : publisher.writtenFiles())
        out << "Wrote " << QDir::toNativeSeparators(file) << "\n";
    for (const QString &file : publisher.removedFiles())
        out << "Removed " << QDir::toNativeSeparators(file) << "\n";
    // The author gave a folder: lines name it rather than the zip packed from it.
    const auto shown = [&](QString line) {
        return packedLine.isEmpty() ? line
                                    : line.replace(QDir::toNativeSeparators(publication.package),
                                                   QDir::toNativeSeparators(asked.package));
    };
    for (const QString &note : publisher.notes())
        out << shown(note) << "\n";
    QStringList warnings;
    for (const QString &warning : publisher.warnings())
        warnings.append(shown(warning));
    warn(warnings);
    if (!published)
        return refuse(shown(publisher.errorString()));
    return Done;
}

} // namespace

int ToolCommands::run(QCoreApplication &app)
{
    PublishCommandLine commandLine;
    if (!commandLine.parse(app))
        return usageError(commandLine.errorString());
    const QStringList operands = commandLine.operands();
    switch (commandLine.command()) {
    case PublishCommandLine::Command::Keygen:
        return keygen(operands.at(0));
    case PublishCommandLine::Command::Check:
        return checkSite(operands.at(0));
    case PublishCommandLine::Command::Upload:
        return uploadSite(operands.at(0), operands.mid(1));
    case PublishCommandLine::Command::Publish:
        break;
    }
    return publish(commandLine.publication());
}
