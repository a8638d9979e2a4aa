#include "publishsupport.h"

#include "releasesignature.h"
#include "signingkey.h"
#include "sizetext.h"
#include "testfiles.h"
#include "updatesite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#ifdef Q_OS_WIN
#include <vector>

#include <windows.h>
#include <aclapi.h>
#endif

bool PublishFixture::makeFixtures()
{
    if (!packages.isValid())
        return false;
    // Incompressible, so the package spans several copy chunks.
    const QByteArray data = TestFiles::randomBytes(200 * 1024, 42);
    if (!TestFiles::write(package(QStringLiteral("content/data.bin")), data)
        || !TestFiles::write(package(QStringLiteral("content/readme.txt")), "Version 3\n")
        || !TestFiles::makeZip(package(QStringLiteral("content")), package(QStringLiteral("pkg.zip"))))
        return false;
    zipBytes = TestFiles::read(package(QStringLiteral("pkg.zip")));
    // Random data does not shrink when packed, so a zip no larger than the 200 KiB that went in
    // cannot hold all of it.
    if (zipBytes.size() <= 200 * 1024)
        return false;
    // A later build of the same version, for re-publishing.
    if (!TestFiles::write(package(QStringLiteral("content2/readme.txt")), "Version 4, fixed\n")
        || !TestFiles::makeZip(package(QStringLiteral("content2")), package(QStringLiteral("pkg2.zip"))))
        return false;
    otherZipBytes = TestFiles::read(package(QStringLiteral("pkg2.zip")));
    if (otherZipBytes.isEmpty())
        return false;

    // The member keeps the path of the key file; the public key is kept beside it for checking
    // signatures.
    signingKey = package(QStringLiteral("author.key"));
    SigningKey key(signingKey);
    if (!key.generate()) {
        qWarning("%s", qPrintable(key.errorString()));
        return false;
    }
    publicKey = key.publicKey();

    // An archiver that never answers, for the time limit; one whose streamed data does not match
    // its own listing.
    return hangingArchiver.make({ArchiverStandIn::hangs()})
           && alteringArchiver.make({ArchiverStandIn::passesThrough('a', 'b')});
}

QString PublishFixture::sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

ToolRun PublishFixture::keygen(const QString &keyFile)
{
    return runPublishTool({QStringLiteral("keygen"), keyFile});
}

#ifdef Q_OS_WIN
// Lists whatever in the file's access list goes beyond the current user and the local system, as
// text for a test's message. An empty result means that just these have entries and that the user
// is among them.
QString PublishFixture::accessBeyondOwner(const QString &file)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return QStringLiteral("the current user is unknown");
    DWORD size = 0;
    // TOKEN_USER points to a SID stored behind it in the same buffer. Room for the largest SID
    // spares a first call to ask for the size, and the buffer must live as long as userSid is
    // used.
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
    // A null list lets everyone in, while a list without entries lets no one in; the latter ends
    // as "not even the current user".
    if (!dacl)
        others << QStringLiteral("anyone: it has no access list");
    bool userAllowed = false;
    for (DWORD index = 0; dacl && index < dacl->AceCount; ++index) {
        void *entry = nullptr;
        // Only a plain allowing entry has the layout that the cast below relies on, so other kinds
        // are reported and skipped.
        if (!GetAce(dacl, index, &entry) || static_cast<ACE_HEADER *>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            others << QStringLiteral("entry %1, not one that allows").arg(index);
            continue;
        }
        // The SID lies inside the entry, beginning at SidStart, so the address of that field is
        // the SID.
        const PSID sid = &static_cast<ACCESS_ALLOWED_ACE *>(entry)->SidStart;
        if (EqualSid(sid, userSid))
            userAllowed = true;
        else if (!IsWellKnownSid(sid, WinLocalSystemSid))
            others << QStringLiteral("entry %1").arg(index);
    }
    // dacl points into this block, so it can be freed only after the loop.
    LocalFree(security);
    if (!userAllowed)
        others << QStringLiteral("not even the current user");
    return others.join(QStringLiteral(", "));
}

// Adds read access for everyone to the file's existing access list, a state that
// accessBeyondOwner() reports as an extra entry.
bool PublishFixture::letEveryoneRead(const QString &file)
{
    // Not const, because SetNamedSecurityInfoW takes a pointer to writable text.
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
        // With TRUSTEE_IS_SID, this field carries a SID and not a name, hence the cast.
        access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
        // SetEntriesInAclW builds a new list from the old one and the added entry, so the access
        // already granted stays.
        done = SetEntriesInAclW(1, &access, dacl, &widened) == ERROR_SUCCESS
               && SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        widened, nullptr)
                      == ERROR_SUCCESS;
        FreeSid(everyone);
    }
    // widened is still null if no list was built, which LocalFree accepts.
    LocalFree(widened);
    LocalFree(security);
    return done;
}
#endif

