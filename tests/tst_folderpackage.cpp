/*
 * Runs updater-publish on made-up mod folders and checks the site it writes, the folders it
 * refuses and what it leaves in the temporary folder, then drives ZipWriter directly for sizes and
 * counts that are awkward to reach through the tool. initTestCase prepares the shared state: one
 * signing key, one set of mod files and a private temporary folder that the tool's processes
 * inherit. modFolder turns those files into a separate folder for each test that asks, so a test
 * can spoil its own copy. Packages are read back by 7za, and the large ones by ZipDirectory too,
 * so ZipWriter is not judged by its own word.
 */
#include "testmain.h"
#include "archiverprogram.h"
#include "archivelisting.h"
#include "folderpackage.h"
#include "packingfolder.h"
#include "publishtool.h"
#include "signingkey.h"
#include "testfiles.h"
#include "zipdirectory.h"
#include "zipwriter.h"

#include <QBuffer>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// A mod's files by path, with their content.
using Tree = QMap<QString, QByteArray>;

namespace {

// The archiver gets this long, so a hung one fails the test instead of blocking it.
const int processTimeoutMs = 60000;

// The text depends on nothing but version and key, so a test can call this again to get the exact
// bytes it expects to find in a package.
QByteArray settingsIni(const QString &version, const QByteArray &key)
{
    return "[%General]\nModName=Test mod\nVersion=" + version.toUtf8() + "\nURL=http://127.0.0.1:1\nPublicKey=" + key
           + "\n";
}

// Reads the zip through 7za instead of the project's own reader, so a mistake shared by ZipWriter
// and ZipDirectory would still show.
ArchiveListing listingOf(const QString &zip)
{
    return ArchiveListing::parse(TestFiles::archiverOutput(ArchiveListing::arguments(zip)));
}

// Whether 7za reads every entry's data and finds its CRC-32 right.
bool archiverTestsClean(const QString &zip)
{
    // "--" ends the switches, so the path after it is taken as a file name. The verdict rests on
    // 7za's closing words: if it printed nothing, the answer is false.
    return TestFiles::archiverOutput({QStringLiteral("t"), QStringLiteral("--"), zip}).contains("Everything is Ok");
}

// A descriptor's lines but those of the time it was published, which differs from run to run.
QByteArrayList withoutPublicationTime(const QByteArray &descriptor)
{
    // The other lines keep their order, so a descriptor with its lines moved about still compares
    // as different.
    QByteArrayList lines;
    for (const QByteArray &line : descriptor.split('\n')) {
        if (!line.startsWith("Published"))
            lines.append(line);
    }
    return lines;
}

// Every file of a site, by path, as a tree.
Tree siteFiles(const QString &site)
{
    Tree files;
    // Hidden files are listed too, so a stray dot file in a site changes the keys and fails the
    // comparison.
    QDirIterator it(site, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Paths are relative to the site, which lets two sites in different places be compared key
        // by key.
        files.insert(QDir(site).relativeFilePath(path), TestFiles::read(path));
    }
    return files;
}

// Zeros without end of a given length, never held in memory.
class Zeros : public QIODevice
{
public:
    // Opens itself, so it can be handed to ZipWriter::addFile as it is. The length given here is
    // what the device really delivers, which may differ from the size addFile is told.
    explicit Zeros(qint64 length)
        : length(length)
    {
        open(QIODevice::ReadOnly);
    }

protected:
    // Gives what is left up to length, then 0. With a length of 1024, a request for 4096 bytes at
    // the start gets 1024, and the next one, at position 1024, gets 0.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, length - pos());
        std::fill(data, data + count, '\0');
        return count;
    }
    // QIODevice declares this pure virtual, so it has to exist even though the device is opened
    // for reading only.
    qint64 writeData(const char *, qint64) override { return -1; }
    // readData finds the end from pos(), which QIODevice advances for random-access devices but
    // leaves at 0 for sequential ones. Were this true, the zeros would never run out.
    bool isSequential() const override { return false; }
    qint64 size() const override { return length; }

private:
    qint64 length;
};

} // namespace

