#include "testmain.h"
#include "httpserver.h"
#include "testfiles.h"
#include "testwindow.h"

#include "filemanifest.h"
#include "flowthread.h"
#include "patchmanifest.h"
#include "sha256.h"
#include "siteaddresses.h"
#include "updatefiles.h"
#include "updateflow.h"
#include "updatesite.h"
#include "zipdirectory.h"

#include <QDir>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

using Files = QMap<QString, QByteArray>;
using Stage = UpdateFlow::Stage;

// What a row's site holds for the installed version 3.
enum class Site {
    Offer,          // version 4's full package
    OfferWithPatch, // version 4's full package and patch from 3
    MissingPatch,   // a patch the descriptor names, which the server does not have
    BrokenPatch,    // a patch that would not make version 4 (its settings.ini says 3)
    SlowPackage,    // version 4's full package, sent in two halves a while apart
    NoDescriptor,   // nothing at all
    Current,        // version 3 is the newest, without a list of its files
    CurrentList,    // version 3 is the newest, with its list
    CurrentDamaged, // as CurrentList, and an installed file was changed since
    ListOfOther,    // version 3 is the newest, with a list of another version
    Older,          // the site offers version 2
};

QByteArray sha256Of(const QByteArray &content)
{
    Sha256 hash;
    hash.addData(content.constData(), content.size());
    return hash.hexResult();
}

Files release(const QString &version, const QString &url, const QByteArray &data)
{
    return {{UpdateFiles::settings, TestWindow::settingsIni("Demo", version, url)}, {"data/file.txt", data}};
}

QString stageName(Stage stage)
{
    return QString::fromLatin1(QMetaEnum::fromType<Stage>().valueToKey(int(stage)));
}

QString stepName(DownloadStep::Kind kind)
{
    return QString::fromLatin1(QMetaEnum::fromType<DownloadStep::Kind>().valueToKey(int(kind)));
}

} // namespace

// What settings.ini's URL is, in front of a mirror that serves Site::Offer.
enum class Primary {
    Dead,         // a closed port
    Failing,      // 503 for everything, with a Retry-After of 0 so the retries do not wait
    NoPackage,    // the descriptor, but no package (404)
    NoList,       // version 3's descriptor with a list of files, but not the list (404)
    Serving,      // the whole offer itself
    DeadAndEmpty, // a closed port, and a mirror that has nothing either
};

// A port that was open a moment ago: connecting to it is refused.
QString closedPortUrl()
{
    QTcpServer closed;
    return closed.listen(QHostAddress::LocalHost) ? QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort())
                                                  : QString();
}

Q_DECLARE_METATYPE(Site)
Q_DECLARE_METATYPE(Primary)

// The update flow's stages and what it reports on the way, with no window: a site on 127.0.0.1 in a table of
// the answers a Search meets, and the Download and Install that follow.
class TestUpdateFlow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void transitions_data();
    void transitions();
    void runsOffTheCallersThread();
    void siteAddressesGoInOrder_data();
    void siteAddressesGoInOrder();
    void mirrorTakesOver_data();
    void mirrorTakesOver();

private:
    [[nodiscard]] bool serve(Site site);
    // settings.ini's URL as primary says, with the test's server as its one mirror; false when it cannot be set up.
    [[nodiscard]] bool serveBehind(Primary primary, Site site);
    // The list of version 3's files, as they are in its package on the server.
    [[nodiscard]] bool serveList(const QString &version);
    void record(UpdateFlow &flow);
    // Runs action and lets the flow work until nothing of it runs any more.
    [[nodiscard]] bool act(UpdateFlow &flow, const QString &action);

    // "URL" or "mirror", so that rows read without ports.
    QString addressName(const QString &address) const
    {
        return address == primaryUrl          ? QStringLiteral("URL")
               : address == server->baseUrl() ? QStringLiteral("mirror")
                                              : address;
    }

    QScopedPointer<HttpServer> server;
    QScopedPointer<QTemporaryDir> mod;
    UpdateSite::Descriptor current; // version 3's descriptor, for the rows where nothing is newer
    UpdateSite::Descriptor offer;   // what serve() offers version 3
    QByteArray offeredPackage;      // and its full package
    QScopedPointer<HttpServer> primary;
    QString primaryUrl;
    QStringList stages;
    QStringList events;
};

