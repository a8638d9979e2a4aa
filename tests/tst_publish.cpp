#include "archiverprogram.h"
#include "archiverstandin.h"
#include "inifile.h"
#include "filedelta.h"
#include "filemanifest.h"
#include "patchmanifest.h"
#include "publicationstop.h"
#include "packageinspection.h"
#include "publisher.h"
#include "sizetext.h"
#include "publishtool.h"
#include "releasesignature.h"
#include "signingkey.h"
#include "staticserver.h"
#include "testfiles.h"
#include "updatesite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <vector>

#include <windows.h>
#include <aclapi.h>
#endif

// A mod's files by path, with their content.
using Tree = QMap<QString, QByteArray>;

namespace {

// The archiver gets this long, so a hung one fails the test instead of blocking it.
const int processTimeoutMs = 30000;

// The mod the test packages are releases of.
const QString modName = QStringLiteral("Test mod");

QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

ToolRun keygen(const QString &keyFile)
{
    return runPublishTool({QStringLiteral("keygen"), keyFile});
}

#ifdef Q_OS_WIN
// Who besides the current user may read file: empty when its access list allows no one else but
// SYSTEM. Wine keeps no access lists: it makes one from the Unix mode, with SYSTEM always in it and never
// protected from inheritance, so entries that the folder would pass on are looked for rather than the flag.
QString accessBeyondOwner(const QString &file)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return QStringLiteral("the current user is unknown");
    DWORD size = 0;
    std::vector<char> user(SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER));
    const bool userKnown = GetTokenInformation(token, TokenUser, user.data(), DWORD(user.size()), &size);
    CloseHandle(token);
    if (!userKnown)
        return QStringLiteral("the current user is unknown");
    const PSID userSid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;

    const std::wstring name = QDir::toNativeSeparators(file).toStdWString();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &security)
        != ERROR_SUCCESS)
        return QStringLiteral("its access list cannot be read");
    QStringList others;
    if (!dacl)
        others << QStringLiteral("anyone: it has no access list");
    bool userAllowed = false;
    for (DWORD index = 0; dacl && index < dacl->AceCount; ++index) {
        void *entry = nullptr;
        if (!GetAce(dacl, index, &entry) || static_cast<ACE_HEADER *>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            others << QStringLiteral("entry %1, not one that allows").arg(index);
            continue;
        }
        const PSID sid = &static_cast<ACCESS_ALLOWED_ACE *>(entry)->SidStart;
        if (EqualSid(sid, userSid))
            userAllowed = true;
        else if (!IsWellKnownSid(sid, WinLocalSystemSid))
            others << QStringLiteral("entry %1").arg(index);
    }
    LocalFree(security);
    if (!userAllowed)
        others << QStringLiteral("not even the current user");
    return others.join(QStringLiteral(", "));
}

// Lets Everyone read file as well, as the entries a shared folder passes on often do.
bool letEveryoneRead(const QString &file)
{
    std::wstring name = QDir::toNativeSeparators(file).toStdWString();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &security)
        != ERROR_SUCCESS)
        return false;
    SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    PACL widened = nullptr;
    bool done = false;
    if (AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
        EXPLICIT_ACCESS_W access = {};
        access.grfAccessPermissions = FILE_GENERIC_READ;
        access.grfAccessMode = GRANT_ACCESS;
        access.grfInheritance = NO_INHERITANCE;
        access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
        done = SetEntriesInAclW(1, &access, dacl, &widened) == ERROR_SUCCESS
               && SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        widened, nullptr)
                      == ERROR_SUCCESS;
        FreeSid(everyone);
    }
    LocalFree(widened);
    LocalFree(security);
    return done;
}
#endif

// Checks that the descriptor offers version with exactly these package bytes, signed with
// publicKey, or unsigned when there is none. Failures are reported through QTest.
void checkDescriptor(const QString &path, const QString &version, const QByteArray &package,
                     const QByteArray &publicKey)
{
    const UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(path);
    QCOMPARE(descriptor.newVersion, version);
    QCOMPARE(QString::fromLatin1(descriptor.sha256), sha256Of(package));
    QCOMPARE(descriptor.packageSize, qint64(package.size()));
    QCOMPARE(descriptor.size, SizeText::of(package.size()));
    if (publicKey.isEmpty())
        QCOMPARE(descriptor.signature, QByteArray());
    else
        QVERIFY2(ReleaseSignature::verify(publicKey, descriptor.signedMessage(modName), descriptor.signature),
                 qPrintable(path));
}

// The settings.ini of a release: what the publishing tool requires of a package.
// Where the test releases send their players; no server answers there.
const QString nowhereUrl = QStringLiteral("http://127.0.0.1:1");

QByteArray settingsIni(const QString &version, const QByteArray &key = QByteArray(), const QString &name = modName,
                       const QString &url = nowhereUrl)
{
    QByteArray ini = "[%General]\nModName=" + name.toUtf8() + "\nVersion=" + version.toUtf8() + "\nURL=" + url.toUtf8()
                     + "\n";
    if (!key.isEmpty())
        ini += "PublicKey=" + key + "\n";
    return ini;
}

// A zip of files with the release's settings.ini beside them.
QByteArray releaseZip(const QString &version, Tree files, const QByteArray &key = QByteArray())
{
    files.insert(QStringLiteral("settings.ini"), settingsIni(version, key));
    return TestFiles::zipOf(files);
}

// Data that compresses about a thousandfold.
QByteArray zeros()
{
    return QByteArray(2 * 1024 * 1024, '\0');
}

// A release whose data.bin has one byte changed: 7za lists it whole, but its data fails the CRC-32.
QByteArray damagedReleaseZip()
{
    return TestFiles::zipWithCrcError(
        {{"data.bin", TestFiles::randomBytes(200 * 1024, 5)}, {"settings.ini", settingsIni("5")}}, "data.bin");
}

// Rows for a test that publishes without and with --key.
void addSigningRows()
{
    QTest::addColumn<bool>("withKey");
    QTest::newRow("unsigned") << false;
    QTest::newRow("signed") << true;
}

} // namespace

class TestPublish : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void publishesPackageAndDescriptors();
    void republishingDropsStaleKeys();
    void republishingRewritesEveryOffer_data();
    void republishingRewritesEveryOffer();
    void allOlderPicksNumericFoldersBelow();
    void refusals_data();
    void refusals();
    void eachCallStartsAfresh();
    void toolRefuses_data();
    void toolRefuses();
    void toolAllowsRatio();
    void refusesListUpdatersRefuse();
    void namesWindowsTakes();
    void windowsNameWording_data();
    void windowsNameWording();
    void toolHelp();
    void redirectedOutputIsUtf8();
    void keygenWritesPrivateKey();
    void keygenRefuses_data();
    void keygenRefuses();
    void keyOthersCanReadIsWarnedOf();
    void signsEveryDescriptor();
    void notesAreSignedInEveryDescriptor();
    void skippedNotesAreBounded();
    void signedSiteNeedsKey_data();
    void signedSiteNeedsKey();
    void sizeText_data();
    void sizeText();
    void patchHoldsNewAndChangedFiles_data();
    void patchHoldsNewAndChangedFiles();
    void patchDescriptors_data();
    void patchDescriptors();
    void basePackagesGiven();
    void patchesForHighestVersions_data();
    void patchesForHighestVersions();
    void republishingReplacesPatches();
    void republishingKeepsPackageAndPatches_data();
    void republishingKeepsPackageAndPatches();
    void playerMarksCarryOver();
    void playerMarksFromAnOlderList();
    void playerMarksRefused_data();
    void playerMarksRefused();
    void releasesBuildTheSite();
    void keyContinuity_data();
    void keyContinuity();
    void interruptedPublication_data();
    void interruptedPublication();
    void checkNamesEveryProblem_data();
    void checkNamesEveryProblem();

private:
    QString package(const QString &name) const { return packages.filePath(name); }
    // The files of the folder content in packages, as a release of version with its settings.ini,
    // made once; with a key, the settings.ini carries it.
    QString release(const QString &version, const QString &content = QStringLiteral("content"),
                    const QByteArray &key = QByteArray(), const QString &modName = QStringLiteral("Test mod"),
                    const QString &url = nowhereUrl);
    // A row's fixture: a file of these bytes, made as the row is declared, named after its content so
    // that rows sharing one share the file.
    QString fileOf(const QByteArray &bytes, const QString &extension = QStringLiteral("zip"));
    // The same, readable by its owner alone, as a key file must be.
    QString privateFileOf(const QByteArray &bytes);
    // A release of version with these files beside its settings.ini, as the package's path.
    QString releaseOf(const QString &version, const Tree &files);

    QTemporaryDir packages;
    QByteArray zipBytes;
    QByteArray otherZipBytes;
    // A key made through the library, for tests about the site rather than keygen.
    QString signingKey;
    QByteArray publicKey;
    // Stand-ins for the archiver, given to the publisher by path.
    ArchiverStandIn hangingArchiver;
    ArchiverStandIn alteringArchiver;
};

QString TestPublish::release(const QString &version, const QString &content, const QByteArray &key,
                             const QString &modName, const QString &url)
{
    const QString id = QString::fromLatin1(
        QCryptographicHash::hash((version + content + QString::fromLatin1(key) + modName + url).toUtf8(),
                                 QCryptographicHash::Sha1)
            .toHex()
            .left(12));
    const QString zip = package(QStringLiteral("release-%1-%2.zip").arg(version, id));
    if (QFileInfo::exists(zip))
        return zip;
    const QString folder = package(QStringLiteral("release-%1").arg(id));
    QDirIterator it(package(content), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (!TestFiles::write(QDir(folder).filePath(QDir(package(content)).relativeFilePath(file)),
                              TestFiles::read(file)))
            return QString();
    }
    if (!TestFiles::write(QDir(folder).filePath(QStringLiteral("settings.ini")),
                          settingsIni(version, key, modName, url))
        || !TestFiles::makeZip(folder, zip))
        return QString();
    return zip;
}

QString TestPublish::releaseOf(const QString &version, const Tree &files)
{
    return fileOf(releaseZip(version, files));
}

QString TestPublish::fileOf(const QByteArray &bytes, const QString &extension)
{
    const QString file = package(
        QStringLiteral("fixture-%1.%2")
            .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(12)),
                 extension));
    return QFileInfo::exists(file) || TestFiles::write(file, bytes) ? file : QString();
}

QString TestPublish::privateFileOf(const QByteArray &bytes)
{
    const QString file = fileOf(bytes, QStringLiteral("key"));
    return QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ? file : QString();
}

void TestPublish::initTestCase()
{
    QVERIFY(packages.isValid());
    // Incompressible, so the package spans several copy chunks.
    const QByteArray data = TestFiles::randomBytes(200 * 1024, 42);
    QVERIFY(TestFiles::write(package(QStringLiteral("content/data.bin")), data));
    QVERIFY(TestFiles::write(package(QStringLiteral("content/readme.txt")), "Version 3\n"));

    QVERIFY(TestFiles::makeZip(package(QStringLiteral("content")), package(QStringLiteral("pkg.zip"))));
    zipBytes = TestFiles::read(package(QStringLiteral("pkg.zip")));
    QVERIFY(zipBytes.size() > 200 * 1024);
    // A later build of the same version, for re-publishing.
    QVERIFY(TestFiles::write(package(QStringLiteral("content2/readme.txt")), "Version 4, fixed\n"));
    QVERIFY(TestFiles::makeZip(package(QStringLiteral("content2")), package(QStringLiteral("pkg2.zip"))));
    otherZipBytes = TestFiles::read(package(QStringLiteral("pkg2.zip")));
    QVERIFY(!otherZipBytes.isEmpty());

    signingKey = package(QStringLiteral("author.key"));
    SigningKey key(signingKey);
    QVERIFY2(key.generate(), qPrintable(key.errorString()));
    publicKey = key.publicKey();

    // An archiver that never answers, for the time limit.
    QVERIFY(hangingArchiver.make({ArchiverStandIn::hangs()}));
    // An archiver whose streamed data does not match its own listing.
    QVERIFY(alteringArchiver.make({ArchiverStandIn::passesThrough('a', 'b')}));
}

