// The whole publication: what a site holds after each release, republished, cut short and checked.

#include "testmain.h"
#include "inifile.h"
#include "publicationstop.h"
#include "publisher.h"
#include "publishsupport.h"
#include "sizetext.h"
#include "staticserver.h"
#include "testfiles.h"
#include "updatesite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Publishes small releases into temporary site folders and compares what lands there, file by
// file, with what the release should have produced. Some tests run updater-publish and read its
// exit code and two output streams; others call Publisher directly, to see its notes, written
// files and errors across several calls. PublishFixture supplies the packages, the keys and the
// descriptor checks, and makeFixtures() has to succeed before a test asks for a release. The tests
// share those fixtures but not a site, so they do not depend on one another's order. Data
// functions feed the signing, interruption and damage cases.
class TestPublish : public QObject, public PublishFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void publishesPackageAndDescriptors();
    void republishingDropsStaleKeys();
    void republishingRewritesEveryOffer_data();
    void republishingRewritesEveryOffer();
    void allOlderPicksNumericFoldersBelow();
    void eachCallStartsAfresh();
    void replaceHoldsForEveryCall();
    void releasesBuildTheSite();
    void interruptedPublication_data();
    void interruptedPublication();
    void checkNamesEveryProblem_data();
    void checkNamesEveryProblem();
};

void TestPublish::initTestCase()
{
    // Qt Test runs initTestCase() ahead of the other slots and skips them all if it fails, so no
    // test meets half-made fixtures.
    QVERIFY(makeFixtures());
}