void TestUpdateFlow::init()
{
    server.reset(new HttpServer);
    QVERIFY(server->listen());
    mod.reset(new QTemporaryDir);
    QVERIFY(mod->isValid());
    QVERIFY(TestFiles::writeTree(mod->path(), release("3", server->baseUrl(), "version 3's data")));
    stages.clear();
    events.clear();
    primary.reset();
    primaryUrl.clear();
}

bool TestUpdateFlow::serveList(const QString &version)
{
    const QByteArray package = TestFiles::zipOf(release("3", server->baseUrl(), "version 3's data"));
    const QString packageFile = QDir(mod->path()).filePath("../" + QFileInfo(mod->path()).fileName() + ".zip");
    ZipDirectory directory;
    if (!TestFiles::write(packageFile, package) || !directory.read(packageFile) || !QFile::remove(packageFile))
        return false;
    FileManifest list;
    list.version = version;
    list.packageSha256 = sha256Of(package);
    list.packageSize = package.size();
    const Files installed = release("3", server->baseUrl(), "version 3's data");
    for (const ZipDirectory::Entry &entry : directory.entries()) {
        if (entry.name.endsWith('/'))
            continue;
        FileManifest::File file;
        file.path = entry.name;
        file.size = entry.size;
        file.sha256 = sha256Of(installed.value(entry.name));
        file.offset = entry.localOffset;
        file.dataOffset = entry.dataOffset;
        file.compressedSize = entry.compressedSize;
        file.method = entry.method;
        list.files << file;
    }
    const QByteArray json = list.toJson();
    current.sha256 = list.packageSha256;
    current.packageSize = list.packageSize;
    current.files = UpdateSite::filesManifestName;
    current.filesSize = json.size();
    current.filesSha256 = sha256Of(json);
    server->setBody(UpdateSite::packageUrl(server->baseUrl(), "3").path(), package);
    server->setBody(UpdateSite::filesManifestUrl(server->baseUrl(), "3").path(), json);
    return true;
}

bool TestUpdateFlow::serve(Site site)
{
    const QString base = server->baseUrl();
    const QString descriptorPath = UpdateSite::descriptorUrl(base, "3").path();
    const QByteArray full = TestFiles::zipOf(release("4", base, "version 4's data"));
    offeredPackage = full;
    offer = UpdateSite::Descriptor();
    offer.newVersion = "4";
    offer.size = "1 KB";
    offer.sha256 = sha256Of(full);
    offer.packageSize = full.size();
    HttpServer::Response package = HttpServer::whole(full, QByteArray());
    if (site == Site::SlowPackage)
        package.pauseMs = 1500;
    server->setResponse(UpdateSite::packageUrl(base, "4").path(), package);
    if (site == Site::OfferWithPatch || site == Site::MissingPatch || site == Site::BrokenPatch) {
        PatchManifest manifest;
        manifest.fromVersion = "3";
        manifest.toVersion = "4";
        Files patchFiles = release(site == Site::BrokenPatch ? "3" : "4", base, "version 4's data");
        patchFiles.insert(UpdateFiles::patchManifest, manifest.toJson());
        const QByteArray patch = TestFiles::zipOf(patchFiles);
        offer.patch = UpdateSite::patchFileName("3");
        offer.patchSize = patch.size();
        offer.patchSha256 = sha256Of(patch);
        if (site != Site::MissingPatch)
            server->setBody(UpdateSite::patchUrl(base, "4", offer.patch).path(), patch);
    }
    current = UpdateSite::Descriptor();
    current.newVersion = "3";
    current.size = "1 KB";
    switch (site) {
    case Site::NoDescriptor:
        return true;
    case Site::Current:
        server->setBody(descriptorPath, current.toIni());
        return true;
    case Site::CurrentList:
    case Site::CurrentDamaged:
    case Site::ListOfOther:
        if (!serveList(site == Site::ListOfOther ? "2" : "3"))
            return false;
        server->setBody(descriptorPath, current.toIni());
        return site != Site::CurrentDamaged || TestFiles::write(QDir(mod->path()).filePath("data/file.txt"), "changed");
    case Site::Older:
        offer.newVersion = "2";
        break;
    default:
        break;
    }
    server->setBody(descriptorPath, offer.toIni());
    return true;
}

