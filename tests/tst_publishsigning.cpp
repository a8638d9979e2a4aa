// Signed publications: which key signs what, the key files, the notes signed in every descriptor, and a key change.

#include "testmain.h"
#include "publishsupport.h"
#include "releasesignature.h"
#include "signingkey.h"
#include "testfiles.h"
#include "updatesite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Runs the publishing tool on throwaway site folders and checks what it leaves behind: exit code,
// printed text and the descriptors read back from disk. A test builds a package with release(),
// giving it the public key its players will hold, hands it to runPublishTool() with key options,
// and verifies the resulting signatures against that key. Sites are made anew for each test or
// data row, while most packages, notes and key files go to the fixture's shared package folder, so
// a file name used twice there means the same file. The fixture's own key pair, publicKey and
// signingKey, plays the author throughout.
class TestPublishSigning : public QObject, public PublishFixture
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the others and runs none of them if it fails, so the tests use
    // the fixture's keys and paths without checking them again.
    void initTestCase();
    void keyOthersCanReadIsWarnedOf();
    void signsEveryDescriptor();
    void notesAreSignedInEveryDescriptor();
    void skippedNotesAreBounded();
    void signedSiteNeedsKey_data();
    void signedSiteNeedsKey();
    void keyContinuity_data();
    void keyContinuity();
};

void TestPublishSigning::initTestCase()
{
    QVERIFY(makeFixtures());
}

// Publishes two releases with one key file and changes only who may read that file in between, so
// the access list alone accounts for the warning that appears the second time.
void TestPublishSigning::keyOthersCanReadIsWarnedOf()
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
    // keygen prints the public key on its standard output. Trimming drops the line end, which must
    // not become part of the key put into the packages.
    const QByteArray printedKey = made.out.trimmed().toLatin1();
    // One string serves both the check that the warning is absent and the later check that it is
    // present. If the tool's wording changes, the second check fails, so the first cannot go on
    // passing for nothing.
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

void TestPublishSigning::signsEveryDescriptor()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());
    // A key of this test's own, not the fixture's, so that publicKey can stand for a stranger's
    // key in the last check.
    const QString keyFile = QDir(packages.path()).filePath(QStringLiteral("signs-every.key"));
    const ToolRun made = keygen(keyFile);
    QVERIFY2(made.finished && made.exitCode == 0, qPrintable(made.err));
    const QByteArray printedKey = made.out.trimmed().toLatin1();

    const QString pkg = release(QStringLiteral("4"), QStringLiteral("content"), printedKey);
    const ToolRun run = runPublishTool({site.path(), QStringLiteral("4"), pkg, QStringLiteral("--from"),
                                        QStringLiteral("1,2,3"), QStringLiteral("--key"), keyFile});
    QVERIFY2(run.finished, "updater-publish did not finish");
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // The count is exact: one written file more or less than expected fails here, before the
    // contents are looked at.
    QCOMPARE(run.out.count(QStringLiteral("Wrote ")), 7);

    const QDir dir(site.path());
    // Version 4 is in the list although --from names only 1, 2 and 3: the release's own version
    // gets a signed descriptor too.
    for (const char *older : {"1", "2", "3", "4"}) {
        checkDescriptor(dir.filePath(QStringLiteral("update/%1/version.ini").arg(QLatin1String(older))),
                        QStringLiteral("4"), TestFiles::read(pkg), printedKey);
        // A failed QVERIFY or QCOMPARE inside a helper returns only from the helper, so the loop
        // has to ask whether the test has failed and stop by itself.
        if (QTest::currentTestFailed())
            return;
    }
    // Another key's signature is no signature: the check above is not one that anything passes.
    const UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(
        dir.filePath(QStringLiteral("update/1/version.ini")));
    // Message and signature are the genuine ones just published. Only the key differs, so a
    // verify() that ignored its key would be caught here.
    QVERIFY(!ReleaseSignature::verify(publicKey, descriptor.signedMessage(modName), descriptor.signature));
}