class TestFolderPackage : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the tests, and skips them if it fails. The tests rely on the
    // key, the files and the temporary folder it sets up.
    void initTestCase();
    void sameFolderGivesSameSite();
    void deletedFileIsNotShipped();
    // Qt Test pairs the two by name: the slot ending in _data fills the table, and the slot
    // without the ending runs once for each row.
    void refusesWhatCannotBePacked_data();
    void refusesWhatCannotBePacked();
    void killedRunsFolderIsRemoved();
    void packageNeverInsideTheFolder();
    void fileChangingWhilePackedIsRefused_data();
    void fileChangingWhilePackedIsRefused();
    void zip64PastEntryCount();
    void zip64PastFileSize();

private:
    // The mod of version in a new folder under work, as its author keeps it.
    QString modFolder(const QString &name, const QString &version);
    // The work folders the tool left in the temporary folder.
    QStringList toolLeftovers() const;

    // Created with the test object, before initTestCase redirects the temporary folder, so it lies
    // in the system's own one. It is shared by the tests, which is why each gives its folders and
    // zips names of their own.
    QTemporaryDir work;
    QString toolTemp;
    QString keyFile;
    QByteArray publicKey;
    // Has no settings.ini, since that depends on the version: modFolder adds it, and a test that
    // expects a package's whole content has to add it as well.
    Tree mod;
};

void TestFolderPackage::initTestCase()
{
    QVERIFY(work.isValid());
    // The tool packs in the temporary folder: one of the test's own, to see that it leaves nothing there.
    toolTemp = work.filePath(QStringLiteral("temp"));
    // The folder must exist before the variables point at it, or temporary folders could not be
    // made inside it.
    QVERIFY(QDir().mkpath(toolTemp));
    // Unix reads TMPDIR, Windows TMP and TEMP. Child processes inherit them, and this process
    // follows them too: a QTemporaryDir made in a later test lands in toolTemp, where
    // toolLeftovers passes over it because its name does not match.
    for (const char *variable : {"TMPDIR", "TMP", "TEMP"})
        qputenv(variable, QFile::encodeName(toolTemp));
    keyFile = work.filePath(QStringLiteral("author.key"));
    SigningKey key(keyFile);
    QVERIFY2(key.generate(), qPrintable(key.errorString()));
    publicKey = key.publicKey();
    // Each file stands for a case the packer must get right: text, data that hardly compresses, a
    // file a later version drops, an empty file, a path outside ASCII and a hidden folder.
    mod = {{"readme.txt", "Version 1\n"},
           {"data/textures.bin", TestFiles::randomBytes(300 * 1024, 7)},
           {"data/old.txt", "dropped later\n"},
           {"data/empty.txt", ""},
           {QString::fromUtf8("Моды/скрипт.lua"), "print('привет')\n"},
           {".hidden/config.cfg", "hidden=1\n"}};
}

// Returns an empty string on failure, because QVERIFY cannot be used in a function that returns a
// value. Callers check for it before going on: an empty path would make QDir work in the current
// folder.
QString TestFolderPackage::modFolder(const QString &name, const QString &version)
{
    const QString folder = work.filePath(name);
    Tree files = mod;
    files.insert(QStringLiteral("settings.ini"), settingsIni(version, publicKey));
    // A Tree lists files and so cannot express an empty folder; saves is made separately to have
    // one in each mod.
    if (!TestFiles::writeTree(folder, files) || !QDir().mkpath(QDir(folder).filePath(QStringLiteral("saves"))))
        return QString();
    return folder;
}

