#include "siteupload.h"

#include "childprocesses.h"
#include "sitecheck.h"
#include "sitelock.h"
#include "updatefiles.h"
#include "updatesite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <array>

namespace {

const QString rcloneName = QStringLiteral("rclone");

// How long rclone may take to start. Once running, its own --contimeout, --timeout and retries
// bound each run; an author can tune them with RCLONE_TIMEOUT and the like.
const int startTimeoutMs = 30000;

// rclone's exit code for a directory that is not there: a hosting folder not made yet holds nothing.
const int directoryNotFoundExitCode = 3;

// Every run logs one JSON record a line on standard error, at info level, so that each file is
// reported as rclone is done with it. A password prompt would wait on the null input for ever.
const QStringList logSwitches{QStringLiteral("--use-json-log"), QStringLiteral("-v"),
                              QStringLiteral("--ask-password=false")};

// A failed transfer repeats its reason at every retry: a few lines say it.
const int reasonLines = 5;

// What each stage uploads, by SiteUpload::Stage.
const std::array<const char *, 3> stageNames{"the packages and patches", "the descriptors", "the version list"};

// The served folder, "update", that the version list and every version folder lie in. A function:
// the path it derives from is another file's static.
QString servedFolder()
{
    return QFileInfo(UpdateSite::versionIndexPath()).path();
}

// Log levels that say nothing went wrong. A missing configuration file, a warning, is what
// configuration by environment variables looks like.
bool isFailure(const QString &level)
{
    static const QStringList fine{QStringLiteral("debug"), QStringLiteral("info"), QStringLiteral("notice"),
                                  QStringLiteral("warning")};
    return !fine.contains(level);
}

// In the tool's own work folder, or one of its half-written files: on neither side of an upload.
bool isLeftover(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    return std::any_of(parts.cbegin(), parts.cend(), UpdateSite::isPublishingLeftover);
}

// Lower-case hex, as rclone lists digests; empty when the file cannot be read.
QByteArray digestOf(const QString &fileName, QCryptographicHash::Algorithm algorithm)
{
    QFile file(fileName);
    QCryptographicHash hash(algorithm);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QByteArray();
    return hash.result().toHex();
}

void addReason(QStringList *reasons, const QString &reason)
{
    if (!reason.isEmpty() && !reasons->contains(reason) && reasons->size() < reasonLines)
        reasons->append(reason);
}

} // namespace

SiteUpload::SiteUpload(const QString &siteFolder, const QStringList &destinationPaths)
    : site(siteFolder)
    , destinations(destinationPaths)
{
}

void SiteUpload::setReport(const Report &reportLine)
{
    report = reportLine;
}

bool SiteUpload::run()
{
    error.clear();
    uploaded = unchanged = deleted = 0;
    const QString shownSite = QDir::toNativeSeparators(site);
    if (!QFileInfo(QDir(site).filePath(servedFolder())).isDir())
        return fail(
            QStringLiteral("\"%1\" is not an update site: it has no %2 folder. Publish a release into it first.")
                .arg(shownSite, servedFolder()));

    // Held for the whole upload.
    SiteLock lock(site);
    switch (lock.take()) {
    case SiteLock::Outcome::Taken:
        break;
    case SiteLock::Outcome::HeldElsewhere:
        return fail(QStringLiteral("A publication or upload into \"%1\" is under way: wait for it to end, then "
                                   "upload again.")
                        .arg(shownSite));
    case SiteLock::Outcome::LeftRunning:
        return fail(lock.leftRunningMessage());
    case SiteLock::Outcome::Unwritable:
        return fail(
            QStringLiteral("Cannot lock the site: cannot write \"%1\".").arg(QDir::toNativeSeparators(lock.path())));
    }
    // Some descriptors of a publication cut short may describe the package it was replacing.
    if (QFileInfo::exists(QDir(site).filePath(UpdateSite::pendingPublicationPath())))
        return fail(QStringLiteral("A publication into \"%1\" was cut short (%2 is there): run that publication "
                                   "again first, then upload.")
                        .arg(shownSite, UpdateSite::pendingPublicationPath()));
    if (UpdateSite::describedVersions(site).isEmpty())
        return fail(QStringLiteral("\"%1\" holds no %2 to offer: publish a release into it first.")
                        .arg(shownSite, UpdateFiles::descriptor));

    program = QStandardPaths::findExecutable(rcloneName);
    if (program.isEmpty())
        return fail(QStringLiteral("rclone, which uploads the site, is not on PATH. Install it: \"apt-get install "
                                   "rclone\" on Debian or Ubuntu; on Windows, put rclone.exe from "
                                   "https://rclone.org/downloads/ in a folder on PATH."));
    // Which address each destination serves is known before anything goes up: a destination that
    // serves none of them is a mistake the read-back could not show.
    SiteCheck served(site);
    const bool known = served.readNewestAddresses();
    const QStringList addresses = served.newestAddresses();
    if (destinations.size() > 1 && destinations.size() > addresses.size()) {
        if (!known)
            return fail(
                QStringLiteral("Cannot tell which address each destination serves: %1").arg(served.errorString()));
        return fail(
            QStringLiteral("upload was given %1 destinations, but version %2, the newest on the site, gives its "
                           "players %3 address(es) to ask (%4): the first DEST is where its URL is served, and "
                           "each next one where its next mirror is. Give at most %3 DESTs, or name the other "
                           "places in Mirrors= of a new release.")
                .arg(destinations.size())
                .arg(served.newestVersion())
                .arg(addresses.size())
                .arg(addresses.join(QStringLiteral(", "))));
    }
    for (int index = 0; index < destinations.size(); ++index) {
        if (!uploadTo(index)) {
            if (destinations.size() > 1)
                error += QLatin1Char('\n') + stoppedAt(index);
            return false;
        }
    }
    if (!known)
        return fail(QStringLiteral("Uploaded, but %1").arg(served.errorString()));
    return readBack(&served);
}