void TestPublishSigning::notesAreSignedInEveryDescriptor()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QString pkg = release(QStringLiteral("4"), QStringLiteral("content"), publicKey);
    // Kept as a list so that the second run repeats the first exactly and adds nothing but
    // --notes. Whatever changes on the site then comes from the note.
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
    // Exactly maxNotesLines lines, the most that is accepted. The final CR LF written below must
    // therefore not count as one more, empty line.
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
        // The note comes back with plain line feeds, without the byte order mark, carriage returns
        // or last line end, so the text compared is the cleaned one and not the file's bytes.
        QCOMPARE(descriptor.releaseNote(), lines.join(QLatin1Char('\n')));
        QVERIFY2(ReleaseSignature::verify(publicKey, descriptor.notesSignedMessage(modName), descriptor.notesSignature),
                 qPrintable(path));
        // Bound to this release: the same note and signature on another version's descriptor do not verify.
        UpdateSite::Descriptor moved = descriptor;
        // Only the copy's version changes. The check fails if notesSignedMessage() ever leaves the
        // offered version out of what is signed.
        moved.newVersion = QStringLiteral("5");
        QVERIFY(!ReleaseSignature::verify(publicKey, moved.notesSignedMessage(modName), moved.notesSignature));
    }
}

void TestPublishSigning::skippedNotesAreBounded()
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
        // Only the first publication names an older version, since nothing is on the site yet. The
        // later ones pass no --from, and the checks below rely on the tool still renewing the
        // offers to versions 1 to 12.
        if (version == 2)
            arguments << QStringLiteral("--from") << QStringLiteral("1");
        const ToolRun run = runPublishTool(arguments);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    }

    // Each older version carries the notes of what its players skip, gathered over the publications,
    // newest first and at most the 10 newest releases with 13's own.
    const QDir dir(site.path());
    // The versions sit around the limit. Version 1 skips 12 down to 2, eleven releases, of which
    // the nine newest stay, 12 to 4. Version 3 skips exactly those nine. Version 11 skips only 12,
    // and version 12 skips none.
    for (const int installed : {1, 3, 11, 12}) {
        const QString path = dir.filePath(UpdateSite::descriptorPath(QString::number(installed)));
        const UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(path);
        QCOMPARE(descriptor.releaseNote(), QString::fromUtf8("Версия 13"));
        QStringList expected;
        // One place less than maxReleasesNoted, because version 13's own note takes it. arg()
        // fills both %1 marks, so 12 gives the number, a colon and that version's note.
        for (int skipped = 12; skipped > installed && expected.size() < UpdateSite::maxReleasesNoted - 1; --skipped)
            expected << QString::fromUtf8("%1: Версия %1").arg(skipped);
        QStringList earlier;
        for (const UpdateSite::ReleaseNote &note : descriptor.earlierReleaseNotes())
            earlier << note.version + QStringLiteral(": ") + note.text;
        QCOMPARE(earlier, expected);
        // The list names the signatures that fail for the given key and installed version, so an
        // empty one means that all of them hold.
        QCOMPARE(descriptor.unverifiedSignatures(publicKey, modName, QString::number(installed)), QStringList());
        // Bound to the version they are offered to: version 12's players never skipped these.
        if (!expected.isEmpty())
            QVERIFY(descriptor.unverifiedSignatures(publicKey, modName, QStringLiteral("12"))
                        .contains(QStringLiteral("EarlierNotesSignature")));
    }
}

void TestPublishSigning::signedSiteNeedsKey_data()
{
    QTest::addColumn<QString>("newVersion");
    QTest::addColumn<QString>("older");

    // The site offers version 4 to 1, 2 and 3, signed.
    QTest::newRow("republish to a signed offer") << "4"
                                                 << "3";
    // Version 0 has no offer on the site yet. The refusal must come from the signed offers to
    // other versions, not from the descriptor about to be written.
    QTest::newRow("republish beside signed offers") << "4"
                                                    << "0";
    QTest::newRow("next version") << "5"
                                  << "4";
}

void TestPublishSigning::signedSiteNeedsKey()
{
    QFETCH(QString, newVersion);
    QFETCH(QString, older);

    QTemporaryDir site;
    QVERIFY(site.isValid());
    const ToolRun signedRun = runPublishTool(
        {site.path(), QStringLiteral("4"), release(QStringLiteral("4"), QStringLiteral("content"), publicKey),
         QStringLiteral("--from"), QStringLiteral("1,2,3"), QStringLiteral("--key"), signingKey});
    QVERIFY2(signedRun.finished && signedRun.exitCode == 0, qPrintable(signedRun.err));

    // release() gets no key here and the options hold no --key, so this is a wholly unsigned
    // publication onto the signed site.
    checkToolRefuses(
        site.path(),
        {site.path(), newVersion, release(newVersion, QStringLiteral("content2")), QStringLiteral("--from"), older}, 1,
        QStringLiteral("releases are signed: give --key"));
}

