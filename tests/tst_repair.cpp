/*
 * Publishes a small mod into a temporary site, installs the same files under an updater window,
 * damages them, and checks what the window's log, the mod folder and the web server's request log
 * show afterwards. Most window tests press Search, Download and Install in that order and wait for
 * each to end before the next, because a button becomes usable through the step before it. Others
 * drive the list parsers, InstalledFilesCheck or RepairDownload without a window, to pin down one
 * decision at a time. The map of files kept at publication is the reference that installed and
 * fetched bytes are compared with.
 */
#include "testmain.h"
#include "expectedtexts.h"
#include "filemanifest.h"
#include "httpserver.h"
#include "installedfilescheck.h"
#include "jsonroot.h"
#include "patchmanifest.h"
#include "peakmemory.h"
#include "publisher.h"
#include "repairdownload.h"
#include "signingkey.h"
#include "staticserver.h"
#include "testfiles.h"
#include "testwindow.h"
#include "updatefiles.h"
#include "updatesite.h"
#include "zipdirectory.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTest>

// QTest::addColumn and QFETCH carry values through QMetaType, so the vector of list entries that
// worthRanges_data puts in a column has to be declared to it, before the first use as a column.
Q_DECLARE_METATYPE(QVector<FileManifest::File>)
#include <algorithm>

// Verify and repair: an up-to-date player's Search checks the installed files against the
// version's list, Download fetches only the damaged ones as ranges of the package, and
// Install switches them in; publish-then-repair against a real web server.
class TestRepair : public QObject
{
    Q_OBJECT

private slots:
    // First, as Windows keeps a process's peak for its life (peakmemory.h).
    void listParseIsBounded_data();
    void listParseIsBounded();
    void damagedFilesNamedUpToTen_data();
    void damagedFilesNamedUpToTen();
    void repairsDamage_data();
    void repairsDamage();
    void intactOrUnlistedSaysNoUpdates_data();
    void intactOrUnlistedSaysNoUpdates();
    void fullPackageWhenRangesCannotServe_data();
    void fullPackageWhenRangesCannotServe();
    void settingsIniIsTheReleases();
    void unusableList_data();
    void unusableList();
    void refusesMalformedLists_data();
    void refusesMalformedLists();
    void checkReadsOnlyChangedFiles();
    void refusesForeignRange();
    void keepsFilesFetchedBefore();
    void worthRanges_data();
    void worthRanges();
    void joinsNeighbours_data();
    void joinsNeighbours();
    void fetchesRangesAtOnce();
    void switchesInOnlyTheCurrentListsFiles_data();
    void switchesInOnlyTheCurrentListsFiles();
    void leftoverRepairDoesNotOutliveItsVersion();
    void repairOfDamagePartlyMended();
    void searchLeavesRunningRepairAlone();

private:
    // Members are destroyed in reverse order, so the server goes before the folder it serves is
    // deleted. Keep server below folder. It stays null when a test calls publishAt alone and
    // serves the files itself.
    struct Site
    {
        // Root of the published site and of what the server serves.
        QTemporaryDir folder;
        // Zips handed to the publisher. They lie outside the served folder, so the server can give
        // out only what the publisher itself put on the site.
        QTemporaryDir packages;
        std::unique_ptr<StaticServer> server;
        QMap<QString, QByteArray> files; // version 3 as published
    };
    // Version 3 of a mod published to a site served on 127.0.0.1, with *.cfg as the player's.
    // With keyFile, signed with that key, whose public half the release carries.
    static bool publish(Site *site, StaticServer::Ranges ranges, const QStringList &zipSwitches = {},
                        const QString &keyFile = QString());
    // Version 3 published to the site's folder for url, without starting its server.
    static bool publishAt(Site *site, const QString &url, const QStringList &zipSwitches = {},
                          const QString &keyFile = QString());
    // files packed and published as version, *.cfg the player's; with replace, over the same version.
    static bool publishVersion(Site *site, const QString &version, const QMap<QString, QByteArray> &files, bool replace,
                               const QStringList &zipSwitches = {}, const QString &keyFile = QString());
    // The bytes of update.zip the server sent, and whether any answer was the whole of it.
    static qint64 packageBytesSent(StaticServer &server, bool *whole);
    // The entries of these paths in the site's list of files, in the list's order.
    static QVector<FileManifest::File> listed(const Site &site, const QStringList &paths);
};

namespace {

// As long as the release's "volume=5\n", 9 bytes, but with other content. A test that finds
// config.cfg named as damaged, or back at volume 5, has caught the updater treating the player's
// file as its own.
const QByteArray playerConfig = "volume=7\n";

// The time a file had, kept through a change of its content.
bool rewriteKeepingTime(const QString &path, const QByteArray &content)
{
    // Read before the write below, which moves the time on.
    const QDateTime modified = QFileInfo(path).lastModified();
    QFile file(path);
    // The order matters: the content is written first, and only then is the old time put back
    // through a handle opened without truncating. Setting the time before the write would lose it
    // again.
    return TestFiles::write(path, content) && file.open(QIODevice::ReadWrite)
           && file.setFileTime(modified, QFileDevice::FileModificationTime);
}

} // namespace

bool TestRepair::publish(Site *site, StaticServer::Ranges ranges, const QStringList &zipSwitches,
                         const QString &keyFile)
{
    site->server = std::make_unique<StaticServer>(site->folder.path(), ranges);
    return site->folder.isValid() && site->server->start()
           && publishAt(site, site->server->baseUrl(), zipSwitches, keyFile);
}

// Builds the fixed set of files and hands them to publishVersion as version 3. site->files is
// filled only after settings.ini is final, public key included, so it equals what the package
// holds byte for byte.
bool TestRepair::publishAt(Site *site, const QString &url, const QStringList &zipSwitches, const QString &keyFile)
{
    if (!site->folder.isValid() || !site->packages.isValid())
        return false;
    QByteArray settings = TestWindow::settingsIni("Demo", "3", url);
    if (!keyFile.isEmpty()) {
        // The key pair is made here, at the path the publisher is later given to sign with. Its
        // public half goes into settings.ini, which is where the updater of an installed mod finds
        // it.
        SigningKey key(keyFile);
        if (!key.generate())
            return false;
        settings += "PublicKey=" + key.publicKey() + "\n";
    }
    // The sizes are chosen for the tests. The readme is 10 bytes, so "version X\n" can replace it
    // without a change of size; level1.txt is 160000 bytes that compress well; the random files do
    // not compress, so the package is a little over 8 MiB, about 6 of it big.pak and 2 sounds.bnk.
    // Changing a size can turn a repair by ranges into a full download or join ranges that
    // joinsNeighbours expects apart.
    site->files = {{"settings.ini", settings},
                   {"readme.txt", "version 3\n"},
                   {"data/maps/level1.txt", QByteArray("the map ").repeated(20000)},
                   {QString::fromUtf8("текстуры/трава.dds"), TestFiles::randomBytes(3000, 1)},
                   {"data/big.pak", TestFiles::randomBytes(6 * 1024 * 1024, 2)},
                   // Between level1.txt and readme.txt in the package: enough that fetching big.pak
                   // alone still costs less than the whole package.
                   {"data/sounds.bnk", TestFiles::randomBytes(2 * 1024 * 1024, 3)},
                   {"config.cfg", "volume=5\n"}};
    return publishVersion(site, "3", site->files, false, zipSwitches, keyFile);
}

// Packs files into a zip and runs the Publisher inside the test process. The caller sees only true
// or false, so the publisher's own message is logged here.
bool TestRepair::publishVersion(Site *site, const QString &version, const QMap<QString, QByteArray> &files,
                                bool replace, const QStringList &zipSwitches, const QString &keyFile)
{
    // A replacement gets a file name of its own, for example 3-again.zip beside 3.zip, so the
    // package of the first publication is not overwritten.
    const QString package = site->packages.filePath(version + (replace ? "-again.zip" : ".zip"));
    if (!TestFiles::write(package, TestFiles::zipOf(files, zipSwitches)))
        return false;
    Publication publication{site->folder.path(), version, package};
    publication.playerFiles = QStringList{"*.cfg"};
    publication.keyFile = keyFile;
    publication.replace = replace;
    Publisher publisher(publication);
    if (!publisher.publish()) {
        qWarning() << publisher.errorString();
        return false;
    }
    return true;
}