bool SiteUpload::uploadTo(int index)
{
    destination = destinations.at(index);
    uploaded = unchanged = deleted = 0;
    if (report && destinations.size() > 1)
        report(
            QStringLiteral("Uploading to \"%1\" (%2 of %3)").arg(destination).arg(index + 1).arg(destinations.size()));
    QMap<QString, HostedFile> hosted;
    if (!listHosting(&hosted))
        return false;

    const QStringList files = siteFiles();
    std::array<QStringList, StageCount> changed;
    for (const QString &file : files) {
        const auto found = hosted.constFind(file);
        if (found != hosted.cend() && isUpToDate(file, *found))
            ++unchanged;
        else
            changed[stageOf(file)].append(file);
    }
    for (int stage = Packages; stage < StageCount; ++stage) {
        if (!upload(changed[stage], Stage(stage)))
            return false;
    }

    const QSet<QString> kept(files.cbegin(), files.cend());
    std::array<QStringList, StageCount> stale;
    for (auto file = hosted.cbegin(); file != hosted.cend(); ++file) {
        if (!kept.contains(file.key()) && !isLeftover(file.key()))
            stale[stageOf(file.key())].append(file.key());
    }
    // The reverse order: a descriptor goes before the files it names.
    for (int stage = StageCount - 1; stage >= 0; --stage) {
        if (!remove(stale[stage], Stage(stage)))
            return false;
    }

    if (report)
        report(QStringLiteral("Done: %1 file(s) uploaded, %2 already up to date, %3 deleted.")
                   .arg(uploaded)
                   .arg(unchanged)
                   .arg(deleted));
    return true;
}

QString SiteUpload::stoppedAt(int index) const
{
    const auto quoted = [this](int from, int to) {
        QStringList names;
        for (int at = from; at < to; ++at)
            names.append(QLatin1Char('"') + destinations.at(at) + QLatin1Char('"'));
        return names.join(QStringLiteral(", "));
    };
    QString text = QStringLiteral("Stopped at destination %1 of %2, \"%3\": it may hold part of this upload, though "
                                  "never a descriptor naming a file that is not there in full.")
                       .arg(index + 1)
                       .arg(destinations.size())
                       .arg(destinations.at(index));
    if (index > 0)
        text += QStringLiteral(" Before it, %1 hold(s) the site in full.").arg(quoted(0, index));
    if (index + 1 < destinations.size())
        text += QStringLiteral(" After it, %1 was not touched and hold(s) what it held before.")
                    .arg(quoted(index + 1, int(destinations.size())));
    return text + QStringLiteral(" Run the same upload again to finish it: what is there already is skipped.");
}

