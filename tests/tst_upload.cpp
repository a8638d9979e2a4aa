#include "testmain.h"
#include "publishtool.h"
#include "testfiles.h"
#include "testwindow.h"
#include "updatefiles.h"
#include "updatesite.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <tuple>

// A mod's files by path, with their content.
using Tree = QMap<QString, QByteArray>;
// Something done to the site folder, or to the hosting's folder, before an upload; false when it cannot be done.
using UploadStep = std::function<bool(const QString &site, const QString &hosted)>;
Q_DECLARE_METATYPE(UploadStep)

namespace {

// rclone gets this long to start, and to say where it serves.
const int startTimeoutMs = 10000;
// How long the watch of the hosting may go on: well past the 30 s an upload is given.
const int watchTimeoutMs = 60000;
// Each request of the watch.
const int requestTimeoutMs = 10000;

const QString modName = QStringLiteral("Uploaded mod");

// Dates every file below root this many seconds from now, as time passing between a
// publication and its upload, and the next change, dates them.
bool age(const QString &root, qint64 seconds)
{
    QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadWrite)
            || !file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(seconds), QFileDevice::FileModificationTime))
            return false;
    }
    return true;
}

// A data row's own folder, on the hosting too: the row's name in letters, digits and "-".
QString folderName(const char *dataTag)
{
    return QString::fromLatin1(dataTag).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")),
                                                QStringLiteral("-"));
}

// Whether the tool succeeded; what it said otherwise.
bool succeeded(const ToolRun &run)
{
    if (run.finished && run.exitCode == 0)
        return true;
    qWarning("updater-publish failed (exit code %d):\n%s%s", run.exitCode, qPrintable(run.out), qPrintable(run.err));
    return false;
}

ToolRun upload(const QString &site, const QString &destination)
{
    return runPublishTool({QStringLiteral("upload"), site, destination});
}

// The files the tool reported with this word ("Uploaded", "Deleted"), in the order it did.
QStringList reported(const QString &word, const QString &output)
{
    QStringList files;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(word + QLatin1Char(' ')))
            files.append(line.mid(word.size() + 1));
    }
    return files;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Whether every one of earlier comes before every one of later in lines.
bool inOrder(const QStringList &lines, const QStringList &earlier, const QStringList &later)
{
    for (const QString &first : earlier) {
        for (const QString &second : later) {
            if (lines.indexOf(first) < 0 || lines.indexOf(first) > lines.indexOf(second)) {
                qWarning("\"%s\" does not come before \"%s\" in:\n%s", qPrintable(first), qPrintable(second),
                         qPrintable(lines.join(QLatin1Char('\n'))));
                return false;
            }
        }
    }
    return true;
}

// Each descriptor of the site as its bytes, with what it says.
QMap<QByteArray, UpdateSite::Descriptor> descriptorsOf(const QString &site)
{
    QMap<QByteArray, UpdateSite::Descriptor> descriptors;
    for (const QString &version : UpdateSite::describedVersions(site)) {
        const QString file = QDir(site).filePath(UpdateSite::descriptorPath(version));
        descriptors.insert(TestFiles::read(file), UpdateSite::Descriptor::read(file));
    }
    return descriptors;
}