// Adds up what the server's log says it sent for version 3's package. A line "GET
// /update/3/update.zip 206 1000" adds 1000 to the sum, and one with status 200 sets whole, since
// the server then answered with the full file instead of a range. The log covers the server's
// whole life, so the sum includes earlier downloads of the same test.
qint64 TestRepair::packageBytesSent(StaticServer &server, bool *whole)
{
    qint64 bytes = 0;
    *whole = false;
    // Windows ends the server's log lines with a carriage return.
    const QRegularExpression line("^GET /update/3/update.zip (\\d+) (\\d+)\\r?$", QRegularExpression::MultilineOption);
    // The multiline option lets ^ and $ match at each line of the log, so every request for the
    // package is found and not just one at its start.
    for (auto match = line.globalMatch(server.requests()); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        bytes += found.captured(2).toLongLong();
        *whole = *whole || found.captured(1) == "200";
    }
    return bytes;
}

// Reads the list from the site, so the offsets are those of the real package. If the list cannot
// be read or one path is not in it, the result is empty, and the callers' comparison of sizes
// fails instead of a test running on fewer files than it names.
QVector<FileManifest::File> TestRepair::listed(const Site &site, const QStringList &paths)
{
    FileManifest manifest;
    if (!manifest.read(TestFiles::read(site.folder.filePath(UpdateSite::filesManifestPath("3")))))
        return {};
    QVector<FileManifest::File> files;
    for (const FileManifest::File &file : std::as_const(manifest.files)) {
        if (paths.contains(file.path))
            files.append(file);
    }
    return files.size() == paths.size() ? files : QVector<FileManifest::File>();
}

void TestRepair::listParseIsBounded_data()
{
    QTest::addColumn<bool>("patch"); // read as a patch's manifest, not as a list of files
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("refusal"); // empty: read as a list
    const QByteArray filesHead = "{\"format\": 1, \"version\": \"3\", \"packageSha256\": \"" + QByteArray(64, 'a')
                                 + "\", \"packageSize\": 100, \"files\": [";
    // The entry is otherwise valid: its range is 40 bytes ahead of the data plus 1 byte of data,
    // 41 in all, inside the package size of 100 given above. Only the odd name can therefore make
    // the reader refuse it.
    const QByteArray entry = "{\"path\": \"a[[[[{,,,.txt\", \"size\": 1, \"sha256\": \"" + QByteArray(64, 'b')
                             + "\", \"offset\": 0, \"dataOffset\": 40, \"compressedSize\": 1, \"method\": 0}";
    const QString tooMany = QStringLiteral("more than %1 JSON values").arg(JsonRoot::maximumValues);
    const QString tooDeep = QStringLiteral("nested deeper than the %1 levels").arg(JsonRoot::maximumDepth);

    // Brackets and commas in a string are text.
    QTest::newRow("brackets in a name") << false << filesHead + entry + "]}" << QString();
    // Just under the bytes a list may have, in elements of two bytes each.
    const qint64 tinyElements = (FileManifest::maxBytes - filesHead.size() - 16) / 2;
    // The 16 taken off above are the 13 characters that open "extra" and the 3 of the closing
    // "0]}". With two bytes per element the text ends at maxBytes or one byte below, so the limit
    // on bytes does not refuse it and the limit on values has to.
    QTest::newRow("tiny elements just under 64 MiB")
        << false << filesHead + "], \"extra\": [" + QByteArray("0,").repeated(int(tinyElements)) + "0]}" << tooMany;
    // The levels are the outer object, the files array, the entry, the object in place of its path
    // and the array in that, five in all.
    QTest::newRow("nested deeper than the format") << false << filesHead + "{\"path\": {\"a\": [1]}}]}" << tooDeep;
    // The removed array alone holds maximumValues + 1 elements, so the limit is passed however the
    // other values are counted. The row shows that a patch's manifest goes through the same bound
    // as a list.
    QTest::newRow("patch of tiny elements") << true
                                            << "{\"format\": 1, \"from\": \"2\", \"to\": \"3\", \"removed\": ["
                                                   + QByteArray("0,").repeated(int(JsonRoot::maximumValues)) + "0]}"
                                            << tooMany;
}

// Compares the process's peak memory before and after a single read. The JSON is already built
// when the baseline is taken, so the growth belongs to the parser and not to the test data.
void TestRepair::listParseIsBounded()
{
    QFETCH(bool, patch);
    QFETCH(QByteArray, json);
    QFETCH(QString, refusal);

    // The peak is reset before the baseline is read; otherwise memory used while the row was
    // prepared could hide what the read takes.
    restartPeakMemory();
    const qint64 before = peakMemoryKib();
    QString error;
    bool read = false;
    if (patch) {
        PatchManifest manifest;
        read = manifest.read(json);
        error = manifest.errorString();
    } else {
        FileManifest manifest;
        read = manifest.read(json);
        error = manifest.errorString();
    }
    const qint64 growthMib = (peakMemoryKib() - before) / 1024;
#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)
    // A baseline of 0 would mean that the peak could not be measured, and the limit below would
    // then prove nothing.
    QVERIFY(before > 0);
    // Refused from a scan of the bytes: parsing them first took over a gigabyte.
    QVERIFY2(growthMib < 32, qPrintable(QStringLiteral("reading grew by %1 MiB").arg(growthMib)));
#endif
    QCOMPARE(read, refusal.isEmpty());
    QVERIFY2(error.contains(refusal), qPrintable(error));
}

// The rows sit on both sides of the limit: with ten damaged files all are named and no closing
// line follows, with eleven the closing line appears and counts one.
void TestRepair::damagedFilesNamedUpToTen_data()
{
    QTest::addColumn<int>("deleted");
    QTest::addColumn<int>("more"); // the files counted but not named

    QTest::newRow("ten, all named") << 10 << 0;
    QTest::newRow("eleven, one more") << 11 << 1;
    QTest::newRow("fourteen, four more") << 14 << 4;
}

void TestRepair::damagedFilesNamedUpToTen()
{
    QFETCH(int, deleted);
    QFETCH(int, more);
    Site site;
    // Set up by hand because publish() packs its own fixed files, and this test needs fourteen
    // small ones of the same kind.
    site.server = std::make_unique<StaticServer>(site.folder.path(), StaticServer::Ranges::Served);
    QVERIFY(site.folder.isValid() && site.server->start());
    QMap<QString, QByteArray> files{{"settings.ini", TestWindow::settingsIni("Demo", "3", site.server->baseUrl())},
                                    {"config.cfg", "volume=5\n"}};
    QStringList deletedPaths;
    // All fourteen files are published and installed in each row; only the first ones, as many as
    // the row says, are noted for deletion. The two-digit numbers give part00 to part13, so names
    // sort as the numbers do.
    for (int i = 0; i < 14; ++i) {
        const QString path = QStringLiteral("data/part%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        files.insert(path, "part " + QByteArray::number(i));
        if (i < deleted)
            deletedPaths << path;
    }
    QVERIFY(publishVersion(&site, "3", files, false));

    TestWindow test(files.value("settings.ini"));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), files));
    QVERIFY(test.writeFile("config.cfg", playerConfig));
    for (const QString &path : std::as_const(deletedPaths))
        QVERIFY(QFile::remove(test.path(path)));

    QVERIFY(test.searchUntilOffered());
    const QStringList lines = test.logLines();
    QVERIFY2(lines.constFirst().startsWith(ExpectedText::filesDamaged(deleted)), qPrintable(lines.join('\n')));
    // With 14 deleted and 4 more, 10 are named, and the log has 12 lines: the heading, the 10
    // names and the closing count. With 10 deleted it has 11.
    const int shown = deleted - more;
    QCOMPARE(lines.size(), 1 + shown + (more > 0 ? 1 : 0));
    // A set, so that a file named twice counts once and the comparison of sizes below fails. Which
    // ten of the damaged files are named is left open.
    QSet<QString> named;
    for (const QString &line : lines.mid(1, shown)) {
        QVERIFY2(std::any_of(deletedPaths.cbegin(), deletedPaths.cend(),
                             [&line](const QString &path) { return line == ExpectedText::damagedFile(path); }),
                 qPrintable(line));
        named.insert(line);
    }
    QCOMPARE(named.size(), shown);
    if (more > 0)
        QCOMPARE(lines.constLast(), ExpectedText::moreDamagedFiles(more));
}