void TestPublish::publishesPackageAndDescriptors()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());

    const QString pkg = release(QStringLiteral("3"));
    const QByteArray zipBytes = TestFiles::read(pkg);
    const ToolRun run = runPublishTool(
        {site.path(), QStringLiteral("3"), pkg, QStringLiteral("--from"), QStringLiteral("1,2")});
    QVERIFY2(run.finished, "updater-publish did not finish");
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.err, QString());

    const QDir dir(site.path());
    QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("update/3/update.zip"))), zipBytes);

    const QString expectedSize = SizeText::of(zipBytes.size());
    QVERIFY2(QRegularExpression(QStringLiteral("^[1-9][0-9]* KB$")).match(expectedSize).hasMatch(),
             qPrintable(expectedSize));
    for (const QString &older : {QStringLiteral("1"), QStringLiteral("2")}) {
        const QString path = dir.filePath(QStringLiteral("update/%1/version.ini").arg(older));
        QVERIFY2(TestFiles::read(path).startsWith("[%General]"), qPrintable(path));
        const auto ini = Ini::open(path);
        QCOMPARE(ini->status(), QSettings::NoError);
        QCOMPARE(ini->value(QStringLiteral("General/newVersion")).toString(), QStringLiteral("3"));
        QCOMPARE(ini->value(QStringLiteral("General/Size")).toString(), expectedSize);
        QCOMPARE(ini->value(QStringLiteral("General/SHA256")).toString(), sha256Of(zipBytes));
        QCOMPARE(ini->value(QStringLiteral("General/PackageSize")).toString(), QString::number(zipBytes.size()));
        QVERIFY(!ini->contains(QStringLiteral("General/Signature")));
    }

    // Version 3's own descriptor tells its players that nothing is newer.
    checkDescriptor(dir.filePath(QStringLiteral("update/3/version.ini")), QStringLiteral("3"), zipBytes, QByteArray());

    QStringList expectedLines;
    for (const char *older : {"1", "2"})
        expectedLines.append(QStringLiteral("Version %1: full package, %2: no package of version %1 to compare with "
                                            "(on the site, or given with --base %1=FILE).")
                                 .arg(QLatin1String(older), expectedSize));
    for (const char *file : {"update/3/update.zip", "update/3/files.json", "update/1/version.ini",
                             "update/2/version.ini", "update/3/version.ini", "update/versions.txt"})
        expectedLines.append(QStringLiteral("Wrote ") + QDir::toNativeSeparators(dir.filePath(QLatin1String(file))));
    expectedLines.append(QStringLiteral("New site: %1 held no update folder before; this is its first release.")
                             .arg(QDir::toNativeSeparators(site.path())));
    QCOMPARE(run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expectedLines);
    QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("update/versions.txt"))), QByteArray("1\n2\n3\n"));

    // No temporary or lock file is left among what the server serves.
    QStringList names;
    for (const QString &entry : TestFiles::snapshot(site.path()))
        names.append(entry.section(QLatin1Char(' '), 0, 0));
    QCOMPARE(names, QStringList({"update/", "update/1/", "update/1/version.ini", "update/2/", "update/2/version.ini",
                                 "update/3/", "update/3/files.json", "update/3/update.zip", "update/3/version.ini",
                                 "update/versions.txt"}));
}

void TestPublish::republishingDropsStaleKeys()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    const QString descriptor = dir.filePath(QStringLiteral("update/1/version.ini"));
    QVERIFY(
        TestFiles::write(descriptor, "[%General]\nnewVersion=2\nSize=1 B\nSHA256=dead\nStale=yes\n[Extra]\nold=1\n"));
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/3/update.zip")), "an earlier upload"));

    Publication publication{site.path(), QStringLiteral("3"), release(QStringLiteral("3"))};
    publication.olderVersions = QStringList{QStringLiteral("1")};
    publication.replace = true;
    Publisher publisher(publication);
    QVERIFY2(publisher.publish(), qPrintable(publisher.errorString()));
    QCOMPARE(publisher.writtenFiles(), QStringList({dir.filePath(QStringLiteral("update/3/update.zip")),
                                                    dir.filePath(QStringLiteral("update/3/files.json")), descriptor,
                                                    dir.filePath(QStringLiteral("update/3/version.ini")),
                                                    dir.filePath(QStringLiteral("update/versions.txt"))}));

    const QByteArray zipBytes = TestFiles::read(release(QStringLiteral("3")));
    QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("update/3/update.zip"))), zipBytes);
    const auto ini = Ini::open(descriptor);
    QCOMPARE(ini->allKeys(), QStringList({QStringLiteral("General/PackageSize"), QStringLiteral("General/Published"),
                                          QStringLiteral("General/SHA256"), QStringLiteral("General/Size"),
                                          QStringLiteral("General/newVersion")}));
    QCOMPARE(ini->value(QStringLiteral("General/newVersion")).toString(), QStringLiteral("3"));
    // One time for the whole publication, the moment it ran.
    const UpdateSite::Descriptor written = UpdateSite::Descriptor::read(descriptor);
    QVERIFY2(qAbs(written.publicationTime().secsTo(QDateTime::currentDateTimeUtc())) < 600,
             qPrintable(written.published));
    QCOMPARE(UpdateSite::Descriptor::read(dir.filePath(QStringLiteral("update/3/version.ini"))).published,
             written.published);
    QCOMPARE(ini->value(QStringLiteral("General/SHA256")).toString(), sha256Of(zipBytes));
}

void TestPublish::republishingRewritesEveryOffer_data()
{
    addSigningRows();
}

void TestPublish::republishingRewritesEveryOffer()
{
    QFETCH(bool, withKey);
    const QStringList keyArguments = withKey ? QStringList{QStringLiteral("--key"), signingKey} : QStringList();
    const QByteArray expectedKey = withKey ? publicKey : QByteArray();
    const QString otherBuild = release(QStringLiteral("4"), QStringLiteral("content2"), expectedKey);
    const QByteArray otherZipBytes = TestFiles::read(otherBuild);

    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    ToolRun run = runPublishTool(QStringList{site.path(), QStringLiteral("4"),
                                             release(QStringLiteral("4"), QStringLiteral("content"), expectedKey),
                                             QStringLiteral("--from"), QStringLiteral("1,2,3")}
                                 + keyArguments);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    // Written by hand: a folder that is no version but still names package 4, and an offer of another version.
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/04/version.ini")),
                             "[%General]\nnewVersion=4\nSize=1 B\nSHA256=dead\n"));
    const QString otherOffer = dir.filePath(QStringLiteral("update/0/version.ini"));
    QVERIFY(TestFiles::write(otherOffer, "[%General]\nnewVersion=3\nSize=1 B\n"));

    run = runPublishTool(QStringList{site.path(), QStringLiteral("4"), otherBuild, QStringLiteral("--from"),
                                     QStringLiteral("3"), QStringLiteral("--replace")}
                         + keyArguments);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));

    QStringList expectedLines{
        QStringLiteral("Wrote ") + QDir::toNativeSeparators(dir.filePath(QStringLiteral("update/4/update.zip"))),
        QStringLiteral("Wrote ") + QDir::toNativeSeparators(dir.filePath(QStringLiteral("update/4/files.json")))};
    for (const char *older : {"3", "1", "2", "04", "4"})
        expectedLines.append(QStringLiteral("Wrote ")
                             + QDir::toNativeSeparators(
                                 dir.filePath(QStringLiteral("update/%1/version.ini").arg(QLatin1String(older)))));
    expectedLines.append(QStringLiteral("Wrote ")
                         + QDir::toNativeSeparators(dir.filePath(QStringLiteral("update/versions.txt"))));
    QStringList wroteLines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QRegularExpression("^Wrote "));
    QCOMPARE(wroteLines, expectedLines);

    QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("update/4/update.zip"))), otherZipBytes);
    for (const char *older : {"1", "2", "3", "04", "4"}) {
        checkDescriptor(dir.filePath(QStringLiteral("update/%1/version.ini").arg(QLatin1String(older))),
                        QStringLiteral("4"), otherZipBytes, expectedKey);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(TestFiles::read(otherOffer), QByteArray("[%General]\nnewVersion=3\nSize=1 B\n"));
}

void TestPublish::allOlderPicksNumericFoldersBelow()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    for (const char *folder : {"1", "2", "04", "007", "5", "10", "abc", "1.5", "-1", "+3"})
        QVERIFY(dir.mkpath(QStringLiteral("update/") + QLatin1String(folder)));
    // A file with a version's name is not a version folder.
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/3")), "not a folder"));

    // Without a list of older versions: every version folder below 5.
    Publisher publisher({site.path(), QStringLiteral("5"), release(QStringLiteral("5"))});
    QVERIFY2(publisher.publish(), qPrintable(publisher.errorString()));

    // In version order; "04" and "007" are not how a version is written, so no mod asks for them.
    QCOMPARE(publisher.writtenFiles(), QStringList({dir.filePath(QStringLiteral("update/5/update.zip")),
                                                    dir.filePath(QStringLiteral("update/5/files.json")),
                                                    dir.filePath(QStringLiteral("update/1/version.ini")),
                                                    dir.filePath(QStringLiteral("update/2/version.ini")),
                                                    dir.filePath(QStringLiteral("update/5/version.ini")),
                                                    dir.filePath(QStringLiteral("update/versions.txt"))}));
    for (const char *folder : {"04", "007", "10", "abc", "1.5", "-1", "+3"})
        QVERIFY2(!QFile::exists(dir.filePath(QStringLiteral("update/%1/version.ini").arg(QLatin1String(folder)))),
                 folder);
    QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("update/3"))), QByteArray("not a folder"));
}