// A failing QCOMPARE or QVERIFY2 returns from this function only; a caller that must not go on has
// to ask QTest::currentTestFailed(). An empty publicKey means that the release is expected to be
// unsigned, so a signature then counts as a failure.
void PublishFixture::checkDescriptor(const QString &path, const QString &version, const QByteArray &package,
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

QByteArray PublishFixture::settingsIni(const QString &version, const QByteArray &key, const QString &name,
                                       const QString &url)
{
    // In Qt's INI format a plain [General] holds the keys that have no group; the percent sign
    // makes it a group really named General.
    QByteArray ini = "[%General]\nModName=" + name.toUtf8() + "\nVersion=" + version.toUtf8() + "\nURL=" + url.toUtf8()
                     + "\n";
    if (!key.isEmpty())
        ini += "PublicKey=" + key + "\n";
    return ini;
}

QByteArray PublishFixture::releaseZip(const QString &version, Tree files, const QByteArray &key)
{
    // files is a copy, so the caller's tree stays as it was; a settings.ini already in it is
    // replaced.
    files.insert(QStringLiteral("settings.ini"), settingsIni(version, key));
    return TestFiles::zipOf(files);
}

QByteArray PublishFixture::zeros()
{
    // A run of equal bytes packs to a tiny fraction of its 2 MiB, unlike the random data used
    // elsewhere here.
    return QByteArray(2 * 1024 * 1024, '\0');
}

QByteArray PublishFixture::damagedReleaseZip()
{
    // The checksum error is asked for on data.bin alone, beside a settings.ini of the usual form.
    return TestFiles::zipWithCrcError(
        {{"data.bin", TestFiles::randomBytes(200 * 1024, 5)}, {"settings.ini", settingsIni("5")}}, "data.bin");
}

// Called from a test's data function; the test then runs once for each row and fetches withKey.
void PublishFixture::addSigningRows()
{
    QTest::addColumn<bool>("withKey");
    QTest::newRow("unsigned") << false;
    QTest::newRow("signed") << true;
}

QString PublishFixture::release(const QString &version, const QString &content, const QByteArray &key,
                                const QString &modName, const QString &url)
{
    // The id covers the name of the content folder, not the files in it, so that folder must not
    // change between calls: a second call with the same arguments returns the first zip.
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
        // The path relative to the content folder is kept, so content/sub/a.txt lands in
        // release-ID/sub/a.txt.
        if (!TestFiles::write(QDir(folder).filePath(QDir(package(content)).relativeFilePath(file)),
                              TestFiles::read(file)))
            return QString();
    }
    // The zip comes last, once the folder is complete, because the early return above takes an
    // existing zip as finished.
    if (!TestFiles::write(QDir(folder).filePath(QStringLiteral("settings.ini")),
                          settingsIni(version, key, modName, url))
        || !TestFiles::makeZip(folder, zip))
        return QString();
    return zip;
}

QString PublishFixture::releaseOf(const QString &version, const Tree &files)
{
    return fileOf(releaseZip(version, files));
}

QString PublishFixture::mirroredRelease(const QString &version, const QByteArray &mirrors)
{
    // Null and empty differ here: null mirrors leave the line out, while an empty but not null
    // value writes "Mirrors=" with nothing after it.
    const QByteArray ini = settingsIni(version) + (mirrors.isNull() ? QByteArray() : "Mirrors=" + mirrors + "\n");
    return fileOf(TestFiles::zipOf({{QStringLiteral("settings.ini"), ini}, {QStringLiteral("readme.txt"), "r"}}));
}

QString PublishFixture::fileOf(const QByteArray &bytes, const QString &extension)
{
    const QString file = package(
        QStringLiteral("fixture-%1.%2")
            .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(12)),
                 extension));
    // The name comes from the bytes, so a file already there is taken to hold them and is not
    // written again. An empty string is returned only when a write fails.
    return QFileInfo::exists(file) || TestFiles::write(file, bytes) ? file : QString();
}

QString PublishFixture::privateFileOf(const QByteArray &bytes)
{
    const QString file = fileOf(bytes, QStringLiteral("key"));
    // Permissions are set on every call, also for a file that an earlier call made. If fileOf()
    // failed, the empty name fails here too and an empty string comes back.
    return QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ? file : QString();
}