// The body at url over plain http, as players fetch it; false when the server has no such file.
bool fetch(QNetworkAccessManager *network, const QString &url, QByteArray *body)
{
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(requestTimeoutMs);
    QScopedPointer<QNetworkReply> reply(network->get(request));
    QEventLoop loop;
    QObject::connect(reply.data(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    *body = reply->readAll();
    return reply->error() == QNetworkReply::NoError;
}

// Reads the site at siteUrl over and over until stop is set, then once more. A descriptor it shows
// whole (one of descriptors: one being written shows part of one) must name files there in full,
// and the version list only versions whose descriptor is there. Returns every fault seen; seen gets
// each whole descriptor shown.
QStringList watchHosting(const QString &siteUrl, const QMap<QByteArray, UpdateSite::Descriptor> &descriptors,
                         const std::atomic<bool> &stop, QSet<QByteArray> *seen)
{
    QNetworkAccessManager network;
    QStringList faults;
    const auto fault = [&faults](const QString &text) {
        if (!faults.contains(text))
            faults.append(text);
    };
    const QDeadlineTimer deadline(watchTimeoutMs);
    for (bool last = false; !last && !deadline.hasExpired();) {
        last = stop;
        // Fetched first: whatever it lists must be there by the time its descriptor is asked for.
        QByteArray index;
        const QStringList listed = fetch(&network, siteUrl + UpdateSite::versionIndexPath(), &index)
                                       ? QString::fromUtf8(index).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                       : QStringList();
        for (const QString &version : {QStringLiteral("1"), QStringLiteral("2")}) {
            const QString path = UpdateSite::descriptorPath(version);
            QByteArray text;
            const bool found = fetch(&network, siteUrl + path, &text);
            if (!found && listed.contains(version))
                fault(QStringLiteral("%1 lists %2 before %3 is there.")
                          .arg(UpdateSite::versionIndexPath(), version, path));
            if (!found || !descriptors.contains(text))
                continue;
            seen->insert(text);
            const UpdateSite::Descriptor descriptor = descriptors.value(text);
            QList<std::tuple<QString, qint64, QByteArray>> named{
                {UpdateSite::packagePath(descriptor.newVersion), descriptor.packageSize, descriptor.sha256}};
            if (descriptor.offersPatch())
                named.append({UpdateSite::patchPath(descriptor.newVersion, descriptor.patch), descriptor.patchSize,
                              descriptor.patchSha256});
            for (const auto &[file, size, sha256] : named) {
                QByteArray content;
                if (!fetch(&network, siteUrl + file, &content))
                    fault(QStringLiteral("%1 names %2, which is not there.").arg(path, file));
                else if (content.size() != size
                         || QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() != sha256)
                    fault(QStringLiteral("%1 names %2, which is not whole (%3 of %4 bytes, or other bytes).")
                              .arg(path, file)
                              .arg(content.size())
                              .arg(size));
            }
        }
    }
    return faults;
}

} // namespace

// The upload of a site onto hosting: a real WebDAV server, rclone's, on 127.0.0.1, read back over
// plain http as players read it, and a folder.
class TestUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void hostingNeverNamesAPartialFile();
    void deletesWhatTheSiteNoLongerHas();
    void refusals_data();
    void refusals();
    void usageErrors_data();
    void usageErrors();
    void rerunFinishesUpload_data();
    void rerunFinishesUpload();
    void addressNotServingFails_data();
    void addressNotServingFails();
    void uploadsEachDestination_data();
    void uploadsEachDestination();

private:
    // The WebDAV server's folder below its root, as an rclone remote path.
    QString remote(const QString &folder) const
    {
        return QStringLiteral(":webdav,url='%1':%2").arg(hostingUrl, folder);
    }
    // The files of a release of the mod, 2 MiB of them in a file both versions share, whose players
    // ask for later releases at url (by default, the hosting's folder "mod").
    Tree release(int version, const QString &url = QString()) const;
    QString package(int version) const { return work.filePath(QStringLiteral("mod-%1.zip").arg(version)); }
    ToolRun publish(const QString &site, int version) const
    {
        return runPublishTool({site, QString::number(version), package(version)});
    }
    // Publishes these versions into site, as releases whose players ask url; with a note, each also
    // brings it in a file of its own.
    bool publishReleases(const QString &site, const QVector<int> &versions, const QString &url,
                         const QByteArray &note = QByteArray()) const;
    // A site with version 1, for the tests to copy.
    QString oneRelease() const { return work.filePath(QStringLiteral("one-release")); }

    QTemporaryDir work;
    QTemporaryDir hostingRoot;
    QProcess hosting;
    QString hostingUrl;
    QByteArray textures;
};