bool SiteUpload::readBack(SiteCheck *served)
{
    // Uploaded where players do not ask, the site reaches none of them: what they ask is read back.
    const QStringList addresses = served->newestAddresses();
    QStringList wrong;
    for (int index = 0; index < addresses.size(); ++index) {
        if (index >= destinations.size()) {
            if (report)
                report(QStringLiteral("Not read back: %1, where version %2's players also ask, is not among the "
                                      "destinations; check it with: updater-publish check %1")
                           .arg(addresses.at(index), served->newestVersion()));
            continue;
        }
        const bool serves = served->checkServed(index);
        if (report) {
            for (const QString &line : served->findings())
                report(line);
        }
        if (!serves)
            wrong.append(QStringLiteral("Uploaded, but %1").arg(served->errorString()));
    }
    return wrong.isEmpty() || fail(wrong.join(QLatin1Char('\n')));
}

SiteUpload::Stage SiteUpload::stageOf(const QString &path)
{
    if (path == UpdateSite::versionIndexPath())
        return VersionIndex;
    if (QFileInfo(path).fileName() == UpdateFiles::descriptor)
        return Descriptors;
    // Packages and patches; anything else the site holds goes with them, before every descriptor.
    return Packages;
}

QStringList SiteUpload::siteFiles() const
{
    // Absolute, as the iterator's paths are when they are compared.
    const QDir root(QDir(site).absolutePath());
    QStringList files;
    QDirIterator entries(root.filePath(servedFolder()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = root.relativeFilePath(entries.next());
        if (!isLeftover(path))
            files.append(path);
    }
    files.sort();
    return files;
}

bool SiteUpload::listHosting(QMap<QString, HostedFile> *hosted)
{
    QByteArray listing;
    if (!runRclone(QStringLiteral("Listing what \"%1\" holds").arg(destination),
                   {QStringLiteral("lsjson"), QStringLiteral("-R"), QStringLiteral("--files-only"),
                    QStringLiteral("--hash"), QStringLiteral("--hash-type"), QStringLiteral("md5"),
                    QStringLiteral("--hash-type"), QStringLiteral("sha1"), QStringLiteral("--include"),
                    QStringLiteral("/%1/**").arg(servedFolder()), destination},
                   FileReport(), &listing, true))
        return false;
    const QJsonArray entries = QJsonDocument::fromJson(listing).array();
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const QJsonObject hashes = entry.value(QStringLiteral("Hashes")).toObject();
        HostedFile file;
        file.size = qint64(entry.value(QStringLiteral("Size")).toDouble(-1));
        file.modified = QDateTime::fromString(entry.value(QStringLiteral("ModTime")).toString(), Qt::ISODate);
        file.md5 = hashes.value(QStringLiteral("md5")).toString().toLatin1();
        file.sha1 = hashes.value(QStringLiteral("sha1")).toString().toLatin1();
        hosted->insert(entry.value(QStringLiteral("Path")).toString(), file);
    }
    return true;
}

bool SiteUpload::isUpToDate(const QString &path, const HostedFile &hosted) const
{
    const QFileInfo local(QDir(site).filePath(path));
    if (local.size() != hosted.size)
        return false;
    // By content where the hosting keeps a digest (S3, SFTP, a folder): a package re-published with
    // the same size differs in it.
    if (!hosted.md5.isEmpty())
        return digestOf(local.filePath(), QCryptographicHash::Md5) == hosted.md5;
    if (!hosted.sha1.isEmpty())
        return digestOf(local.filePath(), QCryptographicHash::Sha1) == hosted.sha1;
    // Elsewhere (plain WebDAV, FTP) by time: the hosting's copy has the site file's time or, where
    // it keeps none, that of its upload, while a publication gives every file it changes a new one.
    // A copy cut off mid-upload is told by its size.
    return hosted.modified.isValid() && hosted.modified.toSecsSinceEpoch() >= local.lastModified().toSecsSinceEpoch();
}

bool SiteUpload::upload(const QStringList &files, Stage stage)
{
    const FileReport copied{QStringLiteral("Uploaded"), QStringLiteral("Copied")};
    // Each file listed differs from the hosting's copy, as compared above, so each goes up whatever
    // rclone would judge. An absolute source, so that a site folder whose name holds a colon is not
    // taken for a remote.
    if (!runListed(QStringLiteral("Uploading %1 to \"%2\"").arg(QLatin1String(stageNames[stage]), destination), files,
                   {QStringLiteral("copy"), QStringLiteral("--ignore-times"),
                    QDir::toNativeSeparators(QDir(site).absolutePath()), destination},
                   copied))
        return false;
    uploaded += doneCount;
    return true;
}