void TestPublish::publishesPackageAndDescriptors()
{
    // An empty folder stands for the site, which is why the tool later reports a first release and
    // has no older package to build patches from.
    QTemporaryDir site;
    QVERIFY(site.isValid());

    // The package is read before the run, so the later comparison also shows that publishing
    // copied it byte for byte.
    const QString pkg = release(QStringLiteral("3"));
    const QByteArray zipBytes = TestFiles::read(pkg);
    const ToolRun run = runPublishTool(
        {site.path(), QStringLiteral("3"), pkg, QStringLiteral("--from"), QStringLiteral("1,2")});
    QVERIFY2(run.finished, "updater-publish did not finish");
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // A successful run without a key still leaves the error stream empty; a warning there would
    // fail the test.
    QCOMPARE(run.err, QString());

    const QDir dir(site.path());
    QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("update/3/update.zip"))), zipBytes);

    // The expected text comes from the same SizeText that file sizes are shown with. The pattern
    // then pins the package to whole KB, such as "12 KB", so a fixture that shrank to bytes or
    // grew to MB would be noticed here.
    const QString expectedSize = SizeText::of(zipBytes.size());
    QVERIFY2(QRegularExpression(QStringLiteral("^[1-9][0-9]* KB$")).match(expectedSize).hasMatch(),
             qPrintable(expectedSize));
    for (const QString &older : {QStringLiteral("1"), QStringLiteral("2")}) {
        const QString path = dir.filePath(QStringLiteral("update/%1/version.ini").arg(older));
        // The raw bytes are checked first, because QSettings treats a plain [General] section as
        // keys without a group. Only the %General spelling makes "General/newVersion" below the
        // right key to ask for.
        QVERIFY2(TestFiles::read(path).startsWith("[%General]"), qPrintable(path));
        const auto ini = Ini::open(path);
        QCOMPARE(ini->status(), QSettings::NoError);
        QCOMPARE(ini->value(QStringLiteral("General/newVersion")).toString(), QStringLiteral("3"));
        QCOMPARE(ini->value(QStringLiteral("General/Size")).toString(), expectedSize);
        QCOMPARE(ini->value(QStringLiteral("General/SHA256")).toString(), sha256Of(zipBytes));
        // PackageSize is the exact byte count, while Size is the rounded text for people; both
        // come from the same package.
        QCOMPARE(ini->value(QStringLiteral("General/PackageSize")).toString(), QString::number(zipBytes.size()));
        // No --key was given, so the key must be absent, not merely empty.
        QVERIFY(!ini->contains(QStringLiteral("General/Signature")));
    }

    // Version 3's own descriptor tells its players that nothing is newer.
    checkDescriptor(dir.filePath(QStringLiteral("update/3/version.ini")), QStringLiteral("3"), zipBytes, QByteArray());

    // Both placeholders are filled in one arg() call, which replaces each %1 in the text. For
    // version 1 the line begins "Version 1: full package" and ends with "--base 1=FILE).".
    QStringList expectedLines;
    for (const char *older : {"1", "2"})
        expectedLines.append(QStringLiteral("Version %1: full package, %2: no package of version %1 to compare with "
                                            "(on the site, or given with --base %1=FILE).")
                                 .arg(QLatin1String(older), expectedSize));
    // The order is part of the check: the package and its file list come before the descriptors
    // that point players to them, and the index comes last.
    for (const char *file : {"update/3/update.zip", "update/3/files.json", "update/1/version.ini",
                             "update/2/version.ini", "update/3/version.ini", "update/versions.txt"})
        expectedLines.append(QStringLiteral("Wrote ") + QDir::toNativeSeparators(dir.filePath(QLatin1String(file))));
    expectedLines.append(QStringLiteral("New site: %1 held no update folder before; this is its first release.")
                             .arg(QDir::toNativeSeparators(site.path())));
    // The output ends with a line break, so splitting leaves an empty last part; SkipEmptyParts
    // drops it.
    QCOMPARE(run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expectedLines);
    // Versions 1 and 2 are listed although no package of theirs is on the site: being offered an
    // update is enough.
    QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("update/versions.txt"))), QByteArray("1\n2\n3\n"));

    // No temporary or lock file is left among what the server serves.
    QStringList names;
    // A snapshot entry starts with the path, and the rest follows a space. Cutting at the first
    // space leaves the names, which works because no path here holds one.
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
    // The old descriptor offers version 2 and carries both a stray key in the known group and a
    // whole extra group, so merging new values into the file would leave traces of either.
    QVERIFY(
        TestFiles::write(descriptor, "[%General]\nnewVersion=2\nSize=1 B\nSHA256=dead\nStale=yes\n[Extra]\nold=1\n"));
    // Version 3 already has a package file, and its bytes are not even an archive; replace is what
    // lets the publication put another in its place.
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/3/update.zip")), "an earlier upload"));

    Publication publication{site.path(), QStringLiteral("3"), release(QStringLiteral("3"))};
    publication.olderVersions = QStringList{QStringLiteral("1")};
    publication.replace = true;
    Publisher publisher(publication);
    QVERIFY2(publisher.publish(), qPrintable(publisher.errorString()));
    // With replace set, the file list and the index are still reported once each, and version 1's
    // descriptor precedes version 3's own.
    QCOMPARE(publisher.writtenFiles(), QStringList({dir.filePath(QStringLiteral("update/3/update.zip")),
                                                    dir.filePath(QStringLiteral("update/3/files.json")), descriptor,
                                                    dir.filePath(QStringLiteral("update/3/version.ini")),
                                                    dir.filePath(QStringLiteral("update/versions.txt"))}));

    const QByteArray zipBytes = TestFiles::read(release(QStringLiteral("3")));
    QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("update/3/update.zip"))), zipBytes);
    const auto ini = Ini::open(descriptor);
    // QSettings returns the keys sorted, with capitals before small letters, so newVersion comes
    // last. The exact list proves that Stale and Extra/old are gone and that no Signature was
    // added.
    QCOMPARE(ini->allKeys(), QStringList({QStringLiteral("General/PackageSize"), QStringLiteral("General/Published"),
                                          QStringLiteral("General/SHA256"), QStringLiteral("General/Size"),
                                          QStringLiteral("General/newVersion")}));
    QCOMPARE(ini->value(QStringLiteral("General/newVersion")).toString(), QStringLiteral("3"));
    // One time for the whole publication, the moment it ran.
    const UpdateSite::Descriptor written = UpdateSite::Descriptor::read(descriptor);
    // Ten minutes either way leaves room for a slow machine, yet a time left over from an earlier
    // release or a wrong time zone would still fall outside.
    QVERIFY2(qAbs(written.publicationTime().secsTo(QDateTime::currentDateTimeUtc())) < 600,
             qPrintable(written.published));
    // Both descriptors must carry the identical text, which would differ if the clock were read
    // again for each file.
    QCOMPARE(UpdateSite::Descriptor::read(dir.filePath(QStringLiteral("update/3/version.ini"))).published,
             written.published);
    QCOMPARE(ini->value(QStringLiteral("General/SHA256")).toString(), sha256Of(zipBytes));
}