void TestUpload::initTestCase()
{
    QProcess probe;
    probe.start(QStringLiteral("rclone"), {QStringLiteral("version")});
    if (!probe.waitForFinished(startTimeoutMs) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        probe.kill();
        probe.waitForFinished(startTimeoutMs);
        // The Windows build's tests under Wine have none.
        QSKIP("rclone cannot be run here (apt-get install rclone): the upload is not tested.");
    }

    // Files put in its folder directly show at once: no listing is kept.
    hosting.setProcessChannelMode(QProcess::MergedChannels);
    hosting.start(QStringLiteral("rclone"),
                  {QStringLiteral("serve"), QStringLiteral("webdav"), QStringLiteral("--addr"),
                   QStringLiteral("127.0.0.1:0"), QStringLiteral("--dir-cache-time"), QStringLiteral("0s"),
                   hostingRoot.path()});
    const QRegularExpression announcement(QStringLiteral("started on \\[?(http://127\\.0\\.0\\.1:\\d+)/"));
    QByteArray said;
    const QDeadlineTimer deadline(startTimeoutMs);
    while (hostingUrl.isEmpty() && !deadline.hasExpired() && hosting.waitForReadyRead(int(deadline.remainingTime()))) {
        said += hosting.readAll();
        hostingUrl = announcement.match(QString::fromUtf8(said)).captured(1);
    }
    QVERIFY2(!hostingUrl.isEmpty(), said.constData());

    textures = TestFiles::randomBytes(2 * 1024 * 1024, 7);
    for (const int version : {1, 2})
        QVERIFY(TestFiles::write(package(version), TestFiles::zipOf(release(version))));
    QVERIFY(succeeded(publish(oneRelease(), 1)));
}

void TestUpload::cleanupTestCase()
{
    hosting.kill();
    hosting.waitForFinished(startTimeoutMs);
}

Tree TestUpload::release(int version, const QString &url) const
{
    Tree files{{QStringLiteral("settings.ini"),
                TestWindow::settingsIni(modName, QString::number(version),
                                        url.isEmpty() ? hostingUrl + QStringLiteral("/mod") : url)},
               {QStringLiteral("readme.txt"), "version " + QByteArray::number(version)},
               {QStringLiteral("data/textures.bin"), textures}};
    if (version == 1)
        files.insert(QStringLiteral("data/old.txt"), "dropped in version 2");
    else
        files.insert(QStringLiteral("data/new.txt"), "new in version 2");
    return files;
}

bool TestUpload::publishReleases(const QString &site, const QVector<int> &versions, const QString &url,
                                 const QByteArray &note) const
{
    for (const int version : versions) {
        const QString zip = QDir(site + QStringLiteral("-packages")).filePath(QStringLiteral("%1.zip").arg(version));
        Tree files = release(version, url);
        if (!note.isEmpty())
            files.insert(QStringLiteral("note.txt"), note);
        if (!TestFiles::write(zip, TestFiles::zipOf(files))
            || !succeeded(runPublishTool({site, QString::number(version), zip})))
            return false;
    }
    return true;
}