void TestPublish::refusals_data()
{
    QTest::addColumn<QString>("siteFolder");
    QTest::addColumn<QString>("newVersion");
    QTest::addColumn<QStringList>("older");
    QTest::addColumn<QString>("packageFile"); // empty: a release of the row's new version
    QTest::addColumn<QString>("archiver");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("message");

    const QString zip;
    const QString folder = package(QStringLiteral("folder.zip"));
    QVERIFY(QDir().mkpath(folder));
    const QString damaged = fileOf(damagedReleaseZip());
    // 242 characters: under "C:\update.staging\", 260.
    const QString tooLong = QString(100, 'a') + '/' + QString(137, 'b') + ".txt";
    const QString archiver = archiverProgram();
    const int timeout = processTimeoutMs;
    const QStringList one{QStringLiteral("1")};

    QTest::newRow("N with a decimal point") << ""
                                            << "1.2" << one << zip << archiver << timeout << "not a whole number";
    QTest::newRow("N not a number") << ""
                                    << "abc" << one << zip << archiver << timeout << "not a whole number";
    QTest::newRow("N beyond 32 bits") << ""
                                      << "2147483648" << one << zip << archiver << timeout << "not a whole number";
    QTest::newRow("N negative") << ""
                                << "-3" << QStringList{"-5"} << zip << archiver << timeout << "not a whole number";
    QTest::newRow("N with a space") << ""
                                    << " 5" << one << zip << archiver << timeout << "not a whole number";
    QTest::newRow("N with a leading zero") << ""
                                           << "08" << one << zip << archiver << timeout << "without leading zeros";
    QTest::newRow("N with a plus sign") << ""
                                        << "+3" << one << zip << archiver << timeout << "not a whole number";
    QTest::newRow("N empty") << ""
                             << "" << one << zip << archiver << timeout << "not a whole number";
    QTest::newRow("V not a number") << ""
                                    << "5" << QStringList{"1", "x"} << zip << archiver << timeout
                                    << "not a whole number";
    QTest::newRow("V beyond 32 bits") << ""
                                      << "5" << QStringList{"99999999999"} << zip << archiver << timeout
                                      << "not a whole number";
    QTest::newRow("V with leading zeros")
        << ""
        << "8" << QStringList{"1", "007"} << zip << archiver << timeout << "\"007\" is not a whole number";
    QTest::newRow("V with a plus sign") << ""
                                        << "5" << QStringList{"+3"} << zip << archiver << timeout
                                        << "not a whole number";
    QTest::newRow("V negative") << ""
                                << "5" << QStringList{"-1"} << zip << archiver << timeout << "not a whole number";
    QTest::newRow("V with a space") << ""
                                    << "5" << QStringList{" 4"} << zip << archiver << timeout << "not a whole number";
    QTest::newRow("V equal to N") << ""
                                  << "5" << QStringList{"1", "5"} << zip << archiver << timeout << "not below";
    QTest::newRow("V above N") << ""
                               << "5" << QStringList{"9"} << zip << archiver << timeout << "not below";
    QTest::newRow("site is a file") << "update/3"
                                    << "5" << one << zip << archiver << timeout << "is not a folder";
    QTest::newRow("N below the newest") << ""
                                        << "3" << one << zip << archiver << timeout
                                        << "below version 4, the newest on the site";
    QTest::newRow("file in the way") << ""
                                     << "5" << QStringList{"3"} << zip << archiver << timeout << "in the way";
    QTest::newRow("package missing") << ""
                                     << "5" << one << package(QStringLiteral("none.zip")) << archiver << timeout
                                     << "does not exist";
    QTest::newRow("package is a folder") << ""
                                         << "5" << one << folder << archiver << timeout << "not a file";
    QTest::newRow("package is text") << ""
                                     << "5" << one << fileOf("Just some text, not an archive.\n", QStringLiteral("txt"))
                                     << archiver << timeout << "not an archive";
    QTest::newRow("package is empty") << ""
                                      << "5" << one << fileOf(QByteArray()) << archiver << timeout << "not an archive";
    QTest::newRow("package damaged") << ""
                                     << "5" << one << damaged << archiver << timeout
                                     << "is damaged: the data of \"data.bin\" does not match the CRC-32";
    QTest::newRow("package truncated") << ""
                                       << "5" << one << fileOf(zipBytes.left(zipBytes.size() / 2)) << archiver
                                       << timeout << "damaged or incomplete";
    // With a base on the site, the data is checked as the patch is built.
    QTest::newRow("package damaged, patched")
        << ""
        << "5" << QStringList{"2"} << damaged << archiver << timeout << "is damaged";
    QTest::newRow("package encrypted") << ""
                                       << "5" << one
                                       << fileOf(TestFiles::zipOf({{"readme.txt", "r"}}, {QStringLiteral("-pSECRET")}))
                                       << archiver << timeout << "is encrypted";
    QTest::newRow("package holds a link")
        << ""
        << "5" << one << fileOf(TestFiles::craftedZip({"readme.txt", "link:shortcut"})) << archiver << timeout
        << "holds a link, \"shortcut\"";
    QTest::newRow("package holds a pipe") << ""
                                          << "5" << one << fileOf(TestFiles::craftedZip({"readme.txt", "fifo:pipe"}))
                                          << archiver << timeout << "neither a file nor a folder";
    QTest::newRow("package path leaves") << ""
                                         << "5" << one
                                         << fileOf(TestFiles::craftedZip({"readme.txt", "../outside.txt"})) << archiver
                                         << timeout << "leads outside the mod folder";
    QTest::newRow("package reserved name")
        << ""
        << "5" << one << fileOf(TestFiles::craftedZip({"readme.txt", "update.journal"})) << archiver << timeout
        << "keeps that name";
    QTest::newRow("package over 100 times")
        << ""
        << "5" << one << fileOf(TestFiles::zipOf({{"zeros.bin", zeros()}})) << archiver << timeout << "--allow-ratio";
    QTest::newRow("package names in DOS code page")
        << ""
        << "5" << one << fileOf(TestFiles::craftedZip({"cp866:Моды/скрипт.lua"})) << archiver << timeout
        << "7za a -tzip -mcu=on";
    QTest::newRow("control character") << ""
                                       << "5" << one
                                       << fileOf(TestFiles::storedZipOf(
                                              {{"bell\x07.txt", "b"}, {"settings.ini", settingsIni("5")}}))
                                       << archiver << timeout
                                       << "holds \"bell\\x07.txt\", a name with a backslash or a control character";
    QTest::newRow("backslash in a name") << ""
                                         << "5" << one
                                         << fileOf(TestFiles::storedZipOf(
                                                {{"data\\sub\\x.txt", "x"}, {"settings.ini", settingsIni("5")}}))
                                         << archiver << timeout
                                         << "holds \"data\\sub\\x.txt\", a name with a backslash";
    QTest::newRow("Windows: path too long")
        << ""
        << "5" << one << fileOf(TestFiles::storedZipOf({{tooLong, "long"}, {"settings.ini", settingsIni("5")}}))
        << archiver << timeout
        << "holds \"" + tooLong
               + "\", a path too long for Windows: the updater unpacks it into update.staging inside the mod folder, "
                 "so even "
                 "with the mod at a drive's root it would take 260 characters, more than the 259 Windows allows. "
                 "Shorten its folder or file names.";
    QTest::newRow("site's base not an archive")
        << ""
        << "8" << QStringList{"4"} << zip << archiver << timeout << "update.zip\" is not an archive";
    QTest::newRow("package not a zip")
        << ""
        << "5" << one
        << fileOf(TestFiles::zipOf({{"readme.txt", "r"}, {"settings.ini", settingsIni("5")}}, {QStringLiteral("-t7z")}),
                  QStringLiteral("7z"))
        << archiver << timeout << "a 7z archive, not a zip";
    QTest::newRow("package wrapped in a folder")
        << ""
        << "5" << one
        << fileOf(TestFiles::zipOf({{"Большой мод/settings.ini", settingsIni("5")}, {"Большой мод/data/a.txt", "a"}}))
        << archiver << timeout << "inside one folder, \"Большой мод\": players would get the mod as a subfolder";
    QTest::newRow("package without settings.ini") << ""
                                                  << "5" << one << fileOf(TestFiles::zipOf({{"readme.txt", "r"}}))
                                                  << archiver << timeout << "no settings.ini at its top";
    QTest::newRow("settings.ini with another version")
        << ""
        << "5" << one << fileOf(releaseZip("4", {{"readme.txt", "r"}})) << archiver << timeout
        << "says Version=4, but the package is published as version 5";
    QTest::newRow("settings.ini under [General]")
        << ""
        << "5" << one << fileOf(TestFiles::zipOf({{"settings.ini", "[General]\nModName=M\nVersion=5\nURL=http://h\n"}}))
        << archiver << timeout << "nothing under [%General]";
    QTest::newRow("settings.ini without URL")
        << ""
        << "5" << one << fileOf(TestFiles::zipOf({{"settings.ini", "[%General]\nModName=M\nVersion=5\n"}})) << archiver
        << timeout << "gives no URL";
    QTest::newRow("archiver missing") << ""
                                      << "5" << one << zip << "no-such-7za-program" << timeout
                                      << "Cannot run the archiver";
    QTest::newRow("archiver hangs") << ""
                                    << "5" << one << zip << hangingArchiver.program() << 500 << "did not finish";
    QTest::newRow("streamed data unlike the listing")
        << ""
        << "5" << QStringList{"2"} << zip << alteringArchiver.program() << timeout << "does not match the CRC-32";
}

void TestPublish::refusals()
{
    QFETCH(QString, siteFolder);
    QFETCH(QString, newVersion);
    QFETCH(QStringList, older);
    QFETCH(QString, packageFile);
    QFETCH(QString, archiver);
    QFETCH(int, timeoutMs);
    QFETCH(QString, message);

    // A site with earlier publications and a file where a version folder would go.
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/1/version.ini")), "[%General]\nnewVersion=2\n"));
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/2/update.zip")), zipBytes));
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/4/update.zip")), "version 4"));
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/3")), "not a folder"));
    const QStringList before = TestFiles::snapshot(site.path());

    Publication publication{siteFolder.isEmpty() ? site.path() : dir.filePath(siteFolder), newVersion,
                            packageFile.isEmpty() ? release(newVersion) : packageFile};
    publication.olderVersions = older;
    Publisher publisher(publication, Archiver(archiver, timeoutMs));

    QVERIFY(!publisher.publish());
    QVERIFY2(publisher.errorString().contains(message), qPrintable(publisher.errorString()));
    QCOMPARE(publisher.writtenFiles(), QStringList());
    QCOMPARE(TestFiles::snapshot(site.path()), before);
}

void TestPublish::eachCallStartsAfresh()
{
    // One publisher called again once the cause of its refusal is fixed, then once more: each call
    // reports its own run alone.
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    QVERIFY(
        TestFiles::write(dir.filePath(QStringLiteral("update/1/update.zip")), releaseZip("1", {{"readme.txt", "1"}})));
    const QString newPackage = dir.filePath(QStringLiteral("new.zip"));
    Publisher publisher({site.path(), QStringLiteral("2"), newPackage});
    QVERIFY(!publisher.publish());
    QVERIFY2(publisher.errorString().contains(QStringLiteral("does not exist")), qPrintable(publisher.errorString()));

    QVERIFY(TestFiles::write(newPackage, releaseZip("2", {{"readme.txt", "2"}})));
    QStringList written;
    for (const char *file : {"update/2/update.zip", "update/2/update-from-1.zip", "update/2/files.json",
                             "update/1/version.ini", "update/2/version.ini", "update/versions.txt"})
        written.append(dir.filePath(QLatin1String(file)));
    // The second call has the same package on the site already: it writes nothing.
    for (int call = 1; call <= 2; ++call) {
        QVERIFY2(publisher.publish(), qPrintable(publisher.errorString()));
        QCOMPARE(publisher.errorString(), QString());
        QCOMPARE(publisher.writtenFiles(), call == 1 ? written : QStringList());
        QCOMPARE(publisher.offerLines().size(), call == 1 ? 1 : 0);
        QCOMPARE(publisher.notes().filter(QStringLiteral("nothing changed")).size(), call == 1 ? 0 : 1);
    }

    QVERIFY(QFile::remove(newPackage));
    QVERIFY(!publisher.publish());
    QCOMPARE(publisher.writtenFiles(), QStringList());
    QCOMPARE(publisher.offerLines(), QStringList());
}