void TestPublish::republishingRewritesEveryOffer_data()
{
    // The rows set the withKey column, so the test below runs both signed and unsigned.
    addSigningRows();
}

void TestPublish::republishingRewritesEveryOffer()
{
    QFETCH(bool, withKey);
    // The two values must agree: the key that signs goes to the tool, and its public half goes
    // into the package and the descriptor check. Without a key both are empty.
    const QStringList keyArguments = withKey ? QStringList{QStringLiteral("--key"), signingKey} : QStringList();
    const QByteArray expectedKey = withKey ? publicKey : QByteArray();
    // Same version, other content: the digest changes while the version number does not, so old
    // descriptors would describe a package that is gone.
    const QString otherBuild = release(QStringLiteral("4"), QStringLiteral("content2"), expectedKey);
    const QByteArray otherZipBytes = TestFiles::read(otherBuild);

    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    // The first build is offered to 1, 2 and 3, which gives the replacement below three
    // descriptors to bring up to date.
    ToolRun run = runPublishTool(QStringList{site.path(), QStringLiteral("4"),
                                             release(QStringLiteral("4"), QStringLiteral("content"), expectedKey),
                                             QStringLiteral("--from"), QStringLiteral("1,2,3")}
                                 + keyArguments);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    // Written by hand: a folder that is no version but still names package 4, and an offer of another version.
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/04/version.ini")),
                             "[%General]\nnewVersion=4\nSize=1 B\nSHA256=dead\n"));
    // Folder 0 offers version 3, not 4, so replacing package 4 has no reason to touch it.
    const QString otherOffer = dir.filePath(QStringLiteral("update/0/version.ini"));
    QVERIFY(TestFiles::write(otherOffer, "[%General]\nnewVersion=3\nSize=1 B\n"));

    // Only version 3 is named this time. Versions 1 and 2 must be rewritten all the same, because
    // their descriptors still hold the first build's size and digest and their players would
    // reject the new package.
    run = runPublishTool(QStringList{site.path(), QStringLiteral("4"), otherBuild, QStringLiteral("--from"),
                                     QStringLiteral("3"), QStringLiteral("--replace")}
                         + keyArguments);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));

    QStringList expectedLines{
        QStringLiteral("Wrote ") + QDir::toNativeSeparators(dir.filePath(QStringLiteral("update/4/update.zip"))),
        QStringLiteral("Wrote ") + QDir::toNativeSeparators(dir.filePath(QStringLiteral("update/4/files.json")))};
    // The named version comes first, then the other folders found to offer package 4, with "04"
    // after the real versions, and version 4's own descriptor last.
    for (const char *older : {"3", "1", "2", "04", "4"})
        expectedLines.append(QStringLiteral("Wrote ")
                             + QDir::toNativeSeparators(
                                 dir.filePath(QStringLiteral("update/%1/version.ini").arg(QLatin1String(older)))));
    expectedLines.append(QStringLiteral("Wrote ")
                         + QDir::toNativeSeparators(dir.filePath(QStringLiteral("update/versions.txt"))));
    // The other output lines, about patches and replacement, are left out here; the order of the
    // remaining ones is kept.
    QStringList wroteLines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QRegularExpression("^Wrote "));
    QCOMPARE(wroteLines, expectedLines);

    QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("update/4/update.zip"))), otherZipBytes);
    for (const char *older : {"1", "2", "3", "04", "4"}) {
        checkDescriptor(dir.filePath(QStringLiteral("update/%1/version.ini").arg(QLatin1String(older))),
                        QStringLiteral("4"), otherZipBytes, expectedKey);
        // A failed check inside checkDescriptor() returns from that helper alone, so the loop has
        // to ask whether the test has failed before going on.
        if (QTest::currentTestFailed())
            return;
    }
    // The bytes are compared, not the values, so even rewriting the file with the same meaning
    // would count as a change.
    QCOMPARE(TestFiles::read(otherOffer), QByteArray("[%General]\nnewVersion=3\nSize=1 B\n"));
}