bool TestUpdateFlow::serveBehind(Primary primary, Site site)
{
    if (!serve(primary == Primary::DeadAndEmpty ? Site::NoDescriptor : site))
        return false;
    if (primary == Primary::Dead || primary == Primary::DeadAndEmpty) {
        primaryUrl = closedPortUrl();
    } else {
        this->primary.reset(new HttpServer);
        if (!this->primary->listen())
            return false;
        primaryUrl = this->primary->baseUrl();
        const QString base = primaryUrl;
        HttpServer::Response failing;
        failing.status = 503;
        failing.headers = "Retry-After: 0\r\n";
        for (const QUrl &url : {UpdateSite::descriptorUrl(base, "3"), UpdateSite::packageUrl(base, "4")})
            this->primary->setResponse(url.path(), failing);
        if (primary != Primary::Failing)
            this->primary->setBody(UpdateSite::descriptorUrl(base, "3").path(), offer.toIni());
        if (primary == Primary::NoList)
            this->primary->setBody(UpdateSite::descriptorUrl(base, "3").path(), current.toIni());
        if (primary == Primary::NoPackage)
            this->primary->setResponse(UpdateSite::packageUrl(base, "4").path(), HttpServer::notFound());
        if (primary == Primary::Serving)
            this->primary->setBody(UpdateSite::packageUrl(base, "4").path(), offeredPackage);
    }
    return !primaryUrl.isEmpty()
           && TestFiles::write(QDir(mod->path()).filePath(UpdateFiles::settings),
                               TestWindow::settingsIni("Demo", "3", primaryUrl)
                                   + "Mirrors=" + server->baseUrl().toUtf8() + "\n");
}

void TestUpdateFlow::record(UpdateFlow &flow)
{
    // A stage once per change; a check beside a download shows as one stage of its own.
    const auto noteStage = [this](const UpdateFlow::State &state) {
        QString stage = stageName(state.stage);
        if (state.stage == Stage::Downloading && state.checking)
            stage += "+Checking";
        if (stages.isEmpty() || stages.last() != stage)
            stages << stage;
    };
    noteStage(flow.state());
    connect(&flow, &UpdateFlow::stateChanged, this, noteStage);
    connect(&flow, &UpdateFlow::checkFailed, this, [this] { events << "checkFailed"; });
    connect(&flow, &UpdateFlow::refused, this, [this](const UpdateFlow::Refusal &refusal) {
        events << (refusal.kind == UpdateFlow::Refusal::Kind::OlderVersion ? "refused:older" : "refused");
    });
    connect(&flow, &UpdateFlow::offered, this,
            [this](const UpdateFlow::Offer &offer) { events << (offer.viaPatch ? "offered:patch" : "offered:full"); });
    connect(&flow, &UpdateFlow::noUpdate, this, [this] { events << "noUpdate"; });
    connect(&flow, &UpdateFlow::filesListRefused, this, [this](const UpdateFlow::ListProblem &problem) {
        events << (problem.kind == UpdateFlow::ListProblem::Kind::OtherVersion ? "listRefused:otherVersion"
                                                                               : "listRefused:" + problem.reason);
    });
    connect(&flow, &UpdateFlow::filesDamaged, this,
            [this](const UpdateFlow::Damage &damage) { events << "damaged:" + damage.paths.join(','); });
    connect(&flow, &UpdateFlow::alreadyDownloaded, this, [this] { events << "alreadyDownloaded"; });
    connect(&flow, &UpdateFlow::downloadStarted, this, [this] { events << "downloadStarted"; });
    connect(&flow, &UpdateFlow::downloadStep, this, [this](const UpdateFlow::DownloadReport &report) {
        events << stepName(report.step.kind) + (report.repair ? ":repair" : "")
                      + (report.fullPackageFollows ? ":fullPackageFollows" : "")
                      + (report.answeredBy.isEmpty() ? QString() : ":by " + addressName(report.answeredBy));
    });
    connect(&flow, &UpdateFlow::failedOver, this, [this](const UpdateFlow::Failover &failover) {
        const char *kinds[] = {"Check", "Refused", "List", "Transfer"};
        events << QStringLiteral("failedOver:%1 %2 to %3")
                      .arg(kinds[int(failover.kind)], addressName(failover.failedAddress),
                           addressName(failover.nextAddress));
    });
    connect(&flow, &UpdateFlow::searchAnsweredBy, this,
            [this](const QString &address) { events << "answeredBy " + addressName(address); });
    connect(&flow, &UpdateFlow::installFinished, this, [this](const UpdateFlow::InstallReport &report) {
        events << (report.outcome.kind == InstallOutcome::Kind::Installed ? "installed:" + report.version
                                                                          : QString("installFailed"))
                      + (report.fullPackageFollows ? ":fullPackageFollows" : "");
    });
}