QStringList TestFolderPackage::toolLeftovers() const
{
    // Files are matched as well as folders, so a package left beside its work folder would count
    // too.
    QStringList names = QDir(toolTemp).entryList({QStringLiteral("updater-publish-*")},
                                                 QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // QDir sorts without regard to case, QStringList by character code. Sorting again gives the
    // order a test gets when it sorts its expected names the same way.
    names.sort();
    return names;
}

void TestFolderPackage::sameFolderGivesSameSite()
{
    const QString folder = modFolder(QStringLiteral("same"), QStringLiteral("1"));
    QVERIFY(!folder.isEmpty());
    // A fresh checkout elsewhere: the same files, with other times.
    const QString checkout = modFolder(QStringLiteral("checkout"), QStringLiteral("1"));
    QVERIFY(!checkout.isEmpty());
    QDirIterator it(checkout, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Setting a time needs an open file. ReadWrite leaves the content alone, where WriteOnly
        // would empty it and the two folders would no longer match.
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-400), QFileDevice::FileModificationTime));
    }

    const QString sites[2] = {work.filePath(QStringLiteral("site-a")), work.filePath(QStringLiteral("site-b"))};
    const QString folders[2] = {folder, checkout};
    for (int i = 0; i < 2; ++i) {
        const ToolRun run = runPublishTool(
            {sites[i], QStringLiteral("1"), folders[i], QStringLiteral("--key"), keyFile});
        QVERIFY2(run.finished, "updater-publish did not finish");
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // Seven is the six files of mod and settings.ini; the empty folder saves is not counted.
        QVERIFY2(run.out.startsWith(QStringLiteral("Packed %1: 7 files, ").arg(QDir::toNativeSeparators(folders[i]))),
                 qPrintable(run.out));
    }
    QCOMPARE(toolLeftovers(), QStringList());

    // Every file but the descriptors byte for byte; those up to the time each was published.
    const Tree first = siteFiles(sites[0]);
    const Tree second = siteFiles(sites[1]);
    // Comes before the loop, which walks the first site's files: a file found only in the second
    // site would otherwise go unnoticed.
    QCOMPARE(first.keys(), second.keys());
    // A first version has no earlier one to update from, so no update-from zip is expected here;
    // deletedFileIsNotShipped covers that one.
    QCOMPARE(first.keys(), QStringList({"update/1/files.json", "update/1/update.zip", "update/1/version.ini",
                                        "update/versions.txt"}));
    for (auto file = first.cbegin(); file != first.cend(); ++file) {
        if (file.key().endsWith(QLatin1String("version.ini")))
            QCOMPARE(withoutPublicationTime(second.value(file.key())), withoutPublicationTime(file.value()));
        else
            QVERIFY2(second.value(file.key()) == file.value(), qPrintable(file.key()));
    }

    // The package holds the folder as it is, hidden files and empty folders too, its names flagged UTF-8.
    const QString package = QDir(sites[0]).filePath(QStringLiteral("update/1/update.zip"));
    Tree expected = mod;
    expected.insert(QStringLiteral("settings.ini"), settingsIni(QStringLiteral("1"), publicKey));
    // Compares files and their content. Folders do not appear in a Tree, so the empty one is
    // checked through the listing below.
    QCOMPARE(TestFiles::unpackedFiles(package), expected);
    const ArchiveListing listing = listingOf(package);
    QStringList paths;
    for (const ArchiveEntry &entry : listing.entries()) {
        // 7za for Windows lists a path with "\\" between its folders.
        const QString path = QDir::fromNativeSeparators(entry.path);
        // The slash tells a folder from a file of the same name, so saves/ in the expected list
        // proves that the empty folder was packed as a folder.
        paths.append(entry.folder ? path + QLatin1Char('/') : path);
        QVERIFY2(entry.utf8Name, qPrintable(entry.path));
    }
    // The listing is not sorted here, so this checks the order of the entries as well: a folder
    // before what it holds, names by character code, with the dot first and Cyrillic last. A fixed
    // order is part of what makes two runs give the same bytes.
    QCOMPARE(paths, QStringList({".hidden/", ".hidden/config.cfg", "data/", "data/empty.txt", "data/old.txt",
                                 "data/textures.bin", "readme.txt", "saves/", "settings.ini",
                                 QString::fromUtf8("Моды/"), QString::fromUtf8("Моды/скрипт.lua")}));
}