void TestPublish::toolRefuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString release5 = release(QStringLiteral("5"));
    const QString release1 = release(QStringLiteral("1"));
    const QString damaged = fileOf(damagedReleaseZip());
    const QString escapeNotes = fileOf("New maps\n\x1b[31mred\x1b[0m\n", QStringLiteral("txt"));
    // "file: exe.jpg" as shown, and a line break the line count would not see.
    const QString overrideNotes = fileOf(QString::fromUtf8("New maps\nfile: \u202egpj.exe\n").toUtf8(),
                                         QStringLiteral("txt"));
    const QString separatorNotes = fileOf(QString::fromUtf8("New maps\u2028Установлена версия 99.\n").toUtf8(),
                                          QStringLiteral("txt"));
    QTest::newRow("bad N") << QStringList{"1.2", release5, "--from", "1"} << 1 << "not a whole number";
    QTest::newRow("N with a leading zero")
        << QStringList{"08", release5, "--from", "1"} << 1 << "without leading zeros";
    QTest::newRow("key missing") << QStringList{"5", release5, "--from", "1", "--key", package("none.key")} << 1
                                 << "Cannot sign with the key";
    QTest::newRow("key not a key") << QStringList{"5", release5, "--from",
                                                  "1", "--key",  privateFileOf("Not a key in PEM form.\n")}
                                   << 1 << "Cannot sign with the key";
    QTest::newRow("key is a folder") << QStringList{"5", release5, "--from", "1", "--key", package("content")} << 1
                                     << "Cannot sign with the key";
    QTest::newRow("not an archive") << QStringList{
        "5", fileOf("Just some text, not an archive.\n", QStringLiteral("txt")), "--from",
        "1"} << 1 << "not an archive";
    QTest::newRow("damaged") << QStringList{"5", damaged, "--from", "1"} << 1
                             << "does not match the CRC-32 in its listing";
    QTest::newRow("over 100 times") << QStringList{"5", fileOf(TestFiles::zipOf({{"zeros.bin", zeros()}})), "--from",
                                                   "1"}
                                    << 1 << "--allow-ratio";
    QTest::newRow("names in DOS code page")
        << QStringList{"5", fileOf(TestFiles::craftedZip({"cp866:Моды/скрипт.lua"})), "--from", "1"} << 1
        << "Re-pack it with UTF-8 names";
    QTest::newRow("list and all older") << QStringList{"5", release5, "--from", "1", "--all-older"} << 2
                                        << "either --from or --all-older";
    const QStringList toOne{"5", release5, "--from", "1"};
    QTest::newRow("base without a file") << toOne + QStringList{"--base", "1"} << 2 << "V=FILE";
    QTest::newRow("base without a version") << toOne + QStringList{"--base", "=" + release1} << 2 << "V=FILE";
    QTest::newRow("base given twice")
        << toOne
               + QStringList{"--base", "1=" + release1, "--base",
                             "1=" + release(QStringLiteral("1"), QStringLiteral("content2"))}
        << 2 << "more than once";
    QTest::newRow("base of a version not offered")
        << toOne + QStringList{"--base", "2=" + release1} << 1 << "version 5 is not offered to it";
    QTest::newRow("base of an unpublishable version")
        << toOne + QStringList{"--base", "01=" + release1} << 1 << "\"01\" is not a whole number";
    QTest::newRow("base beyond --patches-for") << toOne + QStringList{"--base", "1=" + release1, "--patches-for", "0"}
                                               << 1 << "--patches-for 0 builds no patch";
    QTest::newRow("base missing") << toOne + QStringList{"--base", "1=" + package("none.zip")} << 1 << "does not exist";
    QTest::newRow("base not an archive")
        << toOne + QStringList{"--base", "1=" + fileOf("Just some text, not an archive.\n", QStringLiteral("txt"))} << 1
        << "not an archive";
    QTest::newRow("base damaged") << toOne + QStringList{"--base", "1=" + damaged} << 1 << "is damaged";
    QTest::newRow("base path leaves")
        << toOne + QStringList{"--base", "1=" + fileOf(TestFiles::craftedZip({"readme.txt", "../outside.txt"}))} << 1
        << "leads outside the mod folder";
    QTest::newRow("base holds a link")
        << toOne + QStringList{"--base", "1=" + fileOf(TestFiles::craftedZip({"readme.txt", "link:shortcut"}))} << 1
        << "holds a link";
    QTest::newRow("notes missing") << toOne + QStringList{"--notes", package("none.txt")} << 1
                                   << "Cannot read the notes";
    QTest::newRow("notes over 20 lines") << toOne
                                                + QStringList{"--notes", fileOf(QByteArray("A line.\r\n").repeated(21),
                                                                                QStringLiteral("txt"))}
                                         << 1 << "at most 20 lines and 4096 bytes of UTF-8";
    QTest::newRow("notes over 4 KiB") << toOne
                                             + QStringList{"--notes",
                                                           fileOf(QByteArray(4097, 'a'), QStringLiteral("txt"))}
                                      << 1 << "at most 20 lines and 4096 bytes of UTF-8";
    QTest::newRow("notes not UTF-8")
        << toOne + QStringList{"--notes", fileOf("\xcd\xee\xe2\xfb\xe5 \xea\xe0\xf0\xf2\xfb\n", QStringLiteral("txt"))}
        << 1 << "are not UTF-8 text";
    QTest::newRow("notes with a control character")
        << toOne + QStringList{"--notes", escapeNotes} << 1
        << "Line 2 of the notes \"" + QDir::toNativeSeparators(escapeNotes) + "\" holds the control character U+001b";
    QTest::newRow("notes with a bidi override")
        << toOne + QStringList{"--notes", overrideNotes} << 1
        << "Line 2 of the notes \"" + QDir::toNativeSeparators(overrideNotes) + "\" holds the control character U+202e";
    QTest::newRow("notes with a line separator") << toOne + QStringList{"--notes", separatorNotes} << 1
                                                 << "Line 1 of the notes \"" + QDir::toNativeSeparators(separatorNotes)
                                                        + "\" holds the control character U+2028";
    QTest::newRow("notes without text") << toOne + QStringList{"--notes", fileOf("\r\n  \n", QStringLiteral("txt"))}
                                        << 1 << "hold no text";
    QTest::newRow("player files take settings.ini")
        << toOne + QStringList{"--player-files", "saves/**", "--player-files", "*.INI"} << 1
        << "--player-files \"*.INI\" takes settings.ini, which is always the release's";
    QTest::newRow("patches-for negative")
        << toOne + QStringList{"--patches-for", "-1"} << 2 << "--patches-for a whole number";
    QTest::newRow("patches-for not a number")
        << toOne + QStringList{"--patches-for", "two"} << 2 << "--patches-for a whole number";
}

void TestPublish::toolRefuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir site;
    QVERIFY(site.isValid());
    QVERIFY(TestFiles::write(QDir(site.path()).filePath(QStringLiteral("update/1/version.ini")),
                             "[%General]\nnewVersion=2\n"));
    checkToolRefuses(site.path(), QStringList{site.path()} + arguments, exitCode, message);
}

void TestPublish::toolAllowsRatio()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());
    QVERIFY(TestFiles::write(package(QStringLiteral("zeros/zeros.bin")), zeros()));
    const QString dense = release(QStringLiteral("5"), QStringLiteral("zeros"));
    const ToolRun run = runPublishTool({site.path(), QStringLiteral("5"), dense, QStringLiteral("--from"),
                                        QStringLiteral("1"), QStringLiteral("--allow-ratio")});
    QVERIFY2(run.finished, "updater-publish did not finish");
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(TestFiles::read(QDir(site.path()).filePath(QStringLiteral("update/5/update.zip"))),
             TestFiles::read(dense));
}

// Updaters refuse a list of files larger than FileManifest::maxBytes: published, its players could
// never check nor repair the mod. 240,000 empty files make about 69 MB of list.
void TestPublish::refusesListUpdatersRefuse()
{
#ifdef Q_OS_WIN
    // Under Wine 7za takes over the tool's minute to list so many entries; the bound is the same code everywhere.
    QSKIP("Listing 240,000 entries outlasts the archiver's time limit under Wine.");
#endif
    Tree files{{QStringLiteral("settings.ini"), settingsIni(QStringLiteral("1"))}};
    for (int file = 0; file < 240000; ++file)
        files.insert(QStringLiteral("f/%1").arg(file, 6, 10, QLatin1Char('0')), QByteArray());
    QVERIFY(TestFiles::write(package(QStringLiteral("many-files.zip")), TestFiles::storedZipOf(files)));
    QTemporaryDir site;
    QVERIFY(site.isValid());

    Publisher publisher({site.path(), QStringLiteral("1"), package(QStringLiteral("many-files.zip"))});
    QVERIFY(!publisher.publish());
    QVERIFY2(publisher.errorString().contains(
                 QStringLiteral("holds more files than players' updaters take in a list of files: the list would be "
                                "larger than %1 bytes")
                     .arg(FileManifest::maxBytes)),
             qPrintable(publisher.errorString()));
    QVERIFY(publisher.writtenFiles().isEmpty());
    QVERIFY(!QFileInfo::exists(QDir(site.path()).filePath(UpdateSite::filesManifestPath(QStringLiteral("1")))));
}

void TestPublish::namesWindowsTakes()
{
    // Names only close to those Windows refuses, over an older release with one it refuses: that
    // package is only compared with, never unpacked, and the new release may be its repair.
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/4/update.zip")),
                             releaseZip("4", {{"readme.", "r"}, {"Data/a.txt", "a"}, {"data/A.txt", "A"}})));
    const QString longest = QString(100, 'a') + '/' + QString(136, 'b') + ".txt"; // 241: 259 under "C:\update.staging\"
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("new.zip")), releaseZip("5", {{"console.txt", "c"},
                                                                                       {"com10.txt", "c"},
                                                                                       {"nul-free.txt", "n"},
                                                                                       {"auxiliary/readme.txt", "a"},
                                                                                       {"Data/map.v2.txt", "m"},
                                                                                       {"Data/a.txt", "fixed"},
                                                                                       {"Data/b.txt", "b"},
                                                                                       {longest, "l"}})));

    Publication publication{site.path(), QStringLiteral("5"), dir.filePath(QStringLiteral("new.zip"))};
    publication.olderVersions = QStringList{QStringLiteral("4")};
    Publisher publisher(publication);
    QVERIFY2(publisher.publish(), qPrintable(publisher.errorString()));
    QCOMPARE(TestFiles::unpackedFiles(dir.filePath(QStringLiteral("update/5/update.zip"))).value(longest),
             QByteArray("l"));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("update/5/update-from-4.zip"))));
}

void TestPublish::windowsNameWording_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("expected");

    QTest::newRow("case twins") << QStringList{"Data/a.txt", "data/A.txt"}
                                << "holds \"Data/a.txt\" and \"data/A.txt\", which differ only in letter case";
    QTest::newRow("Cyrillic case twins") << QStringList{"Моды/a.lua", "моды/b.lua"}
                                         << "holds \"Моды/a.lua\" and \"моды/b.lua\", which differ only in letter case";
    QTest::newRow("a folder and a file in it")
        << QStringList{"Textures", "textures/x.dds"} << "holds \"Textures\" and \"textures/x.dds\", which differ";
    QTest::newRow("con") << QStringList{"con"} << "holds \"con\": Windows keeps the name \"con\" for a device";
    QTest::newRow("Aux.txt") << QStringList{"Aux.txt"} << "Windows keeps the name \"Aux.txt\" for a device";
    QTest::newRow("nul in a folder") << QStringList{"data/nul.dds"}
                                     << "holds \"data/nul.dds\": Windows keeps the name \"nul.dds\"";
    QTest::newRow("com1.ini") << QStringList{"com1.ini"} << "Windows keeps the name \"com1.ini\" for a device";
    QTest::newRow("LPT³") << QStringList{"LPT³.cfg"} << "Windows keeps the name \"LPT³.cfg\" for a device";
    QTest::newRow("trailing dot") << QStringList{"readme."}
                                  << "holds \"readme.\": the name \"readme.\" ends in a dot or a space";
    QTest::newRow("trailing space") << QStringList{"data /x.txt"}
                                    << "holds \"data /x.txt\": the name \"data \" ends in a dot or a space";
    QTest::newRow("colon") << QStringList{"notes:draft.txt"}
                           << "holds \"notes:draft.txt\": Windows does not allow the character \":\" in names";
    QTest::newRow("question mark") << QStringList{"why?.txt"} << "Windows does not allow the character \"?\" in names";
}

void TestPublish::windowsNameWording()
{
    // The publisher's own row runs 7za on one such package; each defect's wording is judged here on its listing.
    QFETCH(QStringList, paths);
    QFETCH(QString, expected);
    PackageInspection inspection(nullptr);
    QVERIFY(!inspection.checkWindowsNames(QStringLiteral("pkg.zip"), TestFiles::listingOf(paths)));
    QVERIFY2(inspection.errorString().startsWith(QStringLiteral("The package \"pkg.zip\" "))
                 && inspection.errorString().contains(expected),
             qPrintable(inspection.errorString()));
}

void TestPublish::toolHelp()
{
    const ToolRun run = runPublishTool({QStringLiteral("--help")});
    QVERIFY2(run.finished, "updater-publish did not finish");
    QCOMPARE(run.exitCode, 0);
    for (const char *part : {"--from", "--all-older", "--allow-ratio", "--key", "SITE", "PACKAGE", "keygen KEYFILE",
                             "PublicKey=", "12.4 MB", "--base <V=FILE>", "--patches-for <K>",
                             "update/N/update-from-V.zip", "--no-player-files <GLOB>"})
        QVERIFY2(run.out.contains(QLatin1String(part)), part);
}

void TestPublish::redirectedOutputIsUtf8()
{
    // Cyrillic that the tool prints back: the site's and the package's names, in lines on both
    // streams, for a settings.ini saved as "ANSI" by Notepad ("Мой мод" in Windows-1251).
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir dir(folder.path());
    const QString site = dir.filePath(QString::fromUtf8("сайт мода"));
    const QString pkg = dir.filePath(QString::fromUtf8("пакет.zip"));
    const QByteArray windows1251Ini = "[%General]\nModName=\xCC\xEE\xE9 \xEC\xEE\xE4\nVersion=1\nURL="
                                      + nowhereUrl.toLatin1() + "\n";
    QVERIFY(TestFiles::write(pkg, TestFiles::zipOf({{QStringLiteral("settings.ini"), windows1251Ini},
                                                    {QStringLiteral("readme.txt"), "1"}})));

    const ToolRun run = runPublishTool({site, QStringLiteral("1"), pkg});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("Wrote ") + QDir::toNativeSeparators(site)), qPrintable(run.out));
    QVERIFY2(run.err.contains(
                 QStringLiteral("\"%1\" is not UTF-8: it was read as Windows-1251").arg(QDir::toNativeSeparators(pkg))),
             qPrintable(run.err));
}