bool TestUpdateFlow::act(UpdateFlow &flow, const QString &action)
{
    // "&": the action is left running while the next one starts.
    const bool leftRunning = action.endsWith('&');
    const QString name = leftRunning ? action.chopped(1) : action;
    if (!QMetaObject::invokeMethod(&flow, name.toLatin1().constData()))
        return false;
    if (leftRunning)
        return true;
    return QTest::qWaitFor(
        [&flow] {
            const UpdateFlow::State state = flow.state();
            return !state.checking && !state.checkingFiles && !state.downloading && !state.installing
                   && !state.fetchingOfferedFiles;
        },
        20000);
}

void TestUpdateFlow::transitions_data()
{
    QTest::addColumn<Site>("site");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("expectedStages");
    QTest::addColumn<QStringList>("expectedEvents");
    // The folder at the end: version 4 installed, or version 3 as it was.
    QTest::addColumn<QString>("installedVersion");
    QTest::addColumn<bool>("folderHeld");

    QTest::newRow("offer") << Site::Offer << QStringList{"search"} << QStringList{"Idle", "Checking", "Offered"}
                           << QStringList{"offered:full"} << "3" << true;
    QTest::newRow("check fails") << Site::NoDescriptor << QStringList{"search"}
                                 << QStringList{"Idle", "Checking", "Idle"} << QStringList{"checkFailed"} << "3"
                                 << true;
    QTest::newRow("older version refused")
        << Site::Older << QStringList{"search"} << QStringList{"Idle", "Checking", "Idle"}
        << QStringList{"refused:older"} << "3" << true;
    QTest::newRow("folder held by another window") << Site::Offer << QStringList{"search", "download", "install"}
                                                   << QStringList{"Idle"} << QStringList() << "3" << false;
    QTest::newRow("download before any offer")
        << Site::Offer << QStringList{"download", "install"} << QStringList{"Idle"} << QStringList() << "3" << true;
    QTest::newRow("download") << Site::Offer << QStringList{"search", "download"}
                              << QStringList{"Idle", "Checking", "Offered", "Downloading", "Downloaded"}
                              << QStringList{"offered:full", "downloadStarted", "Completed"} << "3" << true;
    QTest::newRow("downloaded package not fetched again")
        << Site::Offer << QStringList{"search", "download", "search", "download"}
        << QStringList{"Idle", "Checking", "Offered", "Downloading", "Downloaded", "Checking", "Downloaded"}
        << QStringList{"offered:full", "downloadStarted", "Completed", "offered:full", "alreadyDownloaded"} << "3"
        << true;
    QTest::newRow("install") << Site::Offer << QStringList{"search", "download", "install"}
                             << QStringList{"Idle",       "Checking",   "Offered", "Downloading",
                                            "Downloaded", "Installing", "Idle"}
                             << QStringList{"offered:full", "downloadStarted", "Completed", "installed:4"} << "4"
                             << true;
    QTest::newRow("install by patch") << Site::OfferWithPatch << QStringList{"search", "download", "install"}
                                      << QStringList{"Idle",       "Checking",   "Offered", "Downloading",
                                                     "Downloaded", "Installing", "Idle"}
                                      << QStringList{"offered:patch", "downloadStarted", "Completed", "installed:4"}
                                      << "4" << true;
    QTest::newRow("missing patch gives way to the full package")
        << Site::MissingPatch << QStringList{"search", "download", "install"}
        << QStringList{"Idle", "Checking", "Offered", "Downloading", "Downloaded", "Installing", "Idle"}
        << QStringList{"offered:patch",   "downloadStarted", "Failed:fullPackageFollows",
                       "downloadStarted", "Completed",       "installed:4"}
        << "4" << true;
    QTest::newRow("unusable patch gives way to the full package")
        << Site::BrokenPatch << QStringList{"search", "download", "install", "install"}
        << QStringList{"Idle",       "Checking",    "Offered",    "Downloading", "Downloaded",
                       "Installing", "Downloading", "Downloaded", "Installing",  "Idle"}
        << QStringList{"offered:patch",   "downloadStarted", "Completed",  "installFailed:fullPackageFollows",
                       "downloadStarted", "Completed",       "installed:4"}
        << "4" << true;
    QTest::newRow("search during a download keeps it")
        << Site::SlowPackage << QStringList{"search", "download&", "search"}
        << QStringList{"Idle",        "Checking",  "Offered", "Downloading", "Downloading+Checking",
                       "Downloading", "Downloaded"}
        << QStringList{"offered:full", "downloadStarted", "offered:full", "Completed"} << "3" << true;
    QTest::newRow("no update, no list") << Site::Current << QStringList{"search"}
                                        << QStringList{"Idle", "Checking", "Idle"} << QStringList{"noUpdate"} << "3"
                                        << true;
    QTest::newRow("no update, files intact")
        << Site::CurrentList << QStringList{"search"} << QStringList{"Idle", "Checking", "CheckingFiles", "Idle"}
        << QStringList{"noUpdate"} << "3" << true;
    QTest::newRow("no update, list of another version")
        << Site::ListOfOther << QStringList{"search"} << QStringList{"Idle", "Checking", "CheckingFiles", "Idle"}
        << QStringList{"listRefused:otherVersion"} << "3" << true;
    QTest::newRow("no update, a file damaged: repair")
        << Site::CurrentDamaged << QStringList{"search", "download", "install"}
        << QStringList{"Idle",        "Checking",   "CheckingFiles", "Offered",
                       "Downloading", "Downloaded", "Installing",    "Idle"}
        << QStringList{"damaged:data/file.txt", "downloadStarted", "Completed", "installed:3"} << "3" << true;
}