// Publishes versions 1 and 2 from one folder into one site, with a file deleted in between.
// Packing must follow the folder as it stands now, not what the site already holds.
void TestFolderPackage::deletedFileIsNotShipped()
{
    const QString folder = modFolder(QStringLiteral("deleted"), QStringLiteral("1"));
    QVERIFY(!folder.isEmpty());
    const QString site = work.filePath(QStringLiteral("site-deleted"));
    for (const QString &version : {QStringLiteral("1"), QStringLiteral("2")}) {
        if (version == QLatin1String("2")) {
            QVERIFY(QFile::remove(QDir(folder).filePath(QStringLiteral("data/old.txt"))));
            // settings.ini has to name the version being published, or the tool refuses the
            // folder, as the row "another version" shows.
            QVERIFY(TestFiles::write(QDir(folder).filePath(QStringLiteral("settings.ini")),
                                     settingsIni(version, publicKey)));
        }
        const ToolRun run = runPublishTool({site, version, folder, QStringLiteral("--key"), keyFile});
        QVERIFY2(run.finished, "updater-publish did not finish");
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    }
    Tree expected = mod;
    expected.remove(QStringLiteral("data/old.txt"));
    expected.insert(QStringLiteral("settings.ini"), settingsIni(QStringLiteral("2"), publicKey));
    QCOMPARE(TestFiles::unpackedFiles(QDir(site).filePath(QStringLiteral("update/2/update.zip"))), expected);
    // With version 1 already in the site, publishing version 2 also makes the smaller package that
    // leads from one to the other.
    QVERIFY(QFileInfo::exists(QDir(site).filePath(QStringLiteral("update/2/update-from-1.zip"))));
}

void TestFolderPackage::refusesWhatCannotBePacked_data()
{
    // Mostly the path of the file to put in the way; link-file, link-folder and not-utf8 are marks
    // that the test turns into something else.
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("message");

    // FOLDER: the mod folder, which every line names, rather than the zip packed from it.
    QTest::newRow("link to a file") << "link-file"
                                    << "The package \"FOLDER\" holds a link, \"data/shortcut\"";
    QTest::newRow("link to a folder") << "link-folder"
                                      << "The package \"FOLDER\" holds a link, \"more\"";
    QTest::newRow("the updater's own name") << "update.journal"
                                            << "The package \"FOLDER\" holds \"update.journal\", but the updater "
                                               "keeps that name for its own files";
    QTest::newRow("private key") << "author.key"
                                 << "The package \"FOLDER\" holds \"author.key\", which is the private key";
    QTest::newRow("an earlier package") << "mod-1.zip"
                                        << "The package \"FOLDER\" holds \"mod-1.zip\", a package of this mod";
    QTest::newRow("another version") << "settings.ini"
                                     << "The settings.ini in \"FOLDER\" says Version=2, but the package is "
                                        "published as version 1";
#ifdef Q_OS_UNIX
    // Names and entries Windows cannot make.
    QTest::newRow("device name") << "data/con.txt"
                                 << "The package \"FOLDER\" holds \"data/con.txt\": Windows keeps the name "
                                    "\"con.txt\" for a device";
    // The folder already has data, so adding Data/A.txt gives two folders whose names Windows
    // could not tell apart.
    QTest::newRow("case twins") << "Data/A.txt"
                                << "which differ only in letter case";
    QTest::newRow("backslash in a name") << "data/a\\b.txt"
                                         << "The package \"FOLDER\" holds \"data/a\\b.txt\", a name with a "
                                            "backslash";
    QTest::newRow("named pipe") << "pipe"
                                << "The package \"FOLDER\" holds \"pipe\", which is neither a file nor "
                                   "a folder";
    // The expected text stops after "caf", just before the byte that is not UTF-8.
    QTest::newRow("name not UTF-8") << "not-utf8"
                                    << "The folder \"FOLDER\" holds a name that is not text in the system's "
                                       "encoding, in \"data/caf";
#endif
}

void TestFolderPackage::refusesWhatCannotBePacked()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, message);

    // The row's name goes into the folder's name, so each row starts from an unspoilt folder and
    // one obstacle cannot cause another row's refusal.
    const QString folder = modFolder(QStringLiteral("refused-") + QString::fromLatin1(QTest::currentDataTag()),
                                     QStringLiteral("1"));
    QVERIFY(!folder.isEmpty());
    const QDir dir(folder);