void TestUpload::hostingNeverNamesAPartialFile()
{
    const QString site = work.filePath(QStringLiteral("watched"));
    QVERIFY(TestFiles::copyFolder(oneRelease(), site));
    const QString destination = remote(QStringLiteral("mod"));
    QVERIFY(succeeded(upload(site, destination)));

    // Every descriptor the hosting may show during the next upload: before it and after it.
    QMap<QByteArray, UpdateSite::Descriptor> descriptors = descriptorsOf(site);
    const QString offerTo1 = QDir(site).filePath(UpdateSite::descriptorPath(QStringLiteral("1")));
    const QByteArray offerTo1Before = TestFiles::read(offerTo1);
    QVERIFY(succeeded(publish(site, 2)));
    descriptors.insert(descriptorsOf(site));

    std::atomic<bool> stop{false};
    QStringList faults;
    QSet<QByteArray> seen;
    QScopedPointer<QThread> watcher(QThread::create(
        [&] { faults = watchHosting(hostingUrl + QStringLiteral("/mod/"), descriptors, stop, &seen); }));
    watcher->start();
    // Slow enough that the watcher reads the hosting many times while the new package goes up.
    qputenv("RCLONE_BWLIMIT", "1M");
    const ToolRun second = upload(site, destination);
    qunsetenv("RCLONE_BWLIMIT");
    stop = true;
    QVERIFY(watcher->wait(watchTimeoutMs));
    QVERIFY(succeeded(second));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    // The watch saw version 1's players offered version 1, then version 2.
    QVERIFY(seen.contains(offerTo1Before));
    QVERIFY(seen.contains(TestFiles::read(offerTo1)));

    // What changed went up, a stage at a time, the list of files with the package; version 1's package
    // and list, unchanged, stayed.
    const QStringList uploaded = reported(QStringLiteral("Uploaded"), second.out);
    const QStringList zips{UpdateSite::packagePath(QStringLiteral("2")),
                           UpdateSite::patchPath(QStringLiteral("2"), UpdateSite::patchFileName(QStringLiteral("1"))),
                           UpdateSite::filesManifestPath(QStringLiteral("2"))};
    const QStringList offers{UpdateSite::descriptorPath(QStringLiteral("1")),
                             UpdateSite::descriptorPath(QStringLiteral("2"))};
    const QStringList index{UpdateSite::versionIndexPath()};
    QCOMPARE(sorted(uploaded), sorted(zips + offers + index));
    QVERIFY(inOrder(uploaded, zips, offers));
    QVERIFY(inOrder(uploaded, offers, index));
    QVERIFY2(second.out.contains(QStringLiteral("2 already up to date")), qPrintable(second.out));
    // Read back from where version 2's players ask, last.
    QVERIFY2(second.out.endsWith(hostingUrl
                                 + QStringLiteral("/mod, where version 2 sends its players, serves this site as it "
                                                  "is.\n")),
             qPrintable(second.out));

    QCOMPARE(TestFiles::snapshot(hostingRoot.filePath(QStringLiteral("mod/update"))),
             TestFiles::snapshot(QDir(site).filePath(QStringLiteral("update"))));
    const ToolRun check = runPublishTool({QStringLiteral("check"), hostingUrl + QStringLiteral("/mod")});
    QVERIFY(succeeded(check));

    // A player of version 1 updates from the hosting, through the patch.
    const Tree version1 = release(1);
    TestWindow player(version1.value(QStringLiteral("settings.ini")));
    QVERIFY(player.isValid());
    QVERIFY(TestFiles::writeTree(player.path(QStringLiteral(".")), version1));
    QVERIFY(player.searchUntilOffered());
    player.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(player.button("btnInstall")->isEnabled(), 10000);
    player.button("btnInstall")->click();
    QVERIFY(!player.button("btnSearch")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(player.button("btnSearch")->isEnabled(), 10000);
    QVERIFY(player.settlesTo(TestFiles::snapshotOf(release(2)), {UpdateFiles::installedRelease}));
}

void TestUpload::deletesWhatTheSiteNoLongerHas()
{
    const QString site = work.filePath(QStringLiteral("pruned"));
    QVERIFY(publishReleases(site, {1}, hostingUrl + QStringLiteral("/pruned")));
    const QString destination = remote(QStringLiteral("pruned"));
    QVERIFY(succeeded(upload(site, destination)));

    // Left on the hosting by an older site: a version dropped since, and a patch nothing names.
    const QString droppedOffer = UpdateSite::descriptorPath(QStringLiteral("0"));
    const QString droppedPatch = UpdateSite::patchPath(QStringLiteral("1"),
                                                       UpdateSite::patchFileName(QStringLiteral("0")));
    // Not the site's: a publication's work folder, and the author's own page beside the update folder.
    const Tree foreign{{QStringLiteral("update/.updater-publish-work/update.zip"), "being published"},
                       {QStringLiteral("index.html"), "the author's page"}};
    const QString hosted = hostingRoot.filePath(QStringLiteral("pruned"));
    QVERIFY(TestFiles::writeTree(hosted, {{droppedOffer, "[%General]\nnewVersion=1\n"}, {droppedPatch, "old"}}));
    QVERIFY(TestFiles::writeTree(hosted, foreign));
    QVERIFY(publishReleases(site, {2}, hostingUrl + QStringLiteral("/pruned")));
    // What a publication killed midway leaves on the site is not uploaded.
    const QString siteLeftover = QStringLiteral("update/2/.updater-publish-update.zip");
    QVERIFY(TestFiles::write(QDir(site).filePath(siteLeftover), "half a package"));

    const ToolRun run = upload(site, destination);
    QVERIFY(succeeded(run));
    const QStringList deleted = reported(QStringLiteral("Deleted"), run.out);
    QCOMPARE(sorted(deleted), sorted({droppedOffer, droppedPatch}));
    // Last, and the descriptor before what it could name.
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    QVERIFY(inOrder(lines, QStringList{QStringLiteral("Uploaded ") + UpdateSite::versionIndexPath()},
                    QStringList{QStringLiteral("Deleted ") + droppedOffer}));
    QVERIFY(inOrder(deleted, {droppedOffer}, {droppedPatch}));

    // The hosting holds the site and what is not the site's; version 0's emptied folder stays.
    QTemporaryDir expected;
    QVERIFY(TestFiles::copyFolder(site, expected.path()));
    QVERIFY(QFile::remove(expected.filePath(siteLeftover)));
    QVERIFY(TestFiles::writeTree(expected.path(), foreign));
    QVERIFY(QDir(expected.path()).mkpath(QStringLiteral("update/0")));
    QCOMPARE(TestFiles::snapshot(hosted), TestFiles::snapshot(expected.path()));
}

void TestUpload::refusals_data()
{
    QTest::addColumn<UploadStep>("step");
    QTest::addColumn<QString>("destination"); // empty: the hosting
    QTest::addColumn<bool>("withoutRclone");
    QTest::addColumn<bool>("lockHeld");
    QTest::addColumn<QString>("message");

    const UploadStep nothing = [](const QString &, const QString &) { return true; };
    QTest::newRow("publication cut short") << UploadStep([](const QString &site, const QString &) {
        return TestFiles::write(QDir(site).filePath(UpdateSite::pendingPublicationPath()), "2\n");
    }) << QString() << false << false << QStringLiteral("was cut short");
    QTest::newRow("no update folder") << UploadStep([](const QString &site, const QString &) {
        return QDir(QDir(site).filePath(QStringLiteral("update"))).removeRecursively();
    }) << QString() << false << false << QStringLiteral("has no update folder");
    QTest::newRow("no descriptor") << UploadStep([](const QString &site, const QString &) {
        return QFile::remove(QDir(site).filePath(UpdateSite::descriptorPath(QStringLiteral("1"))));
    }) << QString() << false << false
                                   << QStringLiteral("holds no version.ini");
    QTest::newRow("rclone not on PATH") << nothing << QString() << true << false
                                        << QStringLiteral("Install it: \"apt-get install rclone\"");
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString unreachable = QStringLiteral(":webdav,url='http://127.0.0.1:%1':mod").arg(closed.serverPort());
    closed.close();
    QTest::newRow("hosting unreachable") << nothing << unreachable << false << false
                                         << QStringLiteral("connection refused");
    QTest::newRow("publication under way") << nothing << QString() << false << true << QStringLiteral("is under way");
}

void TestUpload::refusals()
{
    QFETCH(UploadStep, step);
    QFETCH(QString, destination);
    QFETCH(bool, withoutRclone);
    QFETCH(bool, lockHeld);
    QFETCH(QString, message);

    const QString name = QStringLiteral("refused-") + folderName(QTest::currentDataTag());
    const QString site = work.filePath(name);
    QVERIFY(TestFiles::copyFolder(oneRelease(), site));
    QVERIFY(step(site, QString()));
    QLockFile otherPublication(QDir(site).filePath(UpdateSite::publicationLockPath()));
    if (lockHeld)
        QVERIFY(otherPublication.tryLock(0));
    const QByteArray path = qgetenv("PATH");
    QTemporaryDir emptyFolder;
    if (withoutRclone)
        qputenv("PATH", emptyFolder.path().toLocal8Bit());
    checkToolRefuses(site, {QStringLiteral("upload"), site, destination.isEmpty() ? remote(name) : destination}, 1,
                     message);
    qputenv("PATH", path);
    QVERIFY(!QFileInfo::exists(hostingRoot.filePath(name)));
}

void TestUpload::usageErrors_data()
{
    // What follows "upload SITE"; no row reaches a hosting.
    QTest::addColumn<QStringList>("rest");
    QTest::addColumn<QString>("message");
    QTest::newRow("no DEST") << QStringList() << QStringLiteral("Give upload SITE and DEST.");
    QTest::newRow("an option") << QStringList{QStringLiteral("mys3:bucket/mod"), QStringLiteral("--key"),
                                              QStringLiteral("author.key")}
                               << QStringLiteral("upload takes no options.");
}

void TestUpload::usageErrors()
{
    QFETCH(QStringList, rest);
    QFETCH(QString, message);
    const QString site = work.filePath(QStringLiteral("usage"));
    QVERIFY(TestFiles::copyFolder(oneRelease(), site));
    checkToolRefuses(site, QStringList{QStringLiteral("upload"), site} + rest, 2, message);
}

void TestUpload::rerunFinishesUpload_data()
{
    QTest::addColumn<bool>("onWebDav");
    QTest::addColumn<UploadStep>("change");

    const QString package = UpdateSite::packagePath(QStringLiteral("2"));
    const UploadStep missing = [package](const QString &, const QString &hosted) {
        return QFile::remove(QDir(hosted).filePath(package));
    };
    const UploadStep cutOff = [package](const QString &, const QString &hosted) {
        const QString file = QDir(hosted).filePath(package);
        return QFile::resize(file, QFileInfo(file).size() / 2);
    };
    // Only the content tells it from the package uploaded.
    const UploadStep sameSize = [package](const QString &site, const QString &) {
        const QString file = QDir(site).filePath(package);
        QByteArray content = TestFiles::read(file);
        for (int at = content.size() / 2; at < content.size() / 2 + 4; ++at)
            content[at] = char(~content[at]);
        return content.size() > 8 && TestFiles::write(file, content);
    };
    for (const bool onWebDav : {true, false}) {
        const char *hosting = onWebDav ? "WebDAV" : "folder";
        QTest::addRow("%s, package missing", hosting) << onWebDav << missing;
        QTest::addRow("%s, package cut off", hosting) << onWebDav << cutOff;
        QTest::addRow("%s, package republished with the same size", hosting) << onWebDav << sameSize;
    }
}

void TestUpload::rerunFinishesUpload()
{
    QFETCH(bool, onWebDav);
    QFETCH(UploadStep, change);

    const QString name = folderName(QTest::currentDataTag());
    const QString site = work.filePath(QStringLiteral("rerun-") + name);
    // A folder on the hosting's disk too: its players read it over WebDAV's http.
    QVERIFY(publishReleases(site, {1, 2}, hostingUrl + QLatin1Char('/') + name));
    const QString hosted = hostingRoot.filePath(name);
    const QString destination = onWebDav ? remote(name) : hosted;
    QVERIFY(succeeded(upload(site, destination)));
    // Published two hours ago, uploaded one hour ago.
    QVERIFY(age(site, -2 * 3600) && age(hosted, -3600));
    QVERIFY(change(site, hosted));

    const ToolRun rerun = upload(site, destination);
    QVERIFY(succeeded(rerun));
    QCOMPARE(reported(QStringLiteral("Uploaded"), rerun.out),
             QStringList{UpdateSite::packagePath(QStringLiteral("2"))});
    QCOMPARE(TestFiles::snapshot(QDir(hosted).filePath(QStringLiteral("update"))),
             TestFiles::snapshot(QDir(site).filePath(QStringLiteral("update"))));
}

void TestUpload::addressNotServingFails_data()
{
    // Where version 1's players ask: "{hosting}" is the hosting's address, "{closed}" a port nobody listens on.
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("otherSiteThere"); // another upload of the mod is there
    QTest::addColumn<QString>("why");

    QTest::newRow("nothing there") << "{hosting}/not-uploaded" << false
                                   << "{url}/update/versions.txt is not there (404); {url}/update/1/version.ini is "
                                      "not there (404).";
    QTest::newRow("another upload there")
        << "{hosting}/other-upload" << true
        << "{url}/update/1/version.ini differs from this site's update/1/version.ini.";
    QTest::newRow("nobody listens") << "{closed}/mod" << false << "{url}/update/versions.txt cannot be fetched: ";
}

// An upload that players would never reach fails, saying where they ask and what they find there; the
// files are uploaded all the same.
void TestUpload::addressNotServingFails()
{
    QFETCH(QString, url);
    QFETCH(bool, otherSiteThere);
    QFETCH(QString, why);

    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    url.replace(QStringLiteral("{hosting}"), hostingUrl)
        .replace(QStringLiteral("{closed}"), QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    why.replace(QStringLiteral("{url}"), url);
    const QString name = folderName(QTest::currentDataTag());
    const QString site = work.filePath(QStringLiteral("misdirected-") + name);
    QVERIFY(publishReleases(site, {1}, url));
    if (otherSiteThere) {
        const QString other = work.filePath(QStringLiteral("other-") + name);
        QVERIFY(publishReleases(other, {1}, url, "another build"));
        QVERIFY(succeeded(upload(other, remote(QUrl(url).path().mid(1)))));
    }

    const ToolRun run = upload(site, remote(name));
    QVERIFY2(run.finished, "updater-publish did not finish");
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("Uploaded, but %1, where version 1 sends its players, does not serve "
                                             "this site as it is: ")
                                  .arg(url)),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(why), qPrintable(run.err));
    QCOMPARE(TestFiles::snapshot(hostingRoot.filePath(name + QStringLiteral("/update"))),
             TestFiles::snapshot(QDir(site).filePath(QStringLiteral("update"))));
}