// Each row damages an installed copy in its own way and says what the check must then report. The
// damage runs after the window is built and the release is in place, so it is done under an open
// updater.
void TestRepair::repairsDamage_data()
{
    QTest::addColumn<WindowStep>("damage");
    QTest::addColumn<QStringList>("damagedPaths"); // as the check names them, in the list's order
    QTest::addColumn<bool>("small");               // a repair of small files moves under 1 % of the package

    QTest::newRow("deleted") << WindowStep([](TestWindow &test) { return QFile::remove(test.path("readme.txt")); })
                             << QStringList{"readme.txt"} << true;
    // Cut from 160000 bytes to 1000, so the size alone differs from the list.
    QTest::newRow("cut short") << WindowStep(
        [](TestWindow &test) { return QFile::resize(test.path("data/maps/level1.txt"), 1000); })
                               << QStringList{"data/maps/level1.txt"} << true;
    // Never checked before, so read in full: the same size and time do not hide it.
    QTest::newRow("same size and time") << WindowStep([](TestWindow &test) {
        // "version X\n" has the 10 bytes of "version 3\n", and the helper puts the old time back,
        // so only the digest tells the two apart.
        return rewriteKeepingTime(test.path("readme.txt"), "version X\n");
    }) << QStringList{"readme.txt"} << true;
    // The rewritten settings.ini names an address where the site is not served, yet the row
    // expects the Search of the open window to reach the site, and the repair to put the release's
    // settings.ini back.
    QTest::newRow("cyrillic name and settings.ini") << WindowStep([](TestWindow &test) {
        return QFile::remove(test.path(QString::fromUtf8("текстуры/трава.dds")))
               && test.writeFile("settings.ini", TestWindow::settingsIni("Demo", "3", "http://127.0.0.1:1"));
    }) << QStringList{"settings.ini", QString::fromUtf8("текстуры/трава.dds")}
                                                    << true;
    // Fetches about 6 of the package's 8 MiB. sounds.bnk is intact and stays out, which keeps the
    // ranges cheaper than the package; the 1 % limit cannot hold here, hence false.
    QTest::newRow("big file and a whole folder") << WindowStep([](TestWindow &test) {
        return test.writeFile("data/big.pak", "half a pak") && QDir(test.path("data/maps")).removeRecursively();
    }) << QStringList{"data/big.pak", "data/maps/level1.txt"}
                                                 << false;
}

// The whole way through the window: Search names the damage, Download fetches it, Install switches
// it in and a second Search finds nothing. After each step the log is compared with the expected
// lines, so an extra or missing message fails the test too.
void TestRepair::repairsDamage()
{
    QFETCH(WindowStep, damage);
    QFETCH(QStringList, damagedPaths);
    QFETCH(bool, small);
    const int damaged = damagedPaths.size();
    Site site;
    QVERIFY(publish(&site, StaticServer::Ranges::Served));

    TestWindow test(site.files.value("settings.ini"));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), site.files));
    // The player's own settings and save stay as they are.
    QVERIFY(test.writeFile("config.cfg", playerConfig));
    QVERIFY(test.writeFile("saves/game1.sav", "the player's save"));
    QVERIFY(damage(test));

    QVERIFY(test.searchUntilOffered());
    QVERIFY2(test.logLines().constFirst().startsWith(ExpectedText::filesDamaged(damaged)),
             qPrintable(test.logLines().join('\n')));
    // Named, so the player can tell which they are; the player's own config.cfg, changed, is not among them.
    QStringList named;
    for (const QString &path : std::as_const(damagedPaths))
        named << ExpectedText::damagedFile(path);
    // Everything after the heading has to equal the expected names, in the list's order, so a
    // changed file of the player's that got named would show up here.
    QCOMPARE(test.logLines().mid(1), named);

    test.button("btnDownload")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnInstall")->isEnabled(); }, 20000, "the repair downloaded"));
    // The files wait in their own folder: the log must not name a package that was never fetched.
    QCOMPARE(test.logLines().mid(test.logLines().size() - 2), ExpectedText::repairCompletionLines(damaged));
    // Only the damaged files' ranges came, each as a range.
    bool whole = false;
    const qint64 sent = packageBytesSent(*site.server, &whole);
    QVERIFY(!whole);
    const qint64 packageSize = QFileInfo(site.folder.filePath(UpdateSite::packagePath("3"))).size();
    // The package is a little over 8 MiB, so 1 % is roughly 84 KB, far more than the small files
    // need compressed and far less than big.pak. The lower bound catches a log in which no package
    // request was recognised.
    QVERIFY2(sent > 0 && sent < (small ? packageSize / 100 : packageSize), qPrintable(site.server->requests()));

    test.button("btnInstall")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnSearch")->isEnabled(); }, 20000, "the repair installed"));
    QCOMPARE(test.logLines(), QStringList{ExpectedText::repaired(damaged)});

    // The tree must end up as the release with the player's two files untouched. The updater's own
    // check cache and record are passed as names to leave out, because their content is not part
    // of the release.
    QMap<QString, QByteArray> expected = site.files;
    expected.insert("config.cfg", playerConfig);
    expected.insert("saves/game1.sav", "the player's save");
    // The check also recorded what the release brought of the player's files, for the next update's install.
    QVERIFY(test.settlesTo(TestFiles::snapshotOf(expected), {UpdateFiles::checkCache, UpdateFiles::playerFilesRecord}));

    // A fresh check after the switch shows that the files put back match the list and that no
    // result from before the repair is still believed.
    test.button("btnSearch")->click();
    QVERIFY(test.waitUntil([&] { return test.logLines() == QStringList{ExpectedText::noUpdates}; }, 10000,
                           "a clean check"));
    QVERIFY(!test.button("btnDownload")->isEnabled());
}

void TestRepair::intactOrUnlistedSaysNoUpdates_data()
{
    QTest::addColumn<bool>("withoutList");
    QTest::addColumn<WindowStep>("change");

    const WindowStep none([](TestWindow &) { return true; });
    QTest::newRow("intact") << false << none;
    QTest::newRow("player file changed") << false << WindowStep([](TestWindow &test) {
        return test.writeFile("config.cfg", playerConfig);
    });
    // A site from before the lists: nothing to check against, and nothing said of it.
    QTest::newRow("no list, damaged") << true << WindowStep([](TestWindow &test) {
        return QFile::remove(test.path("readme.txt"));
    });
}

// Covers the cases in which an up-to-date player must read one line and nothing else, whether or
// not the site has a list of files.
void TestRepair::intactOrUnlistedSaysNoUpdates()
{
    QFETCH(bool, withoutList);
    QFETCH(WindowStep, change);
    Site site;
    QVERIFY(publish(&site, StaticServer::Ranges::Served));
    if (withoutList) {
        // Both traces of the list go: the descriptor no longer names it and the file is gone. With
        // only the file deleted, the descriptor would still send the updater to ask for it.
        const QString descriptor = site.folder.filePath(UpdateSite::descriptorPath("3"));
        UpdateSite::Descriptor own = UpdateSite::Descriptor::read(descriptor);
        own.files.clear();
        QVERIFY(TestFiles::write(descriptor, own.toIni()));
        QVERIFY(QFile::remove(site.folder.filePath(UpdateSite::filesManifestPath("3"))));
    }

    TestWindow test(site.files.value("settings.ini"));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), site.files));
    QVERIFY(change(test));
    // Searches twice, since the second check may start from what the first one recorded and must
    // come to the same answer.
    for (int search = 0; search < 2; ++search) {
        test.button("btnSearch")->click();
        QVERIFY(test.waitUntil([&] { return test.logLines() == QStringList{ExpectedText::noUpdates}; }, 10000,
                               "no updates"));
        // The check of the files could add a line after the all-clear, so the log is compared
        // again after a quiet spell.
        QTest::qWait(TestWindow::quietMs);
        QCOMPARE(test.logLines(), QStringList{ExpectedText::noUpdates});
        QVERIFY(!test.button("btnDownload")->isEnabled());
    }
    // The list must have been asked for when the descriptor names it, which shows that the files
    // really were checked, and not asked for when it does not.
    QCOMPARE(site.server->requests().contains("files.json"), !withoutList);
}