void TestPublishSigning::keyContinuity_data()
{
    QTest::addColumn<QString>("packageKey"); // "author", "other" or "" for none
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message"); // empty: published

    // These are only paths. The data function runs before the first row, and other.key and
    // exposed.key are made by keyContinuity() itself. The author.key named here must hold the same
    // key as signingKey, or the key change row could not verify with publicKey.
    const QString other = package(QStringLiteral("other.key"));
    const QString author = package(QStringLiteral("author.key"));
    // Package and --key agree with each other here, so only the key that the site's players
    // already hold can cause the refusal.
    QTest::newRow("another key on the site")
        << "other" << QStringList{"--key", other} << "hold another key than the one --key signs with";
    QTest::newRow("unsigned on a signed site") << "" << QStringList() << "releases are signed";
    QTest::newRow("package without PublicKey") << "" << QStringList{"--key", author} << "has no PublicKey";
    QTest::newRow("key change not asked for") << "other" << QStringList{"--key", author} << "--new-key NEWKEYFILE";
    // The package carries the other key while --new-key names the author's: a key change is
    // accepted only when the new key is the one inside the package.
    QTest::newRow("new key that is not the package's")
        << "other" << QStringList{"--key", author, "--new-key", author} << "--new-key signs as";
    QTest::newRow("new key without a change")
        << "author" << QStringList{"--key", author, "--new-key", other} << "--new-key is for a key change";
    QTest::newRow("key file others can read")
        << "author" << QStringList{"--key", package("exposed.key")} << "chmod 600";
    QTest::newRow("key change") << "other" << QStringList{"--key", author, "--new-key", other} << "";
}

// Each row publishes version 1 with the author's key and then tries version 2 with the row's
// package key and options. Rows with a message end at the refusal; the one without goes on through
// the key change and the release after it.
void TestPublishSigning::keyContinuity()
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
    // The function runs once per row in a shared folder, so the key is generated by the first row
    // and loaded by the rest. Generating it each time would give every row a different other key.
    if (!QFileInfo::exists(otherKeyFile))
        QVERIFY2(other.generate(), qPrintable(other.errorString()));
    QVERIFY2(other.load(), qPrintable(other.errorString()));
    const QByteArray otherKey = other.publicKey();
    const QString exposed = package(QStringLiteral("exposed.key"));
    // A copy of the author's own key, so its contents are right and only the file mode can be
    // refused. QFile::copy() does not overwrite, hence the check for an earlier row's copy.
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

    // An empty packageKey gives an empty key, which makes the package without PublicKey that two
    // of the rows need.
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
    // A folder with the descriptor's name keeps the tool from writing that file, which gives a key
    // change that is valid in itself but cannot be carried out.
    QVERIFY(QDir().mkpath(inTheWay));
    checkToolRefuses(site.path(), publishTwo, 1, QStringLiteral("is in the way"));
    if (QTest::currentTestFailed())
        return;
    // rmdir() removes only an empty folder, so this also shows that the refused run put nothing
    // inside. The same arguments must then succeed.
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
    // Version 1's players know only the old key, so both the offer of version 2 and the patch from
    // version 1 must verify with it, or they could never reach the new key.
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
    // Compared byte for byte: version 1 must go on being offered version 2, whose package brings
    // the new key. An offer of 3 signed with the new key would not verify for its players.
    QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("update/1/version.ini"))), versionOne);
    checkDescriptor(dir.filePath(QStringLiteral("update/3/version.ini")), QStringLiteral("3"),
                    TestFiles::read(dir.filePath(QStringLiteral("update/3/update.zip"))), otherKey);
}

// The class is declared in a .cpp file, so the moc output that Q_OBJECT needs is included after
// it, at the end.
UPDATER_TEST_GUILESS_MAIN(TestPublishSigning)
#include "tst_publishsigning.moc"