void TestUpdateFlow::transitions()
{
    QFETCH(Site, site);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, expectedStages);
    QFETCH(QStringList, expectedEvents);
    QFETCH(QString, installedVersion);
    QFETCH(bool, folderHeld);
    QVERIFY(serve(site));

    UpdateFlow flow(mod->path(), folderHeld);
    const UpdateFlow::Opening opening = flow.open();
    QCOMPARE(opening.current.version, QStringLiteral("3"));
    record(flow);
    for (const QString &action : std::as_const(actions))
        QVERIFY2(act(flow, action), qPrintable(action + ": " + events.join(' ')));
    QVERIFY2(stages == expectedStages, qPrintable(stages.join(" ") + " / " + events.join(" ")));
    QCOMPARE(events, expectedEvents);
    const QString settings = QDir(mod->path()).filePath(UpdateFiles::settings);
    QCOMPARE(ModSettings::read(settings).version, installedVersion);
    // Whatever the row, the mod's data is a release's: never a mix, and a damaged file repaired.
    QCOMPARE(TestFiles::read(QDir(mod->path()).filePath("data/file.txt")),
             installedVersion == "4" ? QByteArray("version 4's data") : QByteArray("version 3's data"));
}

void TestUpdateFlow::runsOffTheCallersThread()
{
    QVERIFY(serve(Site::Offer));
    FlowThread flowThread(mod->path(), true);
    UpdateFlow *flow = flowThread.flow();
    QCOMPARE(flowThread.open().current.version, QStringLiteral("3"));
    QVERIFY(flow->thread() != QThread::currentThread());
    QCOMPARE(flow->searchManager()->thread(), flow->thread());
    QCOMPARE(flow->downloadManager()->thread(), flow->thread());
    // Its reports arrive here by value, queued.
    QSignalSpy offers(flow, &UpdateFlow::offered);
    QVERIFY(QMetaObject::invokeMethod(flow, "search", Qt::QueuedConnection));
    QVERIFY(offers.wait(10000));
    QCOMPARE(offers.first().first().value<UpdateFlow::Offer>().descriptor.newVersion, QStringLiteral("4"));
}

void TestUpdateFlow::siteAddressesGoInOrder_data()
{
    QTest::addColumn<QStringList>("mirrors");
    QTest::addColumn<QStringList>("asked"); // after URL, in turn, until moveOn() says none is left

    QTest::newRow("URL alone") << QStringList() << QStringList();
    QTest::newRow("mirrors in the order written")
        << QStringList{"http://b", "https://c/mod"} << QStringList{"http://b", "https://c/mod"};
    // Asking an address twice only doubles the wait for its failure.
    QTest::newRow("URL and a mirror written again")
        << QStringList{"http://b", "http://a", "http://b", "http://c"} << QStringList{"http://b", "http://c"};
}

void TestUpdateFlow::siteAddressesGoInOrder()
{
    QFETCH(QStringList, mirrors);
    QFETCH(QStringList, asked);

    SiteAddresses addresses("http://a", mirrors);
    for (int pass = 0; pass < 2; ++pass) {
        QCOMPARE(addresses.current(), QStringLiteral("http://a"));
        QVERIFY(addresses.atUrl());
        QCOMPARE(addresses.fromCurrent(), QStringList{"http://a"} + asked);
        QStringList seen;
        while (addresses.moveOn())
            seen << addresses.current();
        QCOMPARE(seen, asked);
        // The last one stays current: its failure is the one shown.
        QCOMPARE(addresses.current(), asked.isEmpty() ? QStringLiteral("http://a") : asked.last());
        QCOMPARE(addresses.atUrl(), asked.isEmpty());
        // Each new Search or Download begins at URL again.
        addresses.restart();
    }
}