// The rows give three reasons to fall back to the full package. Only the first one sends a range
// request and is turned down, so only there does the log explain the change; in the other two the
// updater decides before it asks.
void TestRepair::fullPackageWhenRangesCannotServe_data()
{
    QTest::addColumn<bool>("servesRanges");
    QTest::addColumn<QStringList>("zipSwitches");
    QTest::addColumn<bool>("rangesTried");
    QTest::addColumn<WindowStep>("damage");

    // Large enough to be compressed: 7za stores a tiny file whatever the method asked.
    const WindowStep mapDeleted([](TestWindow &test) { return QFile::remove(test.path("data/maps/level1.txt")); });
    QTest::newRow("server ignores ranges") << false << QStringList() << true << mapDeleted;
    // Ranges are fetched only for entries packed in a method the updater can unpack by itself;
    // worthRanges_data holds the same rule for a single entry.
    QTest::newRow("entry in another method") << true << QStringList{"-mm=BZip2"} << false << mapDeleted;
    // Nearly all of the package, in one range: with the request it costs more than the package.
    QTest::newRow("ranges cost more") << true << QStringList() << false << WindowStep([](TestWindow &test) {
        // Takes big.pak, level1.txt and sounds.bnk, which leaves only a few kilobytes of the
        // package that would not have to be fetched.
        return QDir(test.path("data")).removeRecursively();
    });
}

void TestRepair::fullPackageWhenRangesCannotServe()
{
    QFETCH(bool, servesRanges);
    QFETCH(QStringList, zipSwitches);
    QFETCH(bool, rangesTried);
    QFETCH(WindowStep, damage);
    Site site;
    QVERIFY(publish(&site, servesRanges ? StaticServer::Ranges::Served : StaticServer::Ranges::Ignored, zipSwitches));

    TestWindow test(site.files.value("settings.ini"));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), site.files));
    QVERIFY(test.writeFile("config.cfg", playerConfig));
    QVERIFY(damage(test));

    QVERIFY(test.searchUntilOffered());
    test.button("btnDownload")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnInstall")->isEnabled(); }, 20000, "the package downloaded"));
    // Why the whole package came instead stays in view above its download.
    QCOMPARE(test.logLines().contains(ExpectedText::rangesRefused), rangesTried);
    bool whole = false;
    packageBytesSent(*site.server, &whole);
    // The sum of bytes is of no use here, so only the flag is looked at: some answer must have
    // been the whole package.
    QVERIFY2(whole, qPrintable(site.server->requests() + test.logHistory().join('\n')));

    test.button("btnInstall")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnSearch")->isEnabled(); }, 20000, "the install"));
    // This is 7-Zip's own closing message, so the files came in by unpacking the package and not
    // by the switch of repaired files.
    QVERIFY2(test.log()->toPlainText().contains("Everything is Ok"), qPrintable(test.log()->toPlainText()));
    QCOMPARE(test.readFile("data/maps/level1.txt"), site.files.value("data/maps/level1.txt"));
    QCOMPARE(test.readFile("data/big.pak"), site.files.value("data/big.pak"));
    // Unpacking the whole package must still pass over the player's changed file, though the
    // package holds a config.cfg of its own.
    QCOMPARE(test.readFile("config.cfg"), playerConfig);
    test.button("btnSearch")->click();
    QVERIFY(test.waitUntil([&] { return test.logLines() == QStringList{ExpectedText::noUpdates}; }, 10000,
                           "a clean check"));
}

void TestRepair::settingsIniIsTheReleases()
{
    Site site;
    QVERIFY(publish(&site, StaticServer::Ranges::Ignored));
    // A list from a publisher that let a glob take settings.ini as the player's.
    const QString list = site.folder.filePath(UpdateSite::filesManifestPath("3"));
    // The edit depends on the exact spacing the publisher writes. The comparison after it fails if
    // the text was not found, so the test cannot go on with an unmarked list.
    const QByteArray marked = TestFiles::read(list).replace("\"path\": \"settings.ini\",",
                                                            "\"path\": \"settings.ini\", \"player\": true,");
    QVERIFY(marked != TestFiles::read(list));
    QVERIFY(TestFiles::write(list, marked));
    // The descriptor states the list's size and digest, so both are set to those of the edited
    // list. Otherwise the updater would refuse the list, as the unsigned row of unusableList
    // shows, and would check nothing.
    const QString descriptorFile = site.folder.filePath(UpdateSite::descriptorPath("3"));
    UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(descriptorFile);
    descriptor.filesSize = marked.size();
    descriptor.filesSha256 = QCryptographicHash::hash(marked, QCryptographicHash::Sha256).toHex();
    QVERIFY(TestFiles::write(descriptorFile, descriptor.toIni()));

    TestWindow test(site.files.value("settings.ini"));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), site.files));
    // One added line makes settings.ini differ from the release. Together with the deleted readme
    // that gives the two damaged files expected below; had the mark been believed, there would be
    // one.
    QVERIFY(test.writeFile("settings.ini", site.files.value("settings.ini") + "Timeout=30\n"));
    QVERIFY(QFile::remove(test.path("readme.txt")));

    // Judged as the release's file, and put back from the full package, which the server sends whole.
    QVERIFY(test.searchUntilOffered());
    QVERIFY2(test.logLines().constFirst().startsWith(ExpectedText::filesDamaged(2)),
             qPrintable(test.logLines().join('\n')));
    test.button("btnDownload")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnInstall")->isEnabled(); }, 20000, "the package downloaded"));
    test.button("btnInstall")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnSearch")->isEnabled(); }, 20000, "the install"));
    // The player's added line is gone: the file is the release's again, byte for byte.
    QCOMPARE(test.readFile("settings.ini"), site.files.value("settings.ini"));
    QCOMPARE(test.readFile("readme.txt"), site.files.value("readme.txt"));
    test.button("btnSearch")->click();
    QVERIFY(test.waitUntil([&] { return test.logLines() == QStringList{ExpectedText::noUpdates}; }, 10000,
                           "a clean check"));
}

void TestRepair::unusableList_data()
{
    QTest::addColumn<bool>("signedSite");
    QTest::addColumn<QStringList>("expected");

    // Unsigned, a list that is not what its descriptor states is only said; signed, the descriptor that
    // states it is not the author's and is refused whole.
    QTest::newRow("unsigned") << false
                              << QStringList{
                                     ExpectedText::noUpdates,
                                     ExpectedText::filesListRefused("not the size or SHA-256 its descriptor states")};
    // The Russian line says that the signature of the update's description does not match the
    // mod's key and that the description was rejected.
    QTest::newRow("signed") << true
                            << QStringList{QString::fromUtf8("Ошибка: подпись описания обновления не совпадает с "
                                                             "ключом мода, оно отклонено.")};
}