bool SiteUpload::remove(const QStringList &files, Stage stage)
{
    const FileReport removed{QStringLiteral("Deleted"), QStringLiteral("Deleted")};
    if (!runListed(QStringLiteral("Deleting %1 that the site no longer has from \"%2\"")
                       .arg(QLatin1String(stageNames[stage]), destination),
                   files, {QStringLiteral("delete"), destination}, removed))
        return false;
    deleted += doneCount;
    return true;
}

bool SiteUpload::runListed(const QString &task, const QStringList &files, const QStringList &arguments,
                           const FileReport &fileReport)
{
    doneCount = 0;
    if (files.isEmpty())
        return true;
    // One run for the whole list. Raw: a name starting with "#" is a file, not a comment.
    QTemporaryFile list;
    if (!list.open() || list.write(files.join(QLatin1Char('\n')).toUtf8() + '\n') < 0 || !list.flush())
        return fail(QStringLiteral("Cannot write the list of files for rclone: %1").arg(list.errorString()));
    list.close();
    return runRclone(
        task, arguments + QStringList{QStringLiteral("--files-from-raw"), QDir::toNativeSeparators(list.fileName())},
        fileReport);
}

bool SiteUpload::runRclone(const QString &task, const QStringList &arguments, const FileReport &fileReport,
                           QByteArray *output, bool destinationMayBeMissing)
{
    running = fileReport;
    doneCount = 0;
    reasons.clear();

    ChildProcesses::Process process;
    process.setProgram(program);
    process.setArguments(arguments + logSwitches);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!output)
        process.setStandardOutputFile(QProcess::nullDevice());
    QByteArray pending;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::readyReadStandardError, &loop, [&] { takeLog(&process, &pending); });
    QObject::connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    process.start();
    if (!process.waitForStarted(startTimeoutMs))
        return fail(QStringLiteral("%1 failed: cannot run \"%2\": %3")
                        .arg(task, QDir::toNativeSeparators(program), process.errorString()));
    if (process.state() == QProcess::Running)
        loop.exec();
    takeLog(&process, &pending);
    readLogLine(pending);
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() == QProcess::NormalExit
        && (process.exitCode() == 0 || (destinationMayBeMissing && process.exitCode() == directoryNotFoundExitCode)))
        return true;

    QString message = QStringLiteral("%1 failed: ").arg(task);
    message += process.exitStatus() == QProcess::NormalExit
                   ? QStringLiteral("rclone exited with code %1").arg(process.exitCode())
                   : QStringLiteral("rclone stopped abnormally (%1)").arg(process.errorString());
    message += reasons.isEmpty() ? QStringLiteral(".") : QStringLiteral(":\n  ") + reasons.join(QStringLiteral("\n  "));
    return fail(message);
}

void SiteUpload::takeLog(QProcess *process, QByteArray *pending)
{
    pending->append(process->readAllStandardError());
    for (int end = pending->indexOf('\n'); end >= 0; end = pending->indexOf('\n')) {
        readLogLine(pending->left(end));
        pending->remove(0, end + 1);
    }
}

void SiteUpload::readLogLine(const QByteArray &line)
{
    const QByteArray text = line.trimmed();
    if (text.isEmpty())
        return;
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isObject()) {
        // Fatal and usage errors come as plain lines, after the date and time.
        static const QRegularExpression timestamp(QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\S* "));
        addReason(&reasons, QString::fromUtf8(text).remove(timestamp));
        return;
    }
    const QJsonObject record = document.object();
    const QString message = record.value(QStringLiteral("msg")).toString().trimmed();
    const QString object = record.value(QStringLiteral("object")).toString();
    if (isFailure(record.value(QStringLiteral("level")).toString())) {
        addReason(&reasons, object.isEmpty() ? message : object + QStringLiteral(": ") + message);
    } else if (!object.isEmpty() && !running.word.isEmpty() && message.startsWith(running.rcloneMessage)) {
        ++doneCount;
        if (report)
            report(running.word + QLatin1Char(' ') + object);
    }
}

bool SiteUpload::fail(const QString &message)
{
    error = message;
    return false;
}