void TestPublish::keygenWritesPrivateKey()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString keyFile = QDir(folder.path()).filePath(QStringLiteral("author.key"));

    const ToolRun run = keygen(keyFile);
    QVERIFY2(run.finished, "updater-publish did not finish");
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Exactly one line, so that a script can take it as it is.
    QVERIFY2(run.out.endsWith(QLatin1Char('\n')) && run.out.count(QLatin1Char('\n')) == 1, qPrintable(run.out));
    const QByteArray printedKey = run.out.trimmed().toLatin1();
    QVERIFY2(ReleaseSignature::isPublicKey(printedKey), printedKey.constData());
    QVERIFY2(run.err.contains(QStringLiteral("PublicKey=") + QString::fromLatin1(printedKey)), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("--key ") + QDir::toNativeSeparators(keyFile)), qPrintable(run.err));

    QVERIFY(QFileInfo(keyFile).isFile());
#ifdef Q_OS_WIN
    const QString beyondOwner = accessBeyondOwner(keyFile);
    QVERIFY2(beyondOwner.isEmpty(), qPrintable(beyondOwner));
#else
    // Whoever runs the test is the owner, so the "User" bits only repeat the owner's.
    const QFileDevice::Permissions userBits = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    QCOMPARE(int(QFileInfo(keyFile).permissions() & ~userBits), int(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
#endif
}

void TestPublish::keygenRefuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // Relative to a folder that holds an earlier key, "old.key".
    QTest::newRow("key file exists") << QStringList{"keygen", "old.key"} << 1 << "never overwritten";
    QTest::newRow("folder missing") << QStringList{"keygen", "missing/new.key"} << 1 << "Cannot write the key";
    QTest::newRow("no key file") << QStringList{"keygen"} << 2 << "one KEYFILE";
    QTest::newRow("two key files") << QStringList{"keygen", "a.key", "b.key"} << 2 << "one KEYFILE";
    QTest::newRow("with a publishing option")
        << QStringList{"keygen", "new.key", "--from", "1"} << 2 << "takes no options";
}

void TestPublish::keygenRefuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir dir(folder.path());
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("old.key")), "the key every release so far is signed with"));

    QStringList absolute;
    for (const QString &argument : std::as_const(arguments))
        absolute.append(argument.endsWith(QLatin1String(".key")) ? dir.filePath(argument) : argument);
    checkToolRefuses(folder.path(), absolute, exitCode, message);
}

void TestPublish::keyOthersCanReadIsWarnedOf()
{
#ifndef Q_OS_WIN
    QSKIP("only Windows says in an access list who may read a key; elsewhere such a key is refused (keyContinuity)");
#else
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir dir(folder.path());
    const QString site = dir.filePath(QStringLiteral("site"));
    const QString keyFile = dir.filePath(QStringLiteral("author.key"));
    const ToolRun made = keygen(keyFile);
    QVERIFY2(made.finished && made.exitCode == 0, qPrintable(made.err));
    const QByteArray printedKey = made.out.trimmed().toLatin1();
    const QString warning = QStringLiteral("The key file \"%1\" can be read by").arg(QDir::toNativeSeparators(keyFile));

    // keygen's key is its maker's alone.
    ToolRun run = runPublishTool({site, QStringLiteral("1"),
                                  release(QStringLiteral("1"), QStringLiteral("content"), printedKey), "--key",
                                  keyFile});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(!run.err.contains(warning), qPrintable(run.err));

    // Readable by everyone: published all the same, with a word about it.
    QVERIFY(letEveryoneRead(keyFile));
    run = runPublishTool({site, QStringLiteral("2"),
                          release(QStringLiteral("2"), QStringLiteral("content2"), printedKey), "--key", keyFile});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(warning), qPrintable(run.err));
#endif
}

void TestPublish::signsEveryDescriptor()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QString keyFile = QDir(packages.path()).filePath(QStringLiteral("signs-every.key"));
    const ToolRun made = keygen(keyFile);
    QVERIFY2(made.finished && made.exitCode == 0, qPrintable(made.err));
    const QByteArray printedKey = made.out.trimmed().toLatin1();

    const QString pkg = release(QStringLiteral("4"), QStringLiteral("content"), printedKey);
    const ToolRun run = runPublishTool({site.path(), QStringLiteral("4"), pkg, QStringLiteral("--from"),
                                        QStringLiteral("1,2,3"), QStringLiteral("--key"), keyFile});
    QVERIFY2(run.finished, "updater-publish did not finish");
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out.count(QStringLiteral("Wrote ")), 7);

    const QDir dir(site.path());
    for (const char *older : {"1", "2", "3", "4"}) {
        checkDescriptor(dir.filePath(QStringLiteral("update/%1/version.ini").arg(QLatin1String(older))),
                        QStringLiteral("4"), TestFiles::read(pkg), printedKey);
        if (QTest::currentTestFailed())
            return;
    }
    // Another key's signature is no signature: the check above is not one that anything passes.
    const UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(
        dir.filePath(QStringLiteral("update/1/version.ini")));
    QVERIFY(!ReleaseSignature::verify(publicKey, descriptor.signedMessage(modName), descriptor.signature));
}

void TestPublish::notesAreSignedInEveryDescriptor()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QString pkg = release(QStringLiteral("4"), QStringLiteral("content"), publicKey);
    const QStringList publish{site.path(),
                              QStringLiteral("4"),
                              pkg,
                              QStringLiteral("--from"),
                              QStringLiteral("1,2,3"),
                              QStringLiteral("--key"),
                              signingKey};
    const ToolRun first = runPublishTool(publish);
    QVERIFY2(first.finished && first.exitCode == 0, qPrintable(first.err));

    // The same package again with a note is a change, not "nothing changed": every descriptor gets it.
    // As many lines as players are shown, written by Notepad: a byte order mark, CR LF, a last line end.
    QStringList lines;
    for (int line = 1; line <= UpdateSite::maxNotesLines; ++line)
        lines << QString::fromUtf8("Исправление %1").arg(line);
    const QString notesFile = package(QStringLiteral("notes-20-lines.txt"));
    QVERIFY(TestFiles::write(notesFile, "\xEF\xBB\xBF" + lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n"));
    const ToolRun second = runPublishTool(publish + QStringList{QStringLiteral("--notes"), notesFile});
    QVERIFY2(second.finished && second.exitCode == 0, qPrintable(second.err));
    QVERIFY2(!second.out.contains(QStringLiteral("nothing changed")), qPrintable(second.out));

    const QDir dir(site.path());
    for (const char *version : {"1", "2", "3", "4"}) {
        const QString path = dir.filePath(UpdateSite::descriptorPath(QLatin1String(version)));
        checkDescriptor(path, QStringLiteral("4"), TestFiles::read(pkg), publicKey);
        if (QTest::currentTestFailed())
            return;
        const UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(path);
        QCOMPARE(descriptor.releaseNote(), lines.join(QLatin1Char('\n')));
        QVERIFY2(ReleaseSignature::verify(publicKey, descriptor.notesSignedMessage(modName), descriptor.notesSignature),
                 qPrintable(path));
        // Bound to this release: the same note and signature on another version's descriptor do not verify.
        UpdateSite::Descriptor moved = descriptor;
        moved.newVersion = QStringLiteral("5");
        QVERIFY(!ReleaseSignature::verify(publicKey, moved.notesSignedMessage(modName), moved.notesSignature));
    }
}

void TestPublish::skippedNotesAreBounded()
{
    // Versions 2 to 13, each with its note, each offered to every older version on the site.
    QTemporaryDir site;
    QVERIFY(site.isValid());
    for (int version = 2; version <= 13; ++version) {
        const QString number = QString::number(version);
        const QString notesFile = package(QStringLiteral("notes-%1.txt").arg(version));
        QVERIFY(TestFiles::write(notesFile, QString::fromUtf8("Версия %1\n").arg(version).toUtf8()));
        QStringList arguments{site.path(),
                              number,
                              release(number, QStringLiteral("content"), publicKey),
                              QStringLiteral("--key"),
                              signingKey,
                              QStringLiteral("--notes"),
                              notesFile};
        if (version == 2)
            arguments << QStringLiteral("--from") << QStringLiteral("1");
        const ToolRun run = runPublishTool(arguments);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    }

    // Each older version carries the notes of what its players skip, gathered over the publications,
    // newest first and at most the 10 newest releases with 13's own.
    const QDir dir(site.path());
    for (const int installed : {1, 3, 11, 12}) {
        const QString path = dir.filePath(UpdateSite::descriptorPath(QString::number(installed)));
        const UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(path);
        QCOMPARE(descriptor.releaseNote(), QString::fromUtf8("Версия 13"));
        QStringList expected;
        for (int skipped = 12; skipped > installed && expected.size() < UpdateSite::maxReleasesNoted - 1; --skipped)
            expected << QString::fromUtf8("%1: Версия %1").arg(skipped);
        QStringList earlier;
        for (const UpdateSite::ReleaseNote &note : descriptor.earlierReleaseNotes())
            earlier << note.version + QStringLiteral(": ") + note.text;
        QCOMPARE(earlier, expected);
        QCOMPARE(descriptor.unverifiedSignatures(publicKey, modName, QString::number(installed)), QStringList());
        // Bound to the version they are offered to: version 12's players never skipped these.
        if (!expected.isEmpty())
            QVERIFY(descriptor.unverifiedSignatures(publicKey, modName, QStringLiteral("12"))
                        .contains(QStringLiteral("EarlierNotesSignature")));
    }
}

void TestPublish::signedSiteNeedsKey_data()
{
    QTest::addColumn<QString>("newVersion");
    QTest::addColumn<QString>("older");

    // The site offers version 4 to 1, 2 and 3, signed.
    QTest::newRow("republish to a signed offer") << "4"
                                                 << "3";
    QTest::newRow("republish beside signed offers") << "4"
                                                    << "0";
    QTest::newRow("next version") << "5"
                                  << "4";
}

void TestPublish::signedSiteNeedsKey()
{
    QFETCH(QString, newVersion);
    QFETCH(QString, older);

    QTemporaryDir site;
    QVERIFY(site.isValid());
    const ToolRun signedRun = runPublishTool(
        {site.path(), QStringLiteral("4"), release(QStringLiteral("4"), QStringLiteral("content"), publicKey),
         QStringLiteral("--from"), QStringLiteral("1,2,3"), QStringLiteral("--key"), signingKey});
    QVERIFY2(signedRun.finished && signedRun.exitCode == 0, qPrintable(signedRun.err));

    checkToolRefuses(
        site.path(),
        {site.path(), newVersion, release(newVersion, QStringLiteral("content2")), QStringLiteral("--from"), older}, 1,
        QStringLiteral("releases are signed: give --key"));
}

void TestPublish::sizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");

    const qint64 kb = 1024;
    const qint64 mb = kb * kb;
    const qint64 gb = mb * kb;
    const qint64 tb = gb * kb;
    QTest::newRow("nothing") << qint64(0) << "0 B";
    QTest::newRow("negative") << qint64(-5) << "0 B";
    QTest::newRow("bytes") << qint64(512) << "512 B";
    QTest::newRow("just below KB") << kb - 1 << "1023 B";
    QTest::newRow("one KB") << kb << "1 KB";
    QTest::newRow("KB rounds down") << kb + 511 << "1 KB";
    QTest::newRow("KB rounds up") << kb + 512 << "2 KB";
    QTest::newRow("KB") << 980 * kb << "980 KB";
    QTest::newRow("just below MB") << mb - 513 << "1023 KB";
    QTest::newRow("rounds up to MB") << mb - 512 << "1.0 MB";
    QTest::newRow("one MB") << mb << "1.0 MB";
    QTest::newRow("MB") << qint64(12.4 * mb) << "12.4 MB";
    QTest::newRow("just below GB") << qint64(1023.9 * mb) << "1023.9 MB";
    QTest::newRow("rounds up to GB") << gb - 1 << "1.0 GB";
    QTest::newRow("GB") << gb + gb / 2 << "1.5 GB";
    QTest::newRow("TB") << tb << "1.0 TB";
    QTest::newRow("beyond TB stays TB") << tb * kb << "1024.0 TB";
}

void TestPublish::sizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(SizeText::of(bytes), text);
}