#ifdef Q_OS_UNIX
    // Qt cannot name this file, nor remove it with the folder.
    const std::filesystem::path latin1Name = std::filesystem::path(
                                                 QFile::encodeName(dir.filePath(QStringLiteral("data"))).toStdString())
                                             / "caf\xe9.txt";
    // Runs however the test leaves, a failed check or a skip included. For the rows that never
    // made the file, removing it does nothing, and the error_code overload keeps failures from
    // throwing.
    const auto removeLatin1Name = qScopeGuard([&] {
        std::error_code ignored;
        std::filesystem::remove(latin1Name, ignored);
    });
#endif
    if (obstacle.startsWith(QLatin1String("link-"))) {
        if (!TestFiles::symbolicLinksRefused().isEmpty())
            QSKIP(qPrintable(TestFiles::symbolicLinksRefused()));
        // Both links point at something that exists, so it is the link itself that is refused and
        // not a missing target.
        const bool toFile = obstacle == QLatin1String("link-file");
        QVERIFY(TestFiles::makeSymbolicLink(
            dir.filePath(toFile ? QStringLiteral("readme.txt") : QStringLiteral("data")),
            dir.filePath(toFile ? QStringLiteral("data/shortcut") : QStringLiteral("more"))));
    } else if (obstacle == QLatin1String("author.key")) {
        QVERIFY(QFile::copy(keyFile, dir.filePath(obstacle)));
    } else if (obstacle == QLatin1String("mod-1.zip")) {
        // The zip is made from a copy because it is written into the folder itself, where it could
        // otherwise end up among its own contents.
        const QString earlier = work.filePath(QStringLiteral("earlier-package"));
        QVERIFY(TestFiles::copyFolder(folder, earlier));
        QVERIFY(TestFiles::makeZip(earlier, dir.filePath(obstacle)));
#ifdef Q_OS_UNIX
    } else if (obstacle == QLatin1String("pipe")) {
        // Opening a pipe that nobody writes to would block, so the tool has to recognise it by its
        // type before it tries to read it.
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(obstacle)).constData(), 0600), 0);
    } else if (obstacle == QLatin1String("not-utf8")) {
        std::ofstream(latin1Name) << "Latin-1";
        // The stream reports no failure by itself. Without this check, a file system that rejects
        // such names would leave the folder without its obstacle.
        QVERIFY(std::filesystem::is_regular_file(latin1Name));
#endif
    } else if (obstacle == QLatin1String("settings.ini")) {
        QVERIFY(TestFiles::write(dir.filePath(obstacle), settingsIni(QStringLiteral("2"), publicKey)));
    } else {
        // These are refused for their names, so the content does not matter.
        QVERIFY(TestFiles::write(dir.filePath(obstacle), "in the way"));
    }

    QTemporaryDir site;
    QVERIFY(site.isValid());
    // The tool prints paths with the system's own separators, so the folder must be put into the
    // expected message in the same form.
    checkToolRefuses(site.path(), {site.path(), QStringLiteral("1"), folder, QStringLiteral("--key"), keyFile}, 1,
                     message.replace(QStringLiteral("FOLDER"), QDir::toNativeSeparators(folder)));
    QCOMPARE(toolLeftovers(), QStringList());
}