void TestRepair::unusableList()
{
    QFETCH(bool, signedSite);
    QFETCH(QStringList, expected);
    Site site;
    // The key file lives in a folder of its own, so it is neither in the package nor in the served
    // site.
    QTemporaryDir keys;
    QVERIFY(keys.isValid());
    QVERIFY(publish(&site, StaticServer::Ranges::Served, {}, signedSite ? keys.filePath("author.key") : QString()));
    // Someone on the way serves another list, and on a signed site gives its digest too.
    const QString list = site.folder.filePath(UpdateSite::filesManifestPath("3"));
    // Turns the player's files into the release's, the kind of change that would make a repair
    // overwrite them if the list were believed.
    const QByteArray forged = TestFiles::read(list).replace("\"player\": true", "\"player\": false");
    QVERIFY(TestFiles::write(list, forged));
    // On the unsigned site the descriptor is left alone, so the list no longer matches it. On the
    // signed site the descriptor is made to match the forged list, but nothing here signs it again
    // with the author's key, so it is the signature that fails.
    if (signedSite) {
        const QString descriptorFile = site.folder.filePath(UpdateSite::descriptorPath("3"));
        UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(descriptorFile);
        descriptor.filesSize = forged.size();
        descriptor.filesSha256 = QCryptographicHash::hash(forged, QCryptographicHash::Sha256).toHex();
        QVERIFY(TestFiles::write(descriptorFile, descriptor.toIni()));
    }

    TestWindow test(site.files.value("settings.ini"));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), site.files));
    // Real damage that a good list would have reported. The Download button staying off at the end
    // shows that no part of the refused list was used.
    QVERIFY(QFile::remove(test.path("readme.txt")));
    test.button("btnSearch")->click();
    // Waits for the button and the line together, as either alone could be seen before the Search
    // is over.
    QVERIFY(test.waitUntil(
        [&] { return test.button("btnSearch")->isEnabled() && test.logLines().endsWith(expected.last()); }, 10000,
        "the list refused"));
    // Only the end of the log is compared, as many lines as the row gives, so lines written
    // earlier do not matter.
    QCOMPARE(test.logLines().mid(test.logLines().size() - expected.size()), expected);
    QVERIFY(!test.button("btnDownload")->isEnabled());
}

void TestRepair::refusesMalformedLists_data()
{
    // The pattern is a regular expression and replaces every match in the published list. The
    // quotes in it keep a match to a whole path or key; "sha256" with its opening quote, for
    // instance, hits the entries' digests and leaves packageSha256 alone.
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("replacement");

    // The updater writes under these paths and asks for these ranges.
    QTest::newRow("path climbing out") << "\"readme.txt\""
                                       << "\"../readme.txt\"";
    QTest::newRow("absolute path") << "\"readme.txt\""
                                   << "\"/etc/readme.txt\"";
    QTest::newRow("updater's own name") << "\"readme.txt\""
                                        << "\"update.repair/readme.txt\"";
    QTest::newRow("a path twice") << "\"readme.txt\""
                                  << "\"config.cfg\"";
    // 100 bytes is less than nearly every entry's range reaches to, big.pak's by some 6 MiB.
    QTest::newRow("ranges past the package") << "\"packageSize\": \\d+"
                                             << "\"packageSize\": 100";
    QTest::newRow("not a digest") << "\"sha256\": \""
                                  << "\"sha256\": \"x";
}

// The untouched list must be read first and the pattern must occur in it, so the refusal that
// follows can come only from the replacement.
void TestRepair::refusesMalformedLists()
{
    QFETCH(QString, pattern);
    QFETCH(QString, replacement);
    Site site;
    QVERIFY(publish(&site, StaticServer::Ranges::Served));
    const QString json = QString::fromUtf8(TestFiles::read(site.folder.filePath(UpdateSite::filesManifestPath("3"))));
    FileManifest manifest;
    QVERIFY2(manifest.read(json.toUtf8()), qPrintable(manifest.errorString()));
    const QRegularExpression expression(pattern);
    QVERIFY(json.contains(expression));
    FileManifest refused;
    QVERIFY(!refused.read(QString(json).replace(expression, replacement).toUtf8()));
    // A refused list leaves no entries behind, so a caller that overlooks the result has no path
    // or range to act on.
    QVERIFY(refused.files.isEmpty());
}

// Runs one InstalledFilesCheck three times over the same folder. The results it keeps from one run
// to the next are the subject, so the object must not be made anew between runs.
void TestRepair::checkReadsOnlyChangedFiles()
{
    QTemporaryDir mod;
    QVERIFY(mod.isValid());
    const QMap<QString, QByteArray> files{{"a.txt", "alpha"}, {"b.txt", "bravo"}};
    QVERIFY(TestFiles::writeTree(mod.path(), files));
    FileManifest manifest;
    manifest.version = "1";
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        // Only the path, size and digest are filled in; offsets in a package play no part in
        // checking installed files.
        FileManifest::File listed;
        listed.path = file.key();
        listed.size = file->size();
        listed.sha256 = QCryptographicHash::hash(file.value(), QCryptographicHash::Sha256).toHex();
        manifest.files.append(listed);
    }
    InstalledFilesCheck check(mod.path());
    QSignalSpy finished(&check, &InstalledFilesCheck::finished);
    // Runs one check and returns the damaged paths. QSignalSpy::wait counts only a signal that
    // comes after it is called, so this relies on the check answering from the event loop and not
    // inside start(). A time-out returns a made-up path, because an empty list would pass for an
    // intact folder.
    const auto damagedPaths = [&] {
        check.start(manifest);
        QStringList paths;
        if (!finished.wait(5000))
            return QStringList{"no answer"};
        for (const FileManifest::File &file : check.damagedFiles())
            paths.append(file.path);
        return paths;
    };
    QCOMPARE(damagedPaths(), QStringList());
    // A change that keeps the size and time is taken on trust: the file is not read again...
    QVERIFY(rewriteKeepingTime(QDir(mod.path()).filePath("a.txt"), "ALPHA"));
    QCOMPARE(damagedPaths(), QStringList());
    // ...while another time or size is read.
    QVERIFY(TestFiles::write(QDir(mod.path()).filePath("b.txt"), "BRAVO"));
    QFile b(QDir(mod.path()).filePath("b.txt"));
    QVERIFY(b.open(QIODevice::ReadWrite));
    // "BRAVO" has the size of "bravo", so only the time can give the change away. It is set a
    // minute ahead because two writes in quick succession may carry the same time on a coarse file
    // system.
    QVERIFY(b.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    // a.txt still holds "ALPHA" and is still not named, so reading b.txt again did not make the
    // check read its neighbour.
    QCOMPARE(damagedPaths(), QStringList{"b.txt"});
}

void TestRepair::refusesForeignRange()
{
    // A server that answers with other bytes than the entry's: nothing is kept, and the failure is said.
    Site site;
    QVERIFY(publish(&site, StaticServer::Ranges::Served));
    FileManifest manifest;
    QVERIFY(manifest.read(TestFiles::read(site.folder.filePath(UpdateSite::filesManifestPath("3")))));
    // Moving both offsets by one keeps the range's length but makes it start one byte late. The
    // server answers properly, and only what the bytes say can show that they are not this entry.
    FileManifest::File shifted = manifest.files.constFirst();
    shifted.offset += 1;
    shifted.dataOffset += 1;
    QTemporaryDir mod;
    QVERIFY(mod.isValid());
    QNetworkAccessManager manager;
    RepairDownload download(&manager, mod.path());
    QList<DownloadStep> decided;
    connect(&download, &RepairDownload::decided, &download, [&](const DownloadStep &step) { decided << step; });
    download.start(UpdateSite::packageUrl(site.server->baseUrl(), "3"), manifest.packageSize, {shifted});
    // The first step to arrive is examined, so a download that tried again before giving up would
    // fail the comparison of kinds below.
    QTRY_COMPARE_WITH_TIMEOUT(decided.size(), 1, 10000);
    const DownloadStep step = decided.constFirst();
    QCOMPARE(step.kind, DownloadStep::Kind::Failed);
    QCOMPARE(step.failure, DownloadStep::Failure::Checksum);
    QVERIFY(!QFileInfo::exists(QDir(RepairDownload::filesFolder(mod.path())).filePath(shifted.path)));
}