void TestPublish::allOlderPicksNumericFoldersBelow()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    // Each name tries another way to go wrong: "04" converts to 4 and would pass a plain number
    // test, "10" is a version but above 5, and "5" is the release's own folder, which may exist
    // before it is published.
    for (const char *folder : {"1", "2", "04", "007", "5", "10", "abc", "1.5", "-1", "+3"})
        QVERIFY(dir.mkpath(QStringLiteral("update/") + QLatin1String(folder)));
    // A file with a version's name is not a version folder.
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/3")), "not a folder"));

    // Without a list of older versions: every version folder below 5.
    Publisher publisher({site.path(), QStringLiteral("5"), release(QStringLiteral("5"))});
    // The release goes through without replace although folder 5 exists, since that folder holds
    // no package yet.
    QVERIFY2(publisher.publish(), qPrintable(publisher.errorString()));

    // In version order; "04" and "007" are not how a version is written, so no mod asks for them.
    QCOMPARE(publisher.writtenFiles(), QStringList({dir.filePath(QStringLiteral("update/5/update.zip")),
                                                    dir.filePath(QStringLiteral("update/5/files.json")),
                                                    dir.filePath(QStringLiteral("update/1/version.ini")),
                                                    dir.filePath(QStringLiteral("update/2/version.ini")),
                                                    dir.filePath(QStringLiteral("update/5/version.ini")),
                                                    dir.filePath(QStringLiteral("update/versions.txt"))}));
    // Folders that were passed over must not gain a descriptor either, which the list of written
    // files alone would not prove.
    for (const char *folder : {"04", "007", "10", "abc", "1.5", "-1", "+3"})
        QVERIFY2(!QFile::exists(dir.filePath(QStringLiteral("update/%1/version.ini").arg(QLatin1String(folder)))),
                 folder);
    // Taking "3" for a version would mean making a folder where this file stands.
    QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("update/3"))), QByteArray("not a folder"));
}

void TestPublish::eachCallStartsAfresh()
{
    // One publisher called again once the cause of its refusal is fixed, then once more: each call
    // reports its own run alone.
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    // Version 1 has a package but no descriptor and no index. The package is all that a patch from
    // 1 to 2 needs.
    QVERIFY(
        TestFiles::write(dir.filePath(QStringLiteral("update/1/update.zip")), releaseZip("1", {{"readme.txt", "1"}})));
    // The path is fixed now but the file comes later, so the first call fails for a reason outside
    // the publisher, which can then be put right without making a new one.
    const QString newPackage = dir.filePath(QStringLiteral("new.zip"));
    Publisher publisher({site.path(), QStringLiteral("2"), newPackage});
    QVERIFY(!publisher.publish());
    QVERIFY2(publisher.errorString().contains(QStringLiteral("does not exist")), qPrintable(publisher.errorString()));

    QVERIFY(TestFiles::write(newPackage, releaseZip("2", {{"readme.txt", "2"}})));
    QStringList written;
    // Unlike a site without old packages, this one gets a patch, placed between the package and
    // the file list.
    for (const char *file : {"update/2/update.zip", "update/2/update-from-1.zip", "update/2/files.json",
                             "update/1/version.ini", "update/2/version.ini", "update/versions.txt"})
        written.append(dir.filePath(QLatin1String(file)));
    // The second call has the same package on the site already: it writes nothing.
    for (int call = 1; call <= 2; ++call) {
        QVERIFY2(publisher.publish(), qPrintable(publisher.errorString()));
        QCOMPARE(publisher.errorString(), QString());
        // The second call must report an empty list: neither the six files of the first call nor
        // files it merely found in place.
        QCOMPARE(publisher.writtenFiles(), call == 1 ? written : QStringList());
        // Version 1 is the one older version, hence one offer line, and none when nothing was
        // published.
        QCOMPARE(publisher.offerLines().size(), call == 1 ? 1 : 0);
        QCOMPARE(publisher.notes().filter(QStringLiteral("nothing changed")).size(), call == 1 ? 0 : 1);
    }

    // Version 2 is on the site by now, but the call still needs its package file, so it is refused
    // and must report neither files nor offers.
    QVERIFY(QFile::remove(newPackage));
    QVERIFY(!publisher.publish());
    QCOMPARE(publisher.writtenFiles(), QStringList());
    QCOMPARE(publisher.offerLines(), QStringList());
}