void TestPublish::patchHoldsNewAndChangedFiles_data()
{
    QTest::addColumn<Tree>("oldFiles");
    QTest::addColumn<Tree>("newFiles");
    QTest::addColumn<Tree>("patchFiles");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QStringList>("deltas"); // the changed files the patch carries as deltas

    // Spans several slices of the archiver's output, so files are cut out of it at odd places.
    const QByteArray big = TestFiles::randomBytes(700 * 1024, 7);
    const QByteArray bigChanged = TestFiles::randomBytes(300 * 1024, 8);
    QTest::newRow("new, changed, gone and unchanged")
        << Tree{{"same.txt", "same"}, {"big.bin", big},         {"changed.bin", big},        {"empty", ""},
                {"gone.txt", "bye"},  {"sub/kept.txt", "kept"}, {"sub/gone.txt", "gone too"}}
        << Tree{{"same.txt", "same"}, {"big.bin", big},         {"changed.bin", bigChanged},  {"empty", ""},
                {"new-empty", ""},    {"sub/kept.txt", "kept"}, {"sub/deeper/new.txt", "new"}}
        << Tree{{"changed.bin", bigChanged}, {"new-empty", ""}, {"sub/deeper/new.txt", "new"}}
        << QStringList{"gone.txt", "sub/gone.txt"} << QStringList();
    QTest::newRow("only removals") << Tree{{"a.txt", "a"}, {"b.txt", "b"}} << Tree{{"a.txt", "a"}} << Tree()
                                   << QStringList{"b.txt"} << QStringList();
    // On Windows both names are one file: removing the old one would delete the new one.
    QTest::newRow("only the case changes")
        << Tree{{"Data/Tex.dds", "t"}, {"keep.txt", "k"}} << Tree{{"data/tex.dds", "t"}, {"keep.txt", "k"}}
        << Tree{{"data/tex.dds", "t"}} << QStringList() << QStringList();
    // An older release is only read: the backslash in its name separates folders, as Windows' 7-Zip
    // took it, and the new release repairs the name. A new package holding one is refused.
    QTest::newRow("backslash in the old package")
        << Tree{{"dir\\f.txt", "f"}, {"g.txt", "1"}} << Tree{{"dir/f.txt", "f"}, {"g.txt", "2"}} << Tree{{"g.txt", "2"}}
        << QStringList() << QStringList();
    // Random bytes: neither the zip nor a delta could make the file itself any smaller.
    const QByteArray archive = TestFiles::randomBytes(3 * 1024 * 1024, 9);
    QByteArray patched = archive;
    patched.replace(1024 * 1024, 5, "PATCH");
    patched.insert(2 * 1024 * 1024, "inserted");
    QTest::newRow("a big file changed a little")
        << Tree{{"data/archive.pak", archive}, {"small.txt", "1"}}
        << Tree{{"data/archive.pak", patched}, {"small.txt", "2"}} << Tree{{"small.txt", "2"}} << QStringList()
        << QStringList{"data/archive.pak"};
}

void TestPublish::patchHoldsNewAndChangedFiles()
{
    QFETCH(Tree, oldFiles);
    QFETCH(Tree, newFiles);
    QFETCH(Tree, patchFiles);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, deltas);

    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/1/update.zip")), releaseZip("1", oldFiles)));
    const QString newPackage = dir.filePath(QStringLiteral("new.zip"));
    QVERIFY(TestFiles::write(newPackage, releaseZip("2", newFiles)));

    Publication publication{site.path(), QStringLiteral("2"), newPackage};
    publication.olderVersions = QStringList{QStringLiteral("1")};
    Publisher publisher(publication);
    QVERIFY2(publisher.publish(), qPrintable(publisher.errorString()));

    const QString patch = dir.filePath(QStringLiteral("update/2/update-from-1.zip"));
    Tree files = TestFiles::unpackedFiles(patch);
    PatchManifest manifest;
    QVERIFY2(manifest.read(files.take(QStringLiteral("update.patch.json"))), qPrintable(manifest.errorString()));
    // Each delta makes the new file of the old one, as the manifest says.
    QStringList deltaPaths;
    qint64 deltaTargetBytes = 0;
    for (const PatchManifest::Delta &delta : std::as_const(manifest.deltas)) {
        deltaPaths.append(delta.path);
        deltaTargetBytes += newFiles.value(delta.path).size();
        QCOMPARE(QString::fromLatin1(delta.baseSha256), sha256Of(oldFiles.value(delta.path)));
        QCOMPARE(QString::fromLatin1(delta.sha256), sha256Of(newFiles.value(delta.path)));
        QTemporaryDir work;
        QVERIFY(TestFiles::write(work.filePath("base"), oldFiles.value(delta.path)));
        QVERIFY(TestFiles::write(work.filePath("delta"), files.take(delta.name)));
        FileDelta applied;
        QVERIFY2(applied.apply(work.filePath("base"), work.filePath("delta"), work.filePath("out"), delta.size),
                 qPrintable(applied.errorString()));
        QCOMPARE(TestFiles::read(work.filePath("out")), newFiles.value(delta.path));
    }
    QCOMPARE(deltaPaths, deltas);
    // A few bytes changed in megabytes: the patch is a small part of the file.
    if (!deltas.isEmpty())
        QVERIFY(QFileInfo(patch).size() < deltaTargetBytes / 50);
    // settings.ini changes with every release: it always comes along.
    QCOMPARE(files.take(QStringLiteral("settings.ini")), settingsIni("2"));
    QCOMPARE(files, patchFiles);
    QCOMPARE(manifest.fromVersion, QStringLiteral("1"));
    QCOMPARE(manifest.toVersion, QStringLiteral("2"));
    QStringList removedPaths;
    for (const PatchManifest::Removal &removal : std::as_const(manifest.removed)) {
        removedPaths.append(removal.path);
        QCOMPARE(QString::fromLatin1(removal.sha256), sha256Of(oldFiles.value(removal.path)));
    }
    QCOMPARE(removedPaths, removed);
}

void TestPublish::patchDescriptors_data()
{
    addSigningRows();
}

void TestPublish::patchDescriptors()
{
    QFETCH(bool, withKey);

    // Versions 1 and 2 were published here; 0 never was, so there is nothing to patch it from.
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    const QByteArray key = withKey ? publicKey : QByteArray();
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/1/update.zip")),
                             releaseZip("1", {{"content/readme.txt", "Version 1\n"}}, key)));
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/2/update.zip")),
                             releaseZip("2", {{"content/readme.txt", "Version 2\n"}, {"old.txt", "old"}}, key)));
    const QStringList before = TestFiles::snapshot(site.path());

    const QString pkg = release(QStringLiteral("3"), QStringLiteral("content"), key);
    const QByteArray zipBytes = TestFiles::read(pkg);
    QStringList arguments{site.path(), QStringLiteral("3"), pkg, QStringLiteral("--from"), QStringLiteral("1,2,0")};
    if (withKey)
        arguments << QStringLiteral("--key") << signingKey;
    const ToolRun run = runPublishTool(arguments);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));

    // What each version gets, then the package and patches before the descriptors that name them.
    const auto patchSize = [&](const char *version) {
        return SizeText::of(
            QFileInfo(dir.filePath(QStringLiteral("update/3/update-from-%1.zip").arg(QLatin1String(version)))).size());
    };
    QStringList expectedLines{QStringLiteral("Version 1: patch update-from-1.zip, %1.").arg(patchSize("1")),
                              QStringLiteral("Version 2: patch update-from-2.zip, %1.").arg(patchSize("2")),
                              QStringLiteral("Version 0: full package, %1: no package of version 0 to compare with "
                                             "(on the site, or given with --base 0=FILE).")
                                  .arg(SizeText::of(zipBytes.size()))};
    for (const char *file : {"update/3/update.zip", "update/3/update-from-1.zip", "update/3/update-from-2.zip",
                             "update/3/files.json", "update/1/version.ini", "update/2/version.ini",
                             "update/0/version.ini", "update/3/version.ini", "update/versions.txt"})
        expectedLines.append(QStringLiteral("Wrote ") + QDir::toNativeSeparators(dir.filePath(QLatin1String(file))));
    QCOMPARE(run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expectedLines);
    QStringList added = TestFiles::snapshot(site.path());
    for (const QString &entry : before)
        added.removeOne(entry);
    QCOMPARE(added.size(), expectedLines.size() - 3 + 2); // and the folders 0 and 3, nothing else

    for (const char *older : {"1", "2"}) {
        const QString version = QLatin1String(older);
        const UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(
            dir.filePath(QStringLiteral("update/%1/version.ini").arg(version)));
        QCOMPARE(descriptor.newVersion, QStringLiteral("3"));
        // The full package stays described, for updaters that do not know patches.
        QCOMPARE(QString::fromLatin1(descriptor.sha256), sha256Of(zipBytes));
        QCOMPARE(descriptor.packageSize, qint64(zipBytes.size()));
        if (withKey)
            QVERIFY(ReleaseSignature::verify(publicKey, descriptor.signedMessage(modName), descriptor.signature));
        else
            QCOMPARE(descriptor.signature, QByteArray());
        const QByteArray patch = TestFiles::read(
            dir.filePath(QStringLiteral("update/3/update-from-%1.zip").arg(version)));
        QVERIFY(!patch.isEmpty());
        QCOMPARE(descriptor.patch, QStringLiteral("update-from-%1.zip").arg(version));
        QCOMPARE(descriptor.patchSize, qint64(patch.size()));
        QCOMPARE(QString::fromLatin1(descriptor.patchSha256), sha256Of(patch));
        QCOMPARE(descriptor.size, SizeText::of(patch.size()));
        if (withKey)
            QVERIFY(ReleaseSignature::verify(publicKey, descriptor.patchSignedMessage(modName, version),
                                             descriptor.patchSignature));
        else
            QCOMPARE(descriptor.patchSignature, QByteArray());
    }
    const QString fullOnly = dir.filePath(QStringLiteral("update/0/version.ini"));
    checkDescriptor(fullOnly, QStringLiteral("3"), zipBytes, withKey ? publicKey : QByteArray());
    QVERIFY(!UpdateSite::Descriptor::read(fullOnly).mentionsPatch());
}

void TestPublish::basePackagesGiven()
{
    // The site's package of version 1 differs from the one given, and version 0 has none.
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    const Tree newFiles{{"mod.txt", "new"}, {"settings.ini", settingsIni("2")}};
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/1/update.zip")),
                             TestFiles::zipOf({{"mod.txt", "new"}, {"site-only.txt", "s"}})));
    QVERIFY(TestFiles::write(
        dir.filePath(QStringLiteral("given1.zip")),
        TestFiles::zipOf({{"mod.txt", "new"}, {"given-only.txt", "g"}, {"settings.ini", settingsIni("2")}})));
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("given0.zip")), releaseZip("0", {{"mod.txt", "old"}})));
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("new.zip")), TestFiles::zipOf(newFiles)));

    const ToolRun run = runPublishTool({site.path(), QStringLiteral("2"), dir.filePath(QStringLiteral("new.zip")),
                                        QStringLiteral("--from"), QStringLiteral("0,1"), QStringLiteral("--base"),
                                        QStringLiteral("1=") + dir.filePath(QStringLiteral("given1.zip")),
                                        QStringLiteral("--base"),
                                        QStringLiteral("0=") + dir.filePath(QStringLiteral("given0.zip"))});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));

    Tree fromOne = TestFiles::unpackedFiles(dir.filePath(QStringLiteral("update/2/update-from-1.zip")));
    PatchManifest manifest;
    QVERIFY2(manifest.read(fromOne.take(QStringLiteral("update.patch.json"))), qPrintable(manifest.errorString()));
    QCOMPARE(fromOne, Tree());
    QCOMPARE(manifest.removed.size(), 1);
    QCOMPARE(manifest.removed.constFirst().path, QStringLiteral("given-only.txt"));

    Tree fromZero = TestFiles::unpackedFiles(dir.filePath(QStringLiteral("update/2/update-from-0.zip")));
    QVERIFY(fromZero.remove(QStringLiteral("update.patch.json")) == 1);
    QCOMPARE(fromZero, newFiles);
}

void TestPublish::patchesForHighestVersions_data()
{
    QTest::addColumn<QStringList>("limit");
    QTest::addColumn<QStringList>("patched");

    QTest::newRow("all by default") << QStringList() << QStringList{"2", "9", "10"};
    // By number: as text, "10" would sort below "9".
    QTest::newRow("the two highest") << QStringList{"--patches-for", "2"} << QStringList{"9", "10"};
    QTest::newRow("none") << QStringList{"--patches-for", "0"} << QStringList();
}