void TestRepair::keepsFilesFetchedBefore()
{
    // A Download cut short after some files: the next one asks only for the rest.
    Site site;
    QVERIFY(publish(&site, StaticServer::Ranges::Served));
    FileManifest manifest;
    QVERIFY(manifest.read(TestFiles::read(site.folder.filePath(UpdateSite::filesManifestPath("3")))));
    QTemporaryDir mod;
    QVERIFY(mod.isValid());
    QVector<FileManifest::File> wanted;
    for (const FileManifest::File &file : std::as_const(manifest.files)) {
        if (file.path == "readme.txt" || file.path == "data/maps/level1.txt")
            wanted.append(file);
    }
    QCOMPARE(wanted.size(), 2);
    // Plays the earlier Download: the readme lies where fetched files wait, with the bytes the
    // list expects.
    QVERIFY(TestFiles::write(QDir(RepairDownload::filesFolder(mod.path())).filePath("readme.txt"),
                             site.files.value("readme.txt")));
    QNetworkAccessManager manager;
    RepairDownload download(&manager, mod.path());
    QList<DownloadStep> decided;
    connect(&download, &RepairDownload::decided, &download, [&](const DownloadStep &step) { decided << step; });
    download.start(UpdateSite::packageUrl(site.server->baseUrl(), "3"), manifest.packageSize, wanted);
    QTRY_COMPARE_WITH_TIMEOUT(decided.size(), 1, 10000);
    QCOMPARE(decided.constFirst().kind, DownloadStep::Kind::Completed);
    QVERIFY(RepairDownload::holds(mod.path(), wanted));
    bool whole = false;
    // The list is in the package's order, in which level1.txt comes before readme.txt, so at(0) is
    // level1.txt. The sum being exactly its range shows that nothing was asked for the readme.
    QCOMPARE(packageBytesSent(*site.server, &whole), wanted.at(0).rangeLength());
}

namespace {

// count deflated entries of rangeLength bytes each, the first at offset, one every step bytes.
QVector<FileManifest::File> entries(int count, qint64 offset, qint64 rangeLength, qint64 step,
                                    int method = ZipDirectory::deflated)
{
    QVector<FileManifest::File> files;
    for (int i = 0; i < count; ++i) {
        FileManifest::File file;
        file.path = QStringLiteral("file%1").arg(i);
        file.offset = offset + i * step;
        // Each made-up entry has 40 bytes ahead of its data and the rest of its range as
        // compressed data. entries(3, 0, 1000, 61440) gives offsets 0, 61440 and 122880 with 960
        // bytes of data each. A rangeLength under 40 would make compressedSize negative.
        file.dataOffset = file.offset + 40;
        file.compressedSize = rangeLength - 40;
        file.method = method;
        files.append(file);
    }
    return files;
}

const qint64 MiB = 1024 * 1024;

} // namespace

// Each row states how many bytes the joined ranges fetch and whether fetching them beats taking
// the whole package.
void TestRepair::worthRanges_data()
{
    QTest::addColumn<QVector<FileManifest::File>>("files");
    QTest::addColumn<qint64>("packageSize");
    // A row's value must have exactly the type of its column, which is why the rows wrap plain
    // numbers in qint64().
    QTest::addColumn<qint64>("bytes"); // what the ranges fetch
    QTest::addColumn<bool>("worth");

    QTest::newRow("one small file") << entries(1, 5000, 1000, 0) << 10 * MiB << qint64(1000) << true;
    // 300 requests alone would be too many; 1 KiB gaps cost less than a request.
    QTest::newRow("300 neighbours") << entries(300, 0, 1024, 2048) << 10 * MiB << 299 * 2048 + qint64(1024) << true;
    // Entries out of order, one inside another's range: joined all the same.
    QVector<FileManifest::File> unordered = entries(3, 0, 1000, 60 * 1024);
    // After the swap the offsets run 122880, 61440, 0. Each gap is 61440 - 1000 = 60440 bytes and
    // is still bridged, so one range from 0 to 123880 is expected, the gaps included.
    std::swap(unordered[0], unordered[2]);
    QTest::newRow("neighbours out of order") << unordered << 10 * MiB << 120 * 1024 + qint64(1000) << true;
    // The step leaves a gap one byte wider than coalesceGap, so the two stay separate and only
    // their own 2000 bytes count.
    QTest::newRow("just past the gap") << entries(2, 0, 1000, 1000 + RepairDownload::coalesceGap + 1) << 10 * MiB
                                       << qint64(2000) << true;
    // The range spares only 100 KiB of the package, which is not enough to pay for a request.
    QTest::newRow("nearly the whole package") << entries(1, 0, 9 * MiB, 0) << 9 * MiB + 100 * 1024 << 9 * MiB << false;
    // The entries are 101400 bytes apart and stay separate. Their 20000 bytes are far below 6 MiB,
    // so it is the price put on 20 requests that decides against them.
    QTest::newRow("requests cost more than the package")
        << entries(20, 0, 1000, 100 * 1024) << 6 * MiB << qint64(20 * 1000) << false;
    // In this row and the next the package is 1 GiB, so price is no reason to refuse. The two
    // differ by one request, which puts maxRanges itself on the allowed side.
    QTest::newRow("too many requests") << entries(RepairDownload::maxRanges + 1, 0, 1000, 100 * 1024) << 1024 * MiB
                                       << qint64(RepairDownload::maxRanges + 1) * 1000 << false;
    QTest::newRow("as many requests as allowed") << entries(RepairDownload::maxRanges, 0, 1000, 100 * 1024)
                                                 << 1024 * MiB << qint64(RepairDownload::maxRanges) * 1000 << true;
    QTest::newRow("another method") << entries(1, 0, 1000, 0, 12) << 10 * MiB << qint64(1000) << false;
}

void TestRepair::worthRanges()
{
    QFETCH(QVector<FileManifest::File>, files);
    QFETCH(qint64, packageSize);
    QFETCH(qint64, bytes);
    QFETCH(bool, worth);
    // The bytes are compared in the refused rows too, since the sum does not depend on the
    // verdict.
    QCOMPARE(RepairDownload::bytesToFetch(files), bytes);
    QCOMPARE(RepairDownload::worthRanges(files, packageSize), worth);
}

void TestRepair::joinsNeighbours_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<int>("requests");

    // In the package: config.cfg, big.pak, level1.txt, sounds.bnk, readme.txt, settings.ini, трава.dds.
    QTest::newRow("neighbours") << QStringList{"readme.txt", "settings.ini", QString::fromUtf8("текстуры/трава.dds")}
                                << 1;
    // big.pak lies between the first two and sounds.bnk between the last two, gaps of about 6 and
    // 2 MiB, so each file needs a request of its own.
    QTest::newRow("apart") << QStringList{"config.cfg", "data/maps/level1.txt", "readme.txt"} << 3;
    // The readme and settings.ini lie side by side and share a request, config.cfg needs another.
    QTest::newRow("both") << QStringList{"config.cfg", "readme.txt", "settings.ini"} << 2;
}

// Uses RepairDownload on its own against the real server, then compares the files with the release
// and the server's log with what bytesToFetch predicts.
void TestRepair::joinsNeighbours()
{
    QFETCH(QStringList, paths);
    QFETCH(int, requests);
    Site site;
    QVERIFY(publish(&site, StaticServer::Ranges::Served));
    const QVector<FileManifest::File> wanted = listed(site, paths);
    QCOMPARE(wanted.size(), paths.size());
    QTemporaryDir mod;
    QVERIFY(mod.isValid());
    QNetworkAccessManager manager;
    RepairDownload download(&manager, mod.path());
    QList<DownloadStep> decided;
    connect(&download, &RepairDownload::decided, &download, [&](const DownloadStep &step) { decided << step; });
    QSignalSpy progress(&download, &RepairDownload::progress);
    download.start(UpdateSite::packageUrl(site.server->baseUrl(), "3"),
                   QFileInfo(site.folder.filePath(UpdateSite::packagePath("3"))).size(), wanted);
    QTRY_COMPARE_WITH_TIMEOUT(decided.size(), 1, 10000);
    QCOMPARE(decided.constFirst().kind, DownloadStep::Kind::Completed);
    for (const QString &path : paths)
        QCOMPARE(TestFiles::read(QDir(RepairDownload::filesFolder(mod.path())).filePath(path)), site.files.value(path));
    bool whole = false;
    // Equality in both directions: the bytes between joined entries are fetched and counted, and
    // nothing is fetched twice.
    QCOMPARE(packageBytesSent(*site.server, &whole), RepairDownload::bytesToFetch(wanted));
    QCOMPARE(site.server->requests().count("/update/3/update.zip"), requests);
    QVERIFY(!progress.isEmpty());
    // The last progress signal has to report the full amount out of the full amount, gaps
    // included, or a progress bar would stop short of its end.
    QCOMPARE(progress.last(),
             (QList<QVariant>{RepairDownload::bytesToFetch(wanted), RepairDownload::bytesToFetch(wanted)}));
    // Nothing but the checked files stays behind.
    QCOMPARE(QDir(QDir(mod.path()).filePath(UpdateFiles::repair)).entryList(QDir::Files), QStringList());
}