void TestUpload::uploadsEachDestination_data()
{
    // Folders on the hosting, named after the row: version 1's URL is "{primary}"'s and its one mirror
    // "{mirror}"'s; "{elsewhere}" and "{third}" serve neither, and "{closed}" is a port nobody listens on.
    // In says, "{primaryUrl}" and "{mirrorUrl}" are the addresses, and the other names the destinations.
    QTest::addColumn<QStringList>("destinations");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("says");   // on standard output or error, in this order
    QTest::addColumn<QStringList>("filled"); // the destinations holding the site after it
    QTest::addColumn<QStringList>("absent"); // the destinations left without a file

    const QString primaryServes = QStringLiteral("{primaryUrl}, where version 1 sends its players, serves this site "
                                                 "as it is.");
    QTest::newRow("URL's and the mirror's")
        << QStringList{"{primary}", "{mirror}"} << 0
        << QStringList{"Uploading to \"{primary}\" (1 of 2)", "Uploading to \"{mirror}\" (2 of 2)", primaryServes,
                       "{mirrorUrl}, where version 1 sends its players when {primaryUrl} does not answer, serves this "
                       "site as it is."}
        << QStringList{"{primary}", "{mirror}"} << QStringList();
    QTest::newRow("URL's alone")
        << QStringList{"{primary}"} << 0
        << QStringList{primaryServes, "Not read back: {mirrorUrl}, where version 1's players also ask, is not among "
                                      "the destinations; check it with: updater-publish check {mirrorUrl}"}
        << QStringList{"{primary}"} << QStringList{"{mirror}"};
    QTest::newRow("second destination unreachable")
        << QStringList{"{primary}", "{closed}"} << 1
        << QStringList{"connection refused", "Stopped at destination 2 of 2, \"{closed}\": it may hold part of this "
                                             "upload, though never a descriptor naming a file that is not there in "
                                             "full. Before it, \"{primary}\" hold(s) the site in full. Run the same "
                                             "upload again to finish it"}
        << QStringList{"{primary}"} << QStringList();
    QTest::newRow("first destination unreachable")
        << QStringList{"{closed}", "{mirror}"} << 1
        << QStringList{"Stopped at destination 1 of 2, \"{closed}\"", "After it, \"{mirror}\" was not touched and "
                                                                      "hold(s) what it held before."}
        << QStringList() << QStringList{"{mirror}"};
    QTest::newRow("mirror uploaded where it is not served")
        << QStringList{"{primary}", "{elsewhere}"} << 1
        << QStringList{primaryServes, "Uploaded, but {mirrorUrl}, where version 1 sends its players when {primaryUrl} "
                                      "does not answer, does not serve this site as it is: {mirrorUrl}/update/"
                                      "versions.txt is not there (404);"}
        << QStringList{"{primary}", "{elsewhere}"} << QStringList{"{mirror}"};
    QTest::newRow("more destinations than addresses")
        << QStringList{"{primary}", "{mirror}", "{third}"} << 1
        << QStringList{"upload was given 3 destinations, but version 1, the newest on the site, gives its players 2 "
                       "address(es) to ask ({primaryUrl}, {mirrorUrl}): the first DEST is where its URL is served"}
        << QStringList() << QStringList{"{primary}", "{mirror}", "{third}"};
}