void TestPublish::patchesForHighestVersions()
{
    QFETCH(QStringList, limit);
    QFETCH(QStringList, patched);

    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    const QStringList versions{"2", "9", "10"};
    for (const QString &version : versions)
        QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/%1/update.zip").arg(version)), zipBytes));

    const ToolRun run = runPublishTool(QStringList{site.path(), QStringLiteral("11"),
                                                   release(QStringLiteral("11"), QStringLiteral("content2")),
                                                   QStringLiteral("--from"), versions.join(QLatin1Char(','))}
                                       + limit);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));

    QStringList expectedFiles{QStringLiteral("files.json"), QStringLiteral("update.zip"),
                              QStringLiteral("version.ini")};
    for (const QString &version : patched)
        expectedFiles.append(QStringLiteral("update-from-%1.zip").arg(version));
    expectedFiles.sort();
    QCOMPARE(QDir(dir.filePath(QStringLiteral("update/11"))).entryList(QDir::Files), expectedFiles);
    for (const QString &version : versions) {
        const UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(
            dir.filePath(QStringLiteral("update/%1/version.ini").arg(version)));
        QVERIFY2(descriptor.mentionsPatch() == patched.contains(version), qPrintable(version));
    }
}

void TestPublish::republishingReplacesPatches()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/1/update.zip")), TestFiles::zipOf({{"a.txt", "1"}})));
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/2/update.zip")), TestFiles::zipOf({{"a.txt", "2"}})));
    const QStringList publishThree{site.path(), QStringLiteral("3"), release(QStringLiteral("3")),
                                   QStringLiteral("--from"), QStringLiteral("1,2")};
    ToolRun run = runPublishTool(publishThree);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    const QString patchFromOne = dir.filePath(QStringLiteral("update/3/update-from-1.zip"));
    const QString patchFromTwo = dir.filePath(QStringLiteral("update/3/update-from-2.zip"));
    QVERIFY(QFileInfo::exists(patchFromOne));
    const QByteArray firstPatch = TestFiles::read(patchFromTwo);

    // A later build of version 3, patched for version 2 only.
    QStringList republish = publishThree;
    republish[2] = release(QStringLiteral("3"), QStringLiteral("content2"));
    run = runPublishTool(
        republish + QStringList{QStringLiteral("--patches-for"), QStringLiteral("1"), QStringLiteral("--replace")});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("Removed ") + QDir::toNativeSeparators(patchFromOne) + QLatin1Char('\n')),
             qPrintable(run.out));

    QVERIFY(!QFileInfo::exists(patchFromOne));
    const QByteArray patch = TestFiles::read(patchFromTwo);
    QVERIFY(patch != firstPatch);
    QCOMPARE(TestFiles::unpackedFiles(patchFromTwo).value(QStringLiteral("readme.txt")),
             QByteArray("Version 4, fixed\n"));
    const UpdateSite::Descriptor two = UpdateSite::Descriptor::read(
        dir.filePath(QStringLiteral("update/2/version.ini")));
    QCOMPARE(QString::fromLatin1(two.patchSha256), sha256Of(patch));
    const UpdateSite::Descriptor one = UpdateSite::Descriptor::read(
        dir.filePath(QStringLiteral("update/1/version.ini")));
    QVERIFY(!one.mentionsPatch());
    QCOMPARE(QString::fromLatin1(one.sha256), sha256Of(TestFiles::read(republish[2])));
}

void TestPublish::republishingKeepsPackageAndPatches_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("listChanges"); // the list of files marks other player files
    QTest::newRow("player files") << QStringList{"--player-files", "config/*.cfg"} << true;
    QTest::newRow("notes") << QStringList{"--notes", fileOf("Fixed the bridge.\n", QStringLiteral("txt"))} << false;
}

// The same package again, with other options, rewrites what carries them, and leaves the package
// and the patches as they are: an upload would send them all again.
void TestPublish::republishingKeepsPackageAndPatches()
{
    QFETCH(QStringList, options);
    QFETCH(bool, listChanges);

    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/1/update.zip")),
                             releaseZip(QStringLiteral("1"), {{"config/player.cfg", "volume=1\n"}, {"a.txt", "1"}})));
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/2/update.zip")),
                             releaseZip(QStringLiteral("2"), {{"config/player.cfg", "volume=2\n"}, {"a.txt", "2"}})));
    const QStringList publishThree{
        site.path(), QStringLiteral("3"),
        releaseOf(QStringLiteral("3"),
                  {{"config/player.cfg", "volume=3\n"}, {"a.txt", "3"}, {"b.bin", TestFiles::randomBytes(100000, 3)}})};
    ToolRun run = runPublishTool(publishThree);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));

    // Dated an hour back, as time passing between publications dates them.
    const QDateTime published = QDateTime::currentDateTimeUtc().addSecs(-3600).addMSecs(-123);
    QStringList kept{QStringLiteral("update/3/update.zip"), QStringLiteral("update/3/update-from-1.zip"),
                     QStringLiteral("update/3/update-from-2.zip"), UpdateSite::versionIndexPath()};
    QStringList rewritten{QStringLiteral("update/1/version.ini"), QStringLiteral("update/2/version.ini"),
                          QStringLiteral("update/3/version.ini")};
    (listChanges ? rewritten : kept).append(UpdateSite::filesManifestPath(QStringLiteral("3")));
    for (const QString &path : kept + rewritten) {
        QFile file(dir.filePath(path));
        QVERIFY2(file.open(QIODevice::ReadWrite) && file.setFileTime(published, QFileDevice::FileModificationTime),
                 qPrintable(path));
    }
    QMap<QString, QByteArray> keptBytes;
    for (const QString &path : std::as_const(kept))
        keptBytes.insert(path, TestFiles::read(dir.filePath(path)));

    run = runPublishTool(publishThree + options);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    for (const QString &path : std::as_const(kept)) {
        QVERIFY2(!run.out.contains(QStringLiteral("Wrote ") + QDir::toNativeSeparators(dir.filePath(path))),
                 qPrintable(run.out));
        QCOMPARE(QFileInfo(dir.filePath(path)).lastModified().toUTC(), published);
        QCOMPARE(TestFiles::read(dir.filePath(path)), keptBytes.value(path));
    }
    for (const QString &path : std::as_const(rewritten))
        QVERIFY2(run.out.contains(QStringLiteral("Wrote ") + QDir::toNativeSeparators(dir.filePath(path))),
                 qPrintable(path + QLatin1Char('\n') + run.out));

    // What the descriptors state is still the site's, and they carry the new options.
    const UpdateSite::Descriptor own = UpdateSite::Descriptor::read(
        dir.filePath(QStringLiteral("update/3/version.ini")));
    QCOMPARE(own.notes.isEmpty(), listChanges);
    FileManifest list;
    QVERIFY(list.read(TestFiles::read(dir.filePath(UpdateSite::filesManifestPath(QStringLiteral("3"))))));
    QCOMPARE(list.playerGlobs.isEmpty(), !listChanges);
    run = runPublishTool({QStringLiteral("check"), site.path()});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.out + run.err));
}

// Marked once, a player's file stays the player's in every later release until the author takes the
// mark back.
void TestPublish::playerMarksCarryOver()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    const auto publish = [&](int version, const QStringList &options) {
        const QString text = QString::number(version);
        return runPublishTool(QStringList{site.path(), text,
                                          releaseOf(text, {{"config/player.cfg", "volume=5\n"},
                                                           {"readme.txt", "version " + text.toUtf8()}})}
                              + options);
    };
    // Which files version's list marks as the player's, and by which globs.
    const auto marks = [&](int version, QStringList *globs) {
        FileManifest list;
        QStringList marked;
        if (!list.read(TestFiles::read(dir.filePath(UpdateSite::filesManifestPath(QString::number(version))))))
            return QStringList{QStringLiteral("unreadable")};
        for (const FileManifest::File &file : std::as_const(list.files)) {
            if (file.playerFile)
                marked.append(file.path);
        }
        *globs = list.playerGlobs;
        return marked;
    };
    const QStringList config{QStringLiteral("config/player.cfg")};
    const QStringList configGlob{QStringLiteral("config/*.cfg")};
    QStringList globs;

    ToolRun run = publish(1, {QStringLiteral("--player-files"), configGlob.first()});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(marks(1, &globs), config);
    for (const int version : {2, 3}) {
        run = publish(version, {});
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains(
                     QStringLiteral("Player files (kept from version %1): \"config/*.cfg\"\n").arg(version - 1)),
                 qPrintable(run.out));
        QCOMPARE(marks(version, &globs), config);
        QCOMPARE(globs, configGlob);
    }

    // A new mark joins the kept ones; taking one back makes its files the release's again.
    run = publish(4, {QStringLiteral("--player-files"), QStringLiteral("*.txt")});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(marks(4, &globs), QStringList({QStringLiteral("config/player.cfg"), QStringLiteral("readme.txt")}));
    QCOMPARE(globs, QStringList({QStringLiteral("config/*.cfg"), QStringLiteral("*.txt")}));
    run = publish(5, {QStringLiteral("--no-player-files"), configGlob.first()});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("No longer the player's files: \"config/*.cfg\"\n")), qPrintable(run.out));
    QCOMPARE(marks(5, &globs), QStringList{QStringLiteral("readme.txt")});
    QCOMPARE(globs, QStringList{QStringLiteral("*.txt")});
    run = publish(6, {});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(marks(6, &globs), QStringList{QStringLiteral("readme.txt")});
}

// A list published before the globs were kept marks files only: each stays the player's, and no
// other file of the same name.
void TestPublish::playerMarksFromAnOlderList()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    const Tree files{{"user.cfg", "name=me\n"}, {"maps/user.cfg", "the map's\n"}, {"config/player.cfg", "volume=5\n"}};
    ToolRun run = runPublishTool({site.path(), QStringLiteral("1"), releaseOf(QStringLiteral("1"), files),
                                  QStringLiteral("--player-files"), QStringLiteral("/user.cfg"),
                                  QStringLiteral("--player-files"), QStringLiteral("config/*.cfg")});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    const QString firstList = dir.filePath(UpdateSite::filesManifestPath(QStringLiteral("1")));
    FileManifest list;
    QVERIFY(list.read(TestFiles::read(firstList)));
    QVERIFY(!list.playerGlobs.isEmpty());
    list.playerGlobs.clear();
    QVERIFY(TestFiles::write(firstList, list.toJson()));

    Tree next = files;
    next.insert(QStringLiteral("config/new.cfg"), "not marked before\n");
    run = runPublishTool({site.path(), QStringLiteral("2"), releaseOf(QStringLiteral("2"), next)});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(
        run.out.contains(QStringLiteral("Player files (kept from version 1): \"config/player.cfg\", \"/user.cfg\"\n")),
        qPrintable(run.out));
    QVERIFY(list.read(TestFiles::read(dir.filePath(UpdateSite::filesManifestPath(QStringLiteral("2"))))));
    QMap<QString, bool> marked;
    for (const FileManifest::File &file : std::as_const(list.files))
        marked.insert(file.path, file.playerFile);
    const QMap<QString, bool> expected{{QStringLiteral("config/new.cfg"), false},
                                       {QStringLiteral("config/player.cfg"), true},
                                       {QStringLiteral("maps/user.cfg"), false},
                                       {QStringLiteral("settings.ini"), false},
                                       {QStringLiteral("user.cfg"), true}};
    QCOMPARE(marked, expected);
}

void TestPublish::playerMarksRefused_data()
{
    QTest::addColumn<QStringList>("firstMarks"); // version 1's --player-files, on the site
    QTest::addColumn<bool>("withConfig");        // version 2 still has config/player.cfg
    QTest::addColumn<QStringList>("options");    // version 2's
    QTest::addColumn<QString>("message");

    QTest::newRow("a glob that matches nothing")
        << QStringList() << true << QStringList{"--player-files", "confg/player.cfg"}
        << "--player-files \"confg/player.cfg\" matches no file in the package";
    QTest::newRow("a kept glob that matches nothing")
        << QStringList{"config/*.cfg"} << false << QStringList()
        << "The player files \"config/*.cfg\", marked since version 1, match no file in the package";
    QTest::newRow("taking back a glob not in force")
        << QStringList{"config/*.cfg"} << true << QStringList{"--no-player-files", "*.cfg"}
        << "--no-player-files \"*.cfg\" is not a mark in force: version 1 marks \"config/*.cfg\".";
    QTest::newRow("taking back where nothing is marked")
        << QStringList() << true << QStringList{"--no-player-files", "*.cfg"}
        << "is not a mark in force: the newest release marks no player files.";
    QTest::newRow("giving and taking back one glob")
        << QStringList{"config/*.cfg"} << true << QStringList{"--player-files", "*.txt", "--no-player-files", "*.txt"}
        << "--player-files and --no-player-files both give \"*.txt\"";
}