void TestRepair::fetchesRangesAtOnce()
{
    // Three ranges apart: none is answered until all three were asked for, and the first answer is
    // cut short, so that range is asked again for the rest.
    Site site;
    QVERIFY(publish(&site, StaticServer::Ranges::Served));
    const QStringList paths{"config.cfg", "data/maps/level1.txt", "readme.txt"};
    const QVector<FileManifest::File> wanted = listed(site, paths);
    QCOMPARE(wanted.size(), paths.size());
    const QByteArray package = TestFiles::read(site.folder.filePath(UpdateSite::packagePath("3")));
    HttpServer server;
    QVERIFY(server.listen());
    HttpServer::Response cut;
    cut.body = package;
    cut.servesRanges = true;
    // The answer waits until three requests have come in. A downloader that asked for one range
    // after another would get no first answer, and the test would time out.
    cut.heldUntilRequests = paths.size();
    cut.cutAfter = 20;
    HttpServer::Response held = cut;
    held.cutAfter = -1;
    HttpServer::Response served = held;
    // The repeated request comes alone, after the other three, so its answer is not held back.
    served.heldUntilRequests = 0;
    // The answers are queued for one path and handed out in order: the first request gets the cut
    // one, the next two the held ones, and the fourth, the repeat, the plain one.
    server.addResponse("/update/3/update.zip", cut);
    server.addResponse("/update/3/update.zip", held);
    server.addResponse("/update/3/update.zip", held);
    server.addResponse("/update/3/update.zip", served);

    QTemporaryDir mod;
    QVERIFY(mod.isValid());
    QNetworkAccessManager manager;
    RepairDownload download(&manager, mod.path());
    // Held answers must not run into the transfer time-out meanwhile.
    download.setTimeout(10000);
    QList<DownloadStep> decided;
    connect(&download, &RepairDownload::decided, &download, [&](const DownloadStep &step) { decided << step; });
    download.start(UpdateSite::packageUrl(server.baseUrl(), "3"), package.size(), wanted);
    // A Retrying step is not the end, so the wait goes on until the last step is of another kind.
    QTRY_VERIFY_WITH_TIMEOUT(!decided.isEmpty() && decided.last().kind != DownloadStep::Kind::Retrying, 20000);
    QCOMPARE(decided.size(), 2);
    QCOMPARE(decided.at(0).kind, DownloadStep::Kind::Retrying);
    QCOMPARE(decided.at(1).kind, DownloadStep::Kind::Completed);
    for (const QString &path : paths)
        QCOMPARE(TestFiles::read(QDir(RepairDownload::filesFolder(mod.path())).filePath(path)), site.files.value(path));
    // Four requests: three ranges and one repeat. The ranges that came whole are not asked for
    // again.
    QCOMPARE(server.requestedPaths().size(), paths.size() + 1);
    // The first answer's range again, from where its bytes stopped.
    const QByteArrayList asked = server.requestHeader(0, "Range").mid(6).split('-');
    QCOMPARE(asked.size(), 2);
    // If the first request was "bytes=0-71" and its answer broke off after 20 bytes, the repeat,
    // at index 3, must read "bytes=20-71": the bytes already here are kept and the end stays the
    // same.
    QCOMPARE(server.requestHeader(paths.size(), "Range"),
             "bytes=" + QByteArray::number(asked.at(0).toLongLong() + cut.cutAfter) + '-' + asked.at(1));
}

void TestRepair::switchesInOnlyTheCurrentListsFiles_data()
{
    QTest::addColumn<bool>("authorReplaces");
    QTest::addColumn<WindowStep>("tamper");  // else, done to the fetched files before Install
    QTest::addColumn<QString>("mismatched"); // the file Install then names

    // The author republishes version 3 with the readme's bytes changed and its size kept: the repair
    // fetched before is not the release any more, and a Search must not call it downloaded.
    QTest::newRow("release replaced after the download")
        << true << WindowStep([](TestWindow &) { return true; }) << QString();
    // Whatever changed the fetched files, the switch reads them again and takes nothing.
    QTest::newRow("fetched file changed before Install") << false << WindowStep([](TestWindow &test) {
        // "version Y\n" is as long as the release's readme, so a check of sizes alone would let it
        // through.
        return test.writeFile(UpdateFiles::repairedFiles + "/readme.txt", "version Y\n");
    }) << "readme.txt";
    QTest::newRow("stray file beside the fetched one") << false << WindowStep([](TestWindow &test) {
        return test.writeFile(UpdateFiles::repairedFiles + "/data/extra.txt", "not the release's");
    }) << "data/extra.txt";
}

// Both branches start from a finished download and end with the fetched files unusable; after that
// the same steps must fetch the readme again and install it.
void TestRepair::switchesInOnlyTheCurrentListsFiles()
{
    QFETCH(bool, authorReplaces);
    QFETCH(WindowStep, tamper);
    QFETCH(QString, mismatched);
    Site site;
    QVERIFY(publish(&site, StaticServer::Ranges::Served));
    TestWindow test(site.files.value("settings.ini"));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), site.files));
    QVERIFY(QFile::remove(test.path("readme.txt")));
    QVERIFY(test.searchUntilOffered());
    test.button("btnDownload")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnInstall")->isEnabled(); }, 20000, "the repair downloaded"));

    QMap<QString, QByteArray> current = site.files;
    const QByteArray changed = "version Z\n";
    // Guards the point of the test: with another size the stale file could be told apart without
    // its digest.
    QCOMPARE(changed.size(), current.value("readme.txt").size());
    if (authorReplaces) {
        current.insert("readme.txt", changed);
        QVERIFY(publishVersion(&site, "3", current, true));
        QVERIFY(test.searchUntilOffered());
        // The fetched readme has the old bytes, so the Search must offer the repair anew and leave
        // Install off.
        QVERIFY2(!test.logLines().contains(ExpectedText::packageAlreadyDownloaded),
                 qPrintable(test.logLines().join('\n')));
        QVERIFY(!test.button("btnInstall")->isEnabled());
    } else {
        QVERIFY(tamper(test));
        test.button("btnInstall")->click();
        QVERIFY(test.waitUntil([&] { return test.button("btnSearch")->isEnabled(); }, 20000, "the install's end"));
        // The log names the file at fault and nothing more, the deleted readme is still missing,
        // and the whole repair folder is gone, so no later Install can pick up the rest of it.
        QCOMPARE(test.logLines(), QStringList{ExpectedText::repairMismatch(mismatched)});
        QVERIFY(!test.exists("readme.txt"));
        QVERIFY(!test.exists(mismatched));
        QVERIFY(!test.exists(UpdateFiles::repair));
        QVERIFY(!test.button("btnInstall")->isEnabled());
    }

    // Download fetches the current list's bytes, and only those go in.
    QVERIFY(test.button("btnDownload")->isEnabled());
    test.button("btnDownload")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnInstall")->isEnabled(); }, 20000, "the repair fetched again"));
    test.button("btnInstall")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnSearch")->isEnabled(); }, 20000, "the repair installed"));
    QCOMPARE(test.logLines(), QStringList{ExpectedText::repaired(1)});
    QCOMPARE(test.readFile("readme.txt"), current.value("readme.txt"));
    QVERIFY(!test.exists("data/extra.txt"));
    test.button("btnSearch")->click();
    QVERIFY(test.waitUntil([&] { return test.logLines() == QStringList{ExpectedText::noUpdates}; }, 10000,
                           "a clean check"));
}