void TestFolderPackage::killedRunsFolderIsRemoved()
{
    // A run under way holds its folder, which stays.
    const QString live = QDir(toolTemp).filePath(QStringLiteral("updater-publish-live"));
    QVERIFY(QDir().mkpath(live));
    // The test itself plays the run under way, by holding the lock file that PackingFolder names.
    QLockFile held(QDir(live).filePath(PackingFolder::lockName()));
    QVERIFY(held.tryLock(0));

    // A run killed while it packs 64 MiB that hardly compress.
    const QString folder = modFolder(QStringLiteral("killed"), QStringLiteral("1"));
    QVERIFY(!folder.isEmpty());
    QFile big(QDir(folder).filePath(QStringLiteral("data/big.bin")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    for (quint32 chunk = 0; chunk < 16; ++chunk)
        QCOMPARE(big.write(TestFiles::randomBytes(4 * 1024 * 1024, chunk)), qint64(4 * 1024 * 1024));
    // Closing writes out what QFile still buffers, so the tool finds the full 64 MiB.
    big.close();
    const QString site = work.filePath(QStringLiteral("site-killed"));
    QProcess killed;
    killed.setStandardInputFile(QProcess::nullDevice());
    killed.start(publishToolProgram(), {site, QStringLiteral("1"), folder, QStringLiteral("--key"), keyFile});
    QVERIFY(killed.waitForStarted(processTimeoutMs));
    const QDeadlineTimer deadline(processTimeoutMs);
    QStringList left;
    // Ends when a work folder is seen, when the tool finishes first or when the time is up. The
    // check after the kill tells the first case from the other two.
    while (left.isEmpty() && killed.state() == QProcess::Running && !deadline.hasExpired()) {
        for (const QString &name : toolLeftovers()) {
            // Waits for the lock file and not just the folder, so the kill leaves a folder that
            // has been claimed. The live folder is there from the start and would end the wait at
            // once.
            if (name != QLatin1String("updater-publish-live")
                && QFileInfo::exists(QDir(toolTemp).filePath(name + QLatin1Char('/') + PackingFolder::lockName())))
                left.append(name);
        }
        QTest::qWait(10);
    }
    killed.kill();
    // The process must be gone before the next run, or its folder would still belong to a living
    // one.
    QVERIFY(killed.waitForFinished(processTimeoutMs));
    // Must come before constFirst below, which needs a list that is not empty.
    QVERIFY2(!left.isEmpty(), "the run ended before it was seen packing");
    QStringList both{left.constFirst(), QStringLiteral("updater-publish-live")};
    both.sort();
    QCOMPARE(toolLeftovers(), both);

    // The next run that packs removes what the killed one left, and leaves the live one's folder.
    QVERIFY(QFile::remove(big.fileName()));
    const ToolRun run = runPublishTool({site, QStringLiteral("1"), folder, QStringLiteral("--key"), keyFile});
    QVERIFY2(run.finished, "updater-publish did not finish");
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(toolLeftovers(), QStringList({QStringLiteral("updater-publish-live")}));
    // Released before the folder is removed, since Windows does not delete a file that is still
    // open.
    held.unlock();
    QVERIFY(QDir(live).removeRecursively());
}

void TestFolderPackage::packageNeverInsideTheFolder()
{
    // A temporary folder inside the mod folder: the package would pack itself as it grows.
    const QString folder = modFolder(QStringLiteral("holds-temp"), QStringLiteral("1"));
    QVERIFY(!folder.isEmpty());
    const QString inside = QDir(folder).filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(inside));
    // Taken after tmp is made, so the comparison at the end shows just what the refused run added
    // or removed.
    const QStringList before = TestFiles::snapshot(folder);
    // Made while the variables still point at toolTemp. Created after the change, the site itself
    // would lie inside the mod folder.
    QTemporaryDir site;
    QVERIFY(site.isValid());
    for (const char *variable : {"TMPDIR", "TMP", "TEMP"})
        qputenv(variable, QFile::encodeName(inside));
    checkToolRefuses(
        site.path(), {site.path(), QStringLiteral("1"), folder, QStringLiteral("--key"), keyFile}, 1,
        QStringLiteral("The package of \"%1\" would be made inside it").arg(QDir::toNativeSeparators(folder)));
    // The environment belongs to the whole process, so the change would otherwise reach the tests
    // that follow.
    for (const char *variable : {"TMPDIR", "TMP", "TEMP"})
        qputenv(variable, QFile::encodeName(toolTemp));
    QCOMPARE(TestFiles::snapshot(folder), before);
}

void TestFolderPackage::fileChangingWhilePackedIsRefused_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("message");
    // Both lengths are set against the 2 MiB the test declares: 3 MiB is more than announced, 1024
    // bytes is less.
    QTest::newRow("grew") << qint64(3 * 1024 * 1024) << "\"data.bin\" grew while it was packed";
    QTest::newRow("shrank") << qint64(1024) << "\"data.bin\" shrank while it was packed";
}