void TestPublish::playerMarksRefused()
{
    QFETCH(QStringList, firstMarks);
    QFETCH(bool, withConfig);
    QFETCH(QStringList, options);
    QFETCH(QString, message);

    QTemporaryDir site;
    QVERIFY(site.isValid());
    QStringList marking;
    for (const QString &glob : std::as_const(firstMarks))
        marking << QStringLiteral("--player-files") << glob;
    const Tree config{{"config/player.cfg", "volume=5\n"}};
    const ToolRun first = runPublishTool(
        QStringList{site.path(), QStringLiteral("1"), releaseOf(QStringLiteral("1"), config)} + marking);
    QVERIFY2(first.finished && first.exitCode == 0, qPrintable(first.err));
    Tree files{{"readme.txt", "version 2"}};
    if (withConfig)
        files.insert(QStringLiteral("config/player.cfg"), config.first());
    checkToolRefuses(site.path(),
                     QStringList{site.path(), QStringLiteral("2"), releaseOf(QStringLiteral("2"), files)} + options, 1,
                     message);
}

void TestPublish::releasesBuildTheSite()
{
    // The first release makes the site; each later one is offered to every version on it.
    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    const QString site = QDir(parent.path()).filePath(QStringLiteral("site"));
    const QDir dir(site);
    ToolRun run = runPublishTool({site, QStringLiteral("1"),
                                  release(QStringLiteral("1"), QStringLiteral("content"), publicKey),
                                  QStringLiteral("--key"), signingKey});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    checkDescriptor(dir.filePath(QStringLiteral("update/1/version.ini")), QStringLiteral("1"),
                    TestFiles::read(release(QStringLiteral("1"), QStringLiteral("content"), publicKey)), publicKey);

    const QStringList publishTwo{site, QStringLiteral("2"),
                                 release(QStringLiteral("2"), QStringLiteral("content2"), publicKey),
                                 QStringLiteral("--key"), signingKey};
    run = runPublishTool(publishTwo);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    const QString patch = dir.filePath(QStringLiteral("update/2/update-from-1.zip"));
    QVERIFY2(run.out.startsWith(QStringLiteral("Version 1: patch update-from-1.zip, ")), qPrintable(run.out));
    QCOMPARE(UpdateSite::Descriptor::read(dir.filePath(QStringLiteral("update/1/version.ini"))).patch,
             QStringLiteral("update-from-1.zip"));
    checkDescriptor(dir.filePath(QStringLiteral("update/2/version.ini")), QStringLiteral("2"),
                    TestFiles::read(publishTwo.at(2)), publicKey);

    // The same input gives the same bytes, so nothing a player holds is invalidated.
    const QStringList before = TestFiles::snapshot(site);
    QTest::qWait(1100); // file dates in a zip have a resolution of 2 s at worst, of 1 s here
    run = runPublishTool(publishTwo);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(TestFiles::snapshot(site), before);

    run = runPublishTool({QStringLiteral("check"), site});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.out + run.err));
    QVERIFY(QFileInfo::exists(patch));
}

void TestPublish::keyContinuity_data()
{
    QTest::addColumn<QString>("packageKey"); // "author", "other" or "" for none
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message"); // empty: published

    const QString other = package(QStringLiteral("other.key"));
    const QString author = package(QStringLiteral("author.key"));
    QTest::newRow("another key on the site")
        << "other" << QStringList{"--key", other} << "hold another key than the one --key signs with";
    QTest::newRow("unsigned on a signed site") << "" << QStringList() << "releases are signed";
    QTest::newRow("package without PublicKey") << "" << QStringList{"--key", author} << "has no PublicKey";
    QTest::newRow("key change not asked for") << "other" << QStringList{"--key", author} << "--new-key NEWKEYFILE";
    QTest::newRow("new key that is not the package's")
        << "other" << QStringList{"--key", author, "--new-key", author} << "--new-key signs as";
    QTest::newRow("new key without a change")
        << "author" << QStringList{"--key", author, "--new-key", other} << "--new-key is for a key change";
    QTest::newRow("key file others can read")
        << "author" << QStringList{"--key", package("exposed.key")} << "chmod 600";
    QTest::newRow("key change") << "other" << QStringList{"--key", author, "--new-key", other} << "";
}

void TestPublish::keyContinuity()
{
    QFETCH(QString, packageKey);
    QFETCH(QStringList, options);
    QFETCH(QString, message);
#ifdef Q_OS_WIN
    if (options.contains(package(QStringLiteral("exposed.key"))))
        QSKIP("Windows has no owner-only file mode: a key others can read is warned of there "
              "(keyOthersCanReadIsWarnedOf)");
#endif

    const QString otherKeyFile = package(QStringLiteral("other.key"));
    SigningKey other(otherKeyFile);
    if (!QFileInfo::exists(otherKeyFile))
        QVERIFY2(other.generate(), qPrintable(other.errorString()));
    QVERIFY2(other.load(), qPrintable(other.errorString()));
    const QByteArray otherKey = other.publicKey();
    const QString exposed = package(QStringLiteral("exposed.key"));
    if (!QFileInfo::exists(exposed)) {
        QVERIFY(QFile::copy(signingKey, exposed));
        QVERIFY(QFile::setPermissions(exposed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                   | QFileDevice::ReadOther));
    }

    // Version 1 is out, signed with the author's key, which its players hold.
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    ToolRun run = runPublishTool({site.path(), QStringLiteral("1"),
                                  release(QStringLiteral("1"), QStringLiteral("content"), publicKey),
                                  QStringLiteral("--key"), signingKey});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));

    const QByteArray key = packageKey == QLatin1String("author")  ? publicKey
                           : packageKey == QLatin1String("other") ? otherKey
                                                                  : QByteArray();
    const QStringList publishTwo = QStringList{site.path(), QStringLiteral("2"),
                                               release(QStringLiteral("2"), QStringLiteral("content2"), key)}
                                   + options;
    if (!message.isEmpty()) {
        checkToolRefuses(site.path(), publishTwo, 1, message);
        return;
    }
    // A key change refused for what is in its way is not announced: nothing is to be signed with the new key yet.
    const QString inTheWay = dir.filePath(QStringLiteral("update/2/version.ini"));
    QVERIFY(QDir().mkpath(inTheWay));
    checkToolRefuses(site.path(), publishTwo, 1, QStringLiteral("is in the way"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(QDir().rmdir(inTheWay));
    run = runPublishTool(publishTwo);
    QVERIFY2(run.finished, "updater-publish did not finish");

    // A key change: version 1's players check with the old key, version 2's with the new one,
    // and the tool says which key signs from now on.
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("Sign every later release with --key ")
                              + QDir::toNativeSeparators(otherKeyFile)),
             qPrintable(run.out));
    const QByteArray packageBytes = TestFiles::read(dir.filePath(QStringLiteral("update/2/update.zip")));
    const UpdateSite::Descriptor one = UpdateSite::Descriptor::read(
        dir.filePath(QStringLiteral("update/1/version.ini")));
    QVERIFY(ReleaseSignature::verify(publicKey, one.signedMessage(modName), one.signature));
    QVERIFY(
        ReleaseSignature::verify(publicKey, one.patchSignedMessage(modName, QStringLiteral("1")), one.patchSignature));
    checkDescriptor(dir.filePath(QStringLiteral("update/2/version.ini")), QStringLiteral("2"), packageBytes, otherKey);

    // The next release is signed with the new key; version 1 keeps its way there, through version 2.
    const QByteArray versionOne = TestFiles::read(dir.filePath(QStringLiteral("update/1/version.ini")));
    run = runPublishTool({site.path(), QStringLiteral("3"),
                          release(QStringLiteral("3"), QStringLiteral("content"), otherKey), QStringLiteral("--key"),
                          otherKeyFile});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("Version 1: not offered 3: its players hold another key")),
             qPrintable(run.out));
    QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("update/1/version.ini"))), versionOne);
    checkDescriptor(dir.filePath(QStringLiteral("update/3/version.ini")), QStringLiteral("3"),
                    TestFiles::read(dir.filePath(QStringLiteral("update/3/update.zip"))), otherKey);
}

void TestPublish::interruptedPublication_data()
{
    QTest::addColumn<int>("filesPlaced");
    // Version 3 over 1 and 2: the package, two patches, three descriptors and the index.
    for (int files = 1; files <= 6; ++files)
        QTest::addRow("stopped after %d files", files) << files;
}

void TestPublish::interruptedPublication()
{
    QFETCH(int, filesPlaced);

    QTemporaryDir site;
    QVERIFY(site.isValid());
    for (const char *version : {"1", "2"}) {
        const ToolRun run = runPublishTool({site.path(), QLatin1String(version), release(QLatin1String(version))});
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    }
    // Version 3 was published once; its fixed build is on the way when the run is cut short.
    ToolRun run = runPublishTool({site.path(), QStringLiteral("3"), release(QStringLiteral("3"))});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    Publication publication{site.path(), QStringLiteral("3"), release(QStringLiteral("3"), QStringLiteral("content2"))};
    publication.replace = true;
    Publisher publisher(publication);
    {
        const PublicationStop stop(filesPlaced);
        QVERIFY(!publisher.publish());
    }
    QCOMPARE(publisher.writtenFiles().size(), filesPlaced);

    // The site says so, and nothing else is published until that publication is finished.
    run = runPublishTool({QStringLiteral("check"), site.path()});
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("a publication was cut short")), qPrintable(run.out));
    checkToolRefuses(site.path(), {site.path(), QStringLiteral("4"), release(QStringLiteral("4"))}, 1,
                     QStringLiteral("was cut short"));
    if (QTest::currentTestFailed())
        return;

    run = runPublishTool({site.path(), QStringLiteral("3"), release(QStringLiteral("3"), QStringLiteral("content2"))});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    run = runPublishTool({QStringLiteral("check"), site.path()});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.out + run.err));
}

void TestPublish::checkNamesEveryProblem_data()
{
    QTest::addColumn<QString>("file"); // below the site; empty: the site as published
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("problem");

    QTest::newRow("consistent") << QString() << QByteArray() << QString();
    QTest::newRow("package replaced") << "update/2/update.zip"
                                      << TestFiles::read(release(QStringLiteral("2"), QStringLiteral("content2")))
                                      << "does not match the file";
    QTest::newRow("patch missing") << "update/2/update-from-1.zip" << QByteArray() << "which is missing";
    QTest::newRow("descriptor of another key")
        << "update/1/version.ini" << QByteArray("[%General]\nnewVersion=2\nSize=1 B\nSignature=AAAA\n")
        << "not made with the key its players hold";
    QTest::newRow("newest without its own descriptor")
        << "update/2/version.ini" << QByteArray() << "update/2/version.ini is missing";
    QTest::newRow("package of another version")
        << "update/1/update.zip" << TestFiles::read(release(QStringLiteral("7"))) << "says Version=7, not 1";
}

void TestPublish::checkNamesEveryProblem()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);

    // Checked as the folder, and as players reach it, over http: the releases send players there.
    QTemporaryDir site;
    QVERIFY(site.isValid());
    StaticServer server(site.path());
    QVERIFY(server.start());
    for (const char *version : {"1", "2"}) {
        const ToolRun run = runPublishTool(
            {site.path(), QLatin1String(version),
             release(QLatin1String(version), QStringLiteral("content"), publicKey, modName, server.baseUrl()),
             QStringLiteral("--key"), signingKey});
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    }
    if (!file.isEmpty()) {
        const QString path = QDir(site.path()).filePath(file);
        QVERIFY(content.isEmpty() ? QFile::remove(path) : TestFiles::write(path, content));
    }

    for (const QString &where : {site.path(), server.baseUrl()}) {
        const ToolRun run = runPublishTool({QStringLiteral("check"), where});
        QVERIFY2(run.finished, "updater-publish did not finish");
        QVERIFY2(run.exitCode == (problem.isEmpty() ? 0 : 1), qPrintable(run.out + run.err));
        if (!problem.isEmpty())
            QVERIFY2(run.out.contains(problem), qPrintable(where + QLatin1Char('\n') + run.out));
    }
}

QTEST_GUILESS_MAIN(TestPublish)
#include "tst_publish.moc"