// Both readmes are 10 bytes long, and the damage in version 4 is in another file, so a leftover
// that slipped in would show only in the readme's text, which is compared at the end.
void TestRepair::leftoverRepairDoesNotOutliveItsVersion()
{
    // A repair of version 3 is downloaded and never installed; the player then updates to version 4 by hand.
    Site site;
    QVERIFY(publish(&site, StaticServer::Ranges::Served));
    TestWindow test(site.files.value("settings.ini"));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), site.files));
    QVERIFY(QFile::remove(test.path("readme.txt")));
    QVERIFY(test.searchUntilOffered());
    test.button("btnDownload")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnInstall")->isEnabled(); }, 20000, "the repair downloaded"));
    // The files are replaced while no updater is open, so the new window has only what is on disk
    // to judge the leftover by.
    test.closeWindow();

    QMap<QString, QByteArray> version4 = site.files;
    version4.insert("settings.ini", TestWindow::settingsIni("Demo", "4", site.server->baseUrl()));
    version4.insert("readme.txt", "version 4\n");
    QVERIFY(publishVersion(&site, "4", version4, false));
    QVERIFY(TestFiles::writeTree(test.path("."), version4));
    // Version 4's repair brings its damaged file alone; version 3's readme stays out.
    const QString damaged = QString::fromUtf8("текстуры/трава.dds");
    QVERIFY(QFile::remove(test.path(damaged)));
    test.reopenWindow();
    QVERIFY(test.searchUntilOffered());
    QVERIFY2(test.logLines().constFirst().startsWith(ExpectedText::filesDamaged(1)),
             qPrintable(test.logLines().join('\n')));
    test.button("btnDownload")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnInstall")->isEnabled(); }, 20000, "the repair downloaded"));
    test.button("btnInstall")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnSearch")->isEnabled(); }, 20000, "the repair installed"));
    QCOMPARE(test.logLines(), QStringList{ExpectedText::repaired(1)});
    QCOMPARE(test.readFile("readme.txt"), version4.value("readme.txt"));
    QCOMPARE(test.readFile(damaged), version4.value(damaged));
}

void TestRepair::repairOfDamagePartlyMended()
{
    // Two files fetched, then one of them mended by hand: the repair installs the other alone, rather
    // than being refused at the switch for the file no longer damaged.
    Site site;
    QVERIFY(publish(&site, StaticServer::Ranges::Served));
    TestWindow test(site.files.value("settings.ini"));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), site.files));
    const QString mended = QString::fromUtf8("текстуры/трава.dds");
    QVERIFY(QFile::remove(test.path("readme.txt")));
    QVERIFY(QFile::remove(test.path(mended)));
    QVERIFY(test.searchUntilOffered());
    test.button("btnDownload")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnInstall")->isEnabled(); }, 20000, "the repair downloaded"));
    QCOMPARE(test.logLines().constLast(), ExpectedText::repairCompletionLines(2).constLast());

    // Written with the release's own bytes, so the next Search counts one damaged file while two
    // are still waiting in the repair folder.
    QVERIFY(test.writeFile(mended, site.files.value(mended)));
    QVERIFY(test.searchUntilOffered());
    QVERIFY2(test.logLines().constFirst().startsWith(ExpectedText::filesDamaged(1))
                 && test.logLines().contains(ExpectedText::packageAlreadyDownloaded),
             qPrintable(test.logLines().join('\n')));
    // Pressed without another Download: the files fetched before cover what is still damaged. The
    // log then counts one repaired file, not the two fetched.
    test.button("btnInstall")->click();
    QVERIFY(test.waitUntil([&] { return test.button("btnSearch")->isEnabled(); }, 20000, "the repair installed"));
    QCOMPARE(test.logLines(), QStringList{ExpectedText::repaired(1)});
    QCOMPARE(test.readFile("readme.txt"), site.files.value("readme.txt"));
}

// Uses a scripted server because the test needs control over the pace of one answer. Three things
// overlap: the download runs, the player mends the file, and a Search ends with the all-clear.
void TestRepair::searchLeavesRunningRepairAlone()
{
    // The repair's range comes in two halves with a pause between them, long enough for a whole Search.
    HttpServer server;
    QVERIFY(server.listen());
    Site site;
    // Only the publication is wanted, so the site's own server is not created. The descriptor and
    // the list are then copied to the scripted server under the same paths.
    QVERIFY(publishAt(&site, server.baseUrl()));
    for (const QString &path : {UpdateSite::descriptorPath("3"), UpdateSite::filesManifestPath("3")})
        server.setBody("/" + path, TestFiles::read(site.folder.filePath(path)));
    FileManifest manifest;
    QVERIFY(manifest.read(TestFiles::read(site.folder.filePath(UpdateSite::filesManifestPath("3")))));
    const auto readme = std::find_if(manifest.files.cbegin(), manifest.files.cend(),
                                     [](const FileManifest::File &file) { return file.path == "readme.txt"; });
    QVERIFY(readme != manifest.files.cend());
    const QByteArray package = TestFiles::read(site.folder.filePath(UpdateSite::packagePath("3")));
    HttpServer::Response range;
    // The answer is fixed, a 206 with the readme's range and nothing else, so it suits a download
    // that asks for exactly that one file.
    range.status = 206;
    range.body = package.mid(readme->offset, readme->rangeLength());
    // The last position in Content-Range is inclusive, hence the - 1: a range of 80 bytes at
    // offset 1000 reads "bytes 1000-1079/" followed by the package's size.
    range.headers = "Content-Range: bytes " + QByteArray::number(readme->offset) + "-"
                    + QByteArray::number(readme->offset + readme->rangeLength() - 1) + "/"
                    + QByteArray::number(package.size()) + "\r\n";
    // Long enough for a Search to fit in, and well inside the 10 seconds the test later waits for
    // the download's end.
    range.pauseMs = 4000;
    server.setResponse("/" + UpdateSite::packagePath("3"), range);

    TestWindow test(site.files.value("settings.ini"));
    QVERIFY(test.isValid());
    QVERIFY(TestFiles::writeTree(test.path("."), site.files));
    QVERIFY(QFile::remove(test.path("readme.txt")));
    QVERIFY(test.searchUntilOffered());
    test.button("btnDownload")->click();
    // Mended meanwhile: a Search finds nothing to repair while the download still runs.
    QVERIFY(test.writeFile("readme.txt", site.files.value("readme.txt")));
    QVERIFY(test.button("btnSearch")->isEnabled());
    test.button("btnSearch")->click();
    QVERIFY(test.waitUntil([&] { return test.logLines() == QStringList{ExpectedText::noUpdates}; }, 10000,
                           "the all-clear"));
    // Confirms that the two really overlapped. If the download had already finished, the rest of
    // the test would say nothing about a Search during one.
    QVERIFY2(!test.logHistory().join('\n').contains(ExpectedText::downloadFinished),
             "the Search ended after the download");
    // Also ends on a line that begins with the Russian word for an error, so a failed download is
    // reported at once by the comparison below instead of running into the time-out.
    const auto ended = [&] {
        const QString last = test.logLines().constLast();
        return last.startsWith(ExpectedText::repairSavedLabel) || last.startsWith(QString::fromUtf8("Ошибка"));
    };
    QVERIFY(test.waitUntil(ended, 10000, "the repair download's end"));
    // The download ends as it began, counting the files it fetched.
    QVERIFY2(test.logLines().mid(test.logLines().size() - 2) == ExpectedText::repairCompletionLines(1),
             qPrintable(test.logHistory().join('\n')));
    // The file is mended and nothing is left to repair, so the finished download must not offer
    // itself for Install.
    QVERIFY(!test.button("btnInstall")->isEnabled());
    // Once nothing writes there, the next all-clear takes what it fetched away.
    test.button("btnSearch")->click();
    QVERIFY(test.waitUntil([&] { return test.logLines() == QStringList{ExpectedText::noUpdates}; }, 10000,
                           "a clean check"));
    QVERIFY(!test.exists(UpdateFiles::repair));
}

// The moc output is included below because TestRepair, a Q_OBJECT class, is declared in this
// source file and not in a header.
UPDATER_TEST_MAIN(TestRepair)
#include "tst_repair.moc"