void TestFolderPackage::fileChangingWhilePackedIsRefused()
{
    // Its size was taken as 2 MiB: a zip saying so around other data would be damaged.
    QFETCH(qint64, bytes);
    QFETCH(QString, message);
    ZipWriter writer;
    QVERIFY2(writer.open(work.filePath(QStringLiteral("changing.zip"))), qPrintable(writer.errorString()));
    // A device that is longer or shorter than declared stands in for a file that changes, so the
    // test needs no second process and no lucky timing.
    Zeros data(bytes);
    QVERIFY(!writer.addFile(QStringLiteral("data.bin"), &data, 2 * 1024 * 1024));
    QVERIFY2(writer.errorString().startsWith(message), qPrintable(writer.errorString()));
}

void TestFolderPackage::zip64PastEntryCount()
{
    // More entries than the end record's 16 bits count, written from memory: so many files are
    // slow to make on some systems' disks.
    const QString zip = work.filePath(QStringLiteral("many.zip"));
    ZipWriter writer;
    QVERIFY2(writer.open(zip), qPrintable(writer.errorString()));
    QVERIFY2(writer.addFolder(QStringLiteral("f")), qPrintable(writer.errorString()));
    // With the folder this makes 65537 entries, while 16 bits count up to 65535: cut to that
    // width, the number would read as 1.
    for (int file = 0; file < 65536; ++file) {
        QBuffer empty;
        QVERIFY(empty.open(QIODevice::ReadOnly));
        // Padded to five digits, so file 7 becomes f/00007 and the last one f/65535.
        QVERIFY2(writer.addFile(QStringLiteral("f/%1").arg(file, 5, 10, QLatin1Char('0')), &empty, 0),
                 qPrintable(writer.errorString()));
    }
    QVERIFY2(writer.finish(), qPrintable(writer.errorString()));

    ZipDirectory directory;
    QVERIFY2(directory.read(zip), qPrintable(directory.errorString()));
    QCOMPARE(directory.entries().size(), 65537);
    // The right last name shows that the directory was read through to its end and in the order
    // written.
    QCOMPARE(directory.entries().constLast().name, QStringLiteral("f/65535"));
#ifndef Q_OS_WIN
    // Under Wine 7za takes longer than the test's limit over so many entries.
    QCOMPARE(listingOf(zip).entries().size(), 65537);
    QVERIFY(archiverTestsClean(zip));
#endif
}

void TestFolderPackage::zip64PastFileSize()
{
    // Sizes past the 32-bit fields, and an entry after them: zeros deflate a thousandfold, so the
    // zip stays small and nothing of it is held in memory.
    const qint64 big = (qint64(4) << 30) + 12345;
    const QString zip = work.filePath(QStringLiteral("big.zip"));
    ZipWriter writer;
    QVERIFY2(writer.open(zip), qPrintable(writer.errorString()));
    Zeros zeros(big);
    QVERIFY2(writer.addFile(QStringLiteral("big.bin"), &zeros, big), qPrintable(writer.errorString()));
    QBuffer after;
    after.setData("after\n");
    QVERIFY(after.open(QIODevice::ReadOnly));
    // The length of "after\n". This entry can be read back properly only if the large one before
    // it ends where the zip says it does.
    QVERIFY2(writer.addFile(QStringLiteral("after.txt"), &after, 6), qPrintable(writer.errorString()));
    QVERIFY2(writer.finish(), qPrintable(writer.errorString()));

    ZipDirectory directory;
    QVERIFY2(directory.read(zip), qPrintable(directory.errorString()));
    QCOMPARE(directory.entries().size(), 2);
    QCOMPARE(directory.entries().at(0).size, big);
    // Shows that the zeros were deflated, not stored: the bound is about 43 MB, well above what a
    // thousandfold reduction leaves.
    QVERIFY(directory.entries().at(0).compressedSize < big / 100);
    QCOMPARE(directory.entries().at(1).size, qint64(6));
    const ArchiveListing listing = listingOf(zip);
    QCOMPARE(listing.entries().size(), 2);
    QCOMPARE(listing.entries().at(0).size, big);
    // Makes 7za unpack the full 4 GiB and check its CRC-32, which the listing alone does not do.
    QVERIFY(archiverTestsClean(zip));
}

UPDATER_TEST_GUILESS_MAIN(TestFolderPackage)
#include "tst_folderpackage.moc"