// Each destination takes the whole site in turn, and each address read back is the one its players ask there.
void TestUpload::uploadsEachDestination()
{
    QFETCH(QStringList, destinations);
    QFETCH(int, exitCode);
    QFETCH(QStringList, says);
    QFETCH(QStringList, filled);
    QFETCH(QStringList, absent);

    const QString name = folderName(QTest::currentDataTag());
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString closedRemote = QStringLiteral(":webdav,url='http://127.0.0.1:%1':mod").arg(closed.serverPort());
    closed.close();
    // Each placeholder as a destination, and as the hosting's folder behind it.
    QMap<QString, QString> remotes{{QStringLiteral("{closed}"), closedRemote}};
    QMap<QString, QString> folders;
    for (const char *part : {"primary", "mirror", "elsewhere", "third"}) {
        const QString folder = name + QLatin1Char('-') + QLatin1String(part);
        remotes.insert(QStringLiteral("{%1}").arg(QLatin1String(part)), remote(folder));
        folders.insert(QStringLiteral("{%1}").arg(QLatin1String(part)), folder);
    }
    const QString primaryUrl = hostingUrl + QLatin1Char('/') + folders.value(QStringLiteral("{primary}"));
    const QString mirrorUrl = hostingUrl + QLatin1Char('/') + folders.value(QStringLiteral("{mirror}"));
    const auto expanded = [&](QString text) {
        text.replace(QStringLiteral("{primaryUrl}"), primaryUrl).replace(QStringLiteral("{mirrorUrl}"), mirrorUrl);
        for (auto part = remotes.cbegin(); part != remotes.cend(); ++part)
            text.replace(part.key(), part.value());
        return text;
    };

    const QString site = work.filePath(QStringLiteral("mirrored-") + name);
    Tree files = release(1, primaryUrl);
    files[QStringLiteral("settings.ini")] += "Mirrors=" + mirrorUrl.toUtf8() + "\n";
    const QString zip = site + QStringLiteral("-1.zip");
    QVERIFY(TestFiles::write(zip, TestFiles::zipOf(files)));
    QVERIFY(succeeded(runPublishTool({site, QStringLiteral("1"), zip, QStringLiteral("--mirror"), mirrorUrl})));

    QStringList arguments{QStringLiteral("upload"), site};
    for (const QString &destination : std::as_const(destinations))
        arguments.append(expanded(destination));
    const ToolRun run = runPublishTool(arguments);
    QVERIFY2(run.finished, "updater-publish did not finish");
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
    const QString said = run.out + run.err;
    qsizetype from = 0;
    for (const QString &part : std::as_const(says)) {
        const qsizetype at = said.indexOf(expanded(part), from);
        QVERIFY2(at >= 0, qPrintable(expanded(part) + QStringLiteral("\nnot found, in order, in:\n") + said));
        from = at;
    }
    const QStringList siteFiles = TestFiles::snapshot(QDir(site).filePath(QStringLiteral("update")));
    for (const QString &destination : std::as_const(filled))
        QCOMPARE(TestFiles::snapshot(hostingRoot.filePath(folders.value(destination) + QStringLiteral("/update"))),
                 siteFiles);
    for (const QString &destination : std::as_const(absent))
        QVERIFY2(!QFileInfo::exists(hostingRoot.filePath(folders.value(destination))), qPrintable(destination));
}

UPDATER_TEST_MAIN(TestUpload)
#include "tst_upload.moc"