void TestPublish::replaceHoldsForEveryCall()
{
    // A call that finds its package on the site already must not spend --replace for the calls after it.
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    const QString newPackage = dir.filePath(QStringLiteral("new.zip"));
    QVERIFY(TestFiles::write(newPackage, releaseZip("1", {{"readme.txt", "1"}})));
    Publication publication(site.path(), QStringLiteral("1"), newPackage);
    // The setting belongs to the publisher for its whole life; the four steps below use it on a
    // refusal, an unchanged package and a changed one.
    publication.replace = true;
    Publisher publisher(publication);
    // Replacing needs something to replace. Going ahead here would hide a mistyped version number.
    QVERIFY2(!publisher.publish(), "--replace of a version not on the site");
    QVERIFY2(publisher.errorString().contains(QStringLiteral("--replace is for a version already on the site")),
             qPrintable(publisher.errorString()));

    // A second publisher, without replace, makes the first release, so the one under test keeps
    // its state from the refusal.
    QVERIFY2(Publisher({site.path(), QStringLiteral("1"), newPackage}).publish(), "the first release");
    QVERIFY2(publisher.publish(), qPrintable(publisher.errorString()));
    // The same bytes are on the site, so this call succeeds by doing nothing, and it must not
    // claim a replacement.
    QCOMPARE(publisher.notes().filter(QStringLiteral("nothing changed")).size(), 1);
    QCOMPARE(publisher.notes().filter(QStringLiteral("Replaced")).size(), 0);

    // New content under the same version number: if the previous call had used up the replace
    // setting, this one would be refused.
    QVERIFY(TestFiles::write(newPackage, releaseZip("1", {{"readme.txt", "1, fixed"}})));
    QVERIFY2(publisher.publish(), qPrintable(publisher.errorString()));
    QCOMPARE(publisher.notes().filter(QStringLiteral("Replaced version 1's package")).size(), 1);
    QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("update/1/update.zip"))), TestFiles::read(newPackage));
}

void TestPublish::releasesBuildTheSite()
{
    // The first release makes the site; each later one is offered to every version on it.
    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    // The folder does not exist yet; the tool has to make it, which a QTemporaryDir used directly
    // would not show.
    const QString site = QDir(parent.path()).filePath(QStringLiteral("site"));
    const QDir dir(site);
    ToolRun run = runPublishTool({site, QStringLiteral("1"),
                                  release(QStringLiteral("1"), QStringLiteral("content"), publicKey),
                                  QStringLiteral("--key"), signingKey});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    // A first release has no older version to offer itself to, so its one descriptor names version
    // 1 itself. Asking release() for the same arguments again must give the published bytes.
    checkDescriptor(dir.filePath(QStringLiteral("update/1/version.ini")), QStringLiteral("1"),
                    TestFiles::read(release(QStringLiteral("1"), QStringLiteral("content"), publicKey)), publicKey);

    // The arguments are kept in a list because the very same command runs twice; at(2) below is
    // the package path.
    const QStringList publishTwo{site, QStringLiteral("2"),
                                 release(QStringLiteral("2"), QStringLiteral("content2"), publicKey),
                                 QStringLiteral("--key"), signingKey};
    run = runPublishTool(publishTwo);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    const QString patch = dir.filePath(QStringLiteral("update/2/update-from-1.zip"));
    QVERIFY2(run.out.startsWith(QStringLiteral("Version 1: patch update-from-1.zip, ")), qPrintable(run.out));
    // The descriptor gives the bare file name, though it lies in update/1 and the patch in
    // update/2.
    QCOMPARE(UpdateSite::Descriptor::read(dir.filePath(QStringLiteral("update/1/version.ini"))).patch,
             QStringLiteral("update-from-1.zip"));
    checkDescriptor(dir.filePath(QStringLiteral("update/2/version.ini")), QStringLiteral("2"),
                    TestFiles::read(publishTwo.at(2)), publicKey);

    // The same input gives the same bytes, so nothing a player holds is invalidated.
    const QStringList before = TestFiles::snapshot(site);
    QTest::qWait(1100); // file dates in a zip have a resolution of 2 s at worst, of 1 s here
    run = runPublishTool(publishTwo);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    // The repeated run has neither --replace nor an error: an identical package counts as
    // published already.
    QCOMPARE(TestFiles::snapshot(site), before);

    run = runPublishTool({QStringLiteral("check"), site});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.out + run.err));
    QVERIFY(QFileInfo::exists(patch));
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
        // Both versions keep their packages on the site, so replacing version 3 has patches to
        // place as well as descriptors.
        const ToolRun run = runPublishTool({site.path(), QLatin1String(version), release(QLatin1String(version))});
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    }
    // Version 3 was published once; its fixed build is on the way when the run is cut short.
    ToolRun run = runPublishTool({site.path(), QStringLiteral("3"), release(QStringLiteral("3"))});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    Publication publication{site.path(), QStringLiteral("3"), release(QStringLiteral("3"), QStringLiteral("content2"))};
    // Version 3 is on the site with other content, so without this the run would be refused before
    // it could be interrupted.
    publication.replace = true;
    Publisher publisher(publication);
    {
        // The stop lasts as long as this object, and the braces end it right after the interrupted
        // call.
        const PublicationStop stop(filesPlaced);
        QVERIFY(!publisher.publish());
    }
    // A call that fails halfway still reports the files it had placed, neither more nor fewer than
    // the row allows.
    QCOMPARE(publisher.writtenFiles().size(), filesPlaced);

    // The site says so, and nothing else is published until that publication is finished.
    run = runPublishTool({QStringLiteral("check"), site.path()});
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("a publication was cut short")), qPrintable(run.out));
    // Publishing version 4 now would build on a half-replaced version 3, so it must be refused
    // whichever file came last.
    checkToolRefuses(site.path(), {site.path(), QStringLiteral("4"), release(QStringLiteral("4"))}, 1,
                     QStringLiteral("was cut short"));
    if (QTest::currentTestFailed())
        return;

    // The same package is given again without --replace: finishing an interrupted replacement
    // needs no second permission. The check afterwards must find nothing left over.
    run = runPublishTool({site.path(), QStringLiteral("3"), release(QStringLiteral("3"), QStringLiteral("content2"))});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    run = runPublishTool({QStringLiteral("check"), site.path()});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.out + run.err));
}