void TestUpdateFlow::mirrorTakesOver_data()
{
    QTest::addColumn<Primary>("primary");
    QTest::addColumn<Site>("site"); // the mirror's
    QTest::addColumn<QStringList>("expectedEvents");
    QTest::addColumn<QString>("installedVersion");

    const QStringList retries{"Retrying", "Retrying", "Retrying"};
    QTest::newRow("dead URL")
        << Primary::Dead << Site::Offer
        << QStringList{"failedOver:Check URL to mirror", "answeredBy mirror", "offered:full", "downloadStarted"}
               + retries + QStringList{"failedOver:Transfer URL to mirror", "Completed:by mirror", "installed:4"}
        << "4";
    QTest::newRow("URL answers 503")
        << Primary::Failing << Site::Offer
        << QStringList{"failedOver:Check URL to mirror", "answeredBy mirror", "offered:full", "downloadStarted"}
               + retries + QStringList{"failedOver:Transfer URL to mirror", "Completed:by mirror", "installed:4"}
        << "4";
    // URL's descriptor is taken; only the package comes from the mirror.
    QTest::newRow("package missing on URL")
        << Primary::NoPackage << Site::Offer
        << QStringList{"offered:full", "downloadStarted", "failedOver:Transfer URL to mirror", "Completed:by mirror",
                       "installed:4"}
        << "4";
    // The list is checked against URL's verified descriptor, wherever it comes from; settings.ini, which names the
    // mirror here, differs from it, and the package that repairs it is the mirror's too.
    QTest::newRow("list missing on URL")
        << Primary::NoList << Site::CurrentList
        << QStringList{"failedOver:List URL to mirror",     "damaged:settings.ini", "downloadStarted",
                       "failedOver:Transfer URL to mirror", "Completed:by mirror",  "installed:3"}
        << "3";
    QTest::newRow("URL serving: the mirror is never asked")
        << Primary::Serving << Site::Offer << QStringList{"offered:full", "downloadStarted", "Completed", "installed:4"}
        << "4";
    // The installed version's list and the package that repairs it come from the mirror too (settings.ini, which
    // names the mirror here, differs from the list's as well).
    QTest::newRow("repair with URL dead")
        << Primary::Dead << Site::CurrentDamaged
        << QStringList{"failedOver:Check URL to mirror", "answeredBy mirror", "damaged:data/file.txt,settings.ini",
                       "downloadStarted"}
               + retries + QStringList{"failedOver:Transfer URL to mirror", "Completed:by mirror", "installed:3"}
        << "3";
    // The last address's failure is the one reported.
    QTest::newRow("every address failing")
        << Primary::DeadAndEmpty << Site::Offer << QStringList{"failedOver:Check URL to mirror", "checkFailed"} << "3";
}

void TestUpdateFlow::mirrorTakesOver()
{
    QFETCH(Primary, primary);
    QFETCH(Site, site);
    QFETCH(QStringList, expectedEvents);
    QFETCH(QString, installedVersion);
    QVERIFY(serveBehind(primary, site));

    UpdateFlow flow(mod->path(), true);
    QCOMPARE(flow.open().current.url, primaryUrl);
    record(flow);
    for (const QString &action : {QStringLiteral("search"), QStringLiteral("download"), QStringLiteral("install")})
        QVERIFY2(act(flow, action), qPrintable(action + ": " + events.join(' ')));
    QVERIFY2(events == expectedEvents, qPrintable(events.join(" / ")));
    QCOMPARE(ModSettings::read(QDir(mod->path()).filePath(UpdateFiles::settings)).version, installedVersion);
    // A release's data, and the damaged file repaired.
    QCOMPARE(TestFiles::read(QDir(mod->path()).filePath("data/file.txt")),
             installedVersion == "4" ? QByteArray("version 4's data") : QByteArray("version 3's data"));
    // What URL gave is never asked of a mirror (URL has no descriptor of version 4, whose list the mirror is asked
    // for).
    if (primary == Primary::Serving)
        QCOMPARE(server->requestedPaths(), QStringList{UpdateSite::descriptorUrl(server->baseUrl(), "4").path()});
}

UPDATER_TEST_GUILESS_MAIN(TestUpdateFlow)
#include "tst_updateflow.moc"