void TestPublish::checkNamesEveryProblem_data()
{
    // A row damages one file of a sound site: empty content deletes the file, other content
    // overwrites it, and an empty problem means the check must pass.
    QTest::addColumn<QString>("file"); // below the site; empty: the site as published
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("problem");

    QTest::newRow("consistent") << QString() << QByteArray() << QString();
    // The new package is valid and still version 2, so only comparing it with the descriptor's
    // digest or size can reveal the swap.
    QTest::newRow("package replaced") << "update/2/update.zip"
                                      << TestFiles::read(release(QStringLiteral("2"), QStringLiteral("content2")))
                                      << "does not match the file";
    QTest::newRow("patch missing") << "update/2/update-from-1.zip" << QByteArray() << "which is missing";
    QTest::newRow("descriptor of another key")
        << "update/1/version.ini" << QByteArray("[%General]\nnewVersion=2\nSize=1 B\nSignature=AAAA\n")
        << "not made with the key its players hold";
    QTest::newRow("newest without its own descriptor")
        << "update/2/version.ini" << QByteArray() << "update/2/version.ini is missing";
    // Here the archive is sound but its settings.ini gives version 7, while the folder it lies in
    // says 1.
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
    // The server must be running before the releases are built, because its address is written
    // into their settings.ini.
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
        // Removing a file that is not there fails the test, so a row with a mistyped path cannot
        // pass unnoticed.
        QVERIFY(content.isEmpty() ? QFile::remove(path) : TestFiles::write(path, content));
    }

    // The same problem has to be found both ways, on disk and through the server, and the address
    // is put into the failure message to tell which one missed it.
    for (const QString &where : {site.path(), server.baseUrl()}) {
        const ToolRun run = runPublishTool({QStringLiteral("check"), where});
        QVERIFY2(run.finished, "updater-publish did not finish");
        // A problem found gives exit code 1, and a consistent site gives 0.
        QVERIFY2(run.exitCode == (problem.isEmpty() ? 0 : 1), qPrintable(run.out + run.err));
        if (!problem.isEmpty())
            QVERIFY2(run.out.contains(problem), qPrintable(where + QLatin1Char('\n') + run.out));
    }
}

// The test class is declared in a .cpp file, so its generated meta-object code has to be included
// after it, in this same file.
UPDATER_TEST_GUILESS_MAIN(TestPublish)
#include "tst_publish.moc"
