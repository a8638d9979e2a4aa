// Which descriptors a publication writes and which patches it builds, from which bases, and what a republication keeps.

#include "testmain.h"
#include "filedelta.h"
#include "filemanifest.h"
#include "patchmanifest.h"
#include "publisher.h"
#include "publishsupport.h"
#include "releasesignature.h"
#include "sizetext.h"
#include "testfiles.h"
#include "updatesite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Publishes releases into temporary sites and checks what lands on disk: packages, patches, lists
// of files and descriptors. The first test drives Publisher directly and unpacks its patch; the
// others run the publish tool and compare its exit code, its output and the files it leaves.
// Packages, keys and helpers come from PublishFixture, so initTestCase has to succeed before any
// other test can mean something. Each test makes its own site, and state passes between
// publications only within a test, through the files the earlier run left there.
class TestPublicationPlan : public QObject, public PublishFixture
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase first, then the other slots in the order declared here. A slot
    // ending in _data is not a test: it fills the table of rows for the test of the same name.
    void initTestCase();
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
};

// When a check fails here, Qt Test skips the tests that follow, so none of them runs on half-made
// fixtures.
void TestPublicationPlan::initTestCase()
{
    QVERIFY(makeFixtures());
}

// A Tree maps a path in the package to its content. The patchFiles column leaves out the manifest,
// settings.ini and the delta entries, because the test takes those out of the unpacked patch
// before it compares. A file carried as a delta is thus named in deltas only.
void TestPublicationPlan::patchHoldsNewAndChangedFiles_data()
{
    QTest::addColumn<Tree>("oldFiles");
    QTest::addColumn<Tree>("newFiles");
    QTest::addColumn<Tree>("patchFiles");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QStringList>("deltas"); // the changed files the patch carries as deltas

    // Spans several slices of the archiver's output, so files are cut out of it at odd places.
    const QByteArray big = TestFiles::randomBytes(700 * 1024, 7);
    // Bytes from another seed have nothing in common with the old content, so a delta could save
    // nothing: the row expects the whole file in the patch and an empty list of deltas.
    const QByteArray bigChanged = TestFiles::randomBytes(300 * 1024, 8);
    QTest::newRow("new, changed, gone and unchanged")
        << Tree{{"same.txt", "same"}, {"big.bin", big},         {"changed.bin", big},        {"empty", ""},
                {"gone.txt", "bye"},  {"sub/kept.txt", "kept"}, {"sub/gone.txt", "gone too"}}
        << Tree{{"same.txt", "same"}, {"big.bin", big},         {"changed.bin", bigChanged},  {"empty", ""},
                {"new-empty", ""},    {"sub/kept.txt", "kept"}, {"sub/deeper/new.txt", "new"}}
        << Tree{{"changed.bin", bigChanged}, {"new-empty", ""}, {"sub/deeper/new.txt", "new"}}
        << QStringList{"gone.txt", "sub/gone.txt"} << QStringList();
    // Nothing is new or changed here, yet a patch must still be built: b.txt has to reach the
    // updater as a removal in the manifest.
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
    // The first edit keeps the length: five bytes give way to the five of "PATCH". The second
    // inserts eight bytes at 2 MiB and so shifts the last third of the file, which a comparison at
    // equal offsets would see as wholly changed. The result is 3145728 + 8 = 3145736 bytes long.
    QByteArray patched = archive;
    patched.replace(1024 * 1024, 5, "PATCH");
    patched.insert(2 * 1024 * 1024, "inserted");
    // Both files change, but only the big one goes as a delta; the one-byte small.txt is expected
    // whole. With 3145736 bytes as the target, the size check in the test allows the patch less
    // than 62914 bytes.
    QTest::newRow("a big file changed a little")
        << Tree{{"data/archive.pak", archive}, {"small.txt", "1"}}
        << Tree{{"data/archive.pak", patched}, {"small.txt", "2"}} << Tree{{"small.txt", "2"}} << QStringList()
        << QStringList{"data/archive.pak"};
}

// Builds a patch from version 1 to version 2 and takes it apart piece by piece. Each piece is
// removed from the unpacked tree once checked, so that what remains at the end can be compared
// exactly.
void TestPublicationPlan::patchHoldsNewAndChangedFiles()
{
    QFETCH(Tree, oldFiles);
    QFETCH(Tree, newFiles);
    QFETCH(Tree, patchFiles);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, deltas);

    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    // The older release lies where a publication would have left it, and the publisher finds its
    // base for the patch there. The new package starts outside the update folder.
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/1/update.zip")), releaseZip("1", oldFiles)));
    const QString newPackage = dir.filePath(QStringLiteral("new.zip"));
    QVERIFY(TestFiles::write(newPackage, releaseZip("2", newFiles)));

    Publication publication{site.path(), QStringLiteral("2"), newPackage};
    // Naming version 1 here is what asks for update-from-1.zip.
    publication.olderVersions = QStringList{QStringLiteral("1")};
    Publisher publisher(publication);
    QVERIFY2(publisher.publish(), qPrintable(publisher.errorString()));

    const QString patch = dir.filePath(QStringLiteral("update/2/update-from-1.zip"));
    // take() both returns the manifest and drops it from the tree; left in, it would turn up as an
    // unexpected file in the comparison with patchFiles.
    Tree files = TestFiles::unpackedFiles(patch);
    PatchManifest manifest;
    QVERIFY2(manifest.read(files.take(QStringLiteral("update.patch.json"))), qPrintable(manifest.errorString()));
    // Each delta makes the new file of the old one, as the manifest says.
    QStringList deltaPaths;
    // Adds up the full sizes of the files sent as deltas, the measure the patch is held against
    // below.
    qint64 deltaTargetBytes = 0;
    // An entry has two names: path is the file in the release, name is the entry in the patch zip
    // that holds the delta.
    for (const PatchManifest::Delta &delta : std::as_const(manifest.deltas)) {
        deltaPaths.append(delta.path);
        deltaTargetBytes += newFiles.value(delta.path).size();
        // The manifest must give the hash of the old content as well as of the new one, since a
        // delta only fits the exact file it was made from.
        QCOMPARE(QString::fromLatin1(delta.baseSha256), sha256Of(oldFiles.value(delta.path)));
        QCOMPARE(QString::fromLatin1(delta.sha256), sha256Of(newFiles.value(delta.path)));
        QTemporaryDir work;
        QVERIFY(TestFiles::write(work.filePath("base"), oldFiles.value(delta.path)));
        QVERIFY(TestFiles::write(work.filePath("delta"), files.take(delta.name)));
        FileDelta applied;
        // The delta is really applied, not just looked at: correct hashes in the manifest would
        // not prove that the bytes in the zip produce the new file.
        QVERIFY2(applied.apply(work.filePath("base"), work.filePath("delta"), work.filePath("out"), delta.size),
                 qPrintable(applied.errorString()));
        QCOMPARE(TestFiles::read(work.filePath("out")), newFiles.value(delta.path));
    }
    // Compares the order too, and catches a file sent as a delta that the row expects whole, or
    // the other way round.
    QCOMPARE(deltaPaths, deltas);
    // A few bytes changed in megabytes: the patch is a small part of the file.
    if (!deltas.isEmpty())
        QVERIFY(QFileInfo(patch).size() < deltaTargetBytes / 50);
    // settings.ini changes with every release: it always comes along.
    QCOMPARE(files.take(QStringLiteral("settings.ini")), settingsIni("2"));
    // Only files carried whole are left by now. A delta entry that the manifest does not name
    // would also still be here and fail the comparison.
    QCOMPARE(files, patchFiles);
    QCOMPARE(manifest.fromVersion, QStringLiteral("1"));
    QCOMPARE(manifest.toVersion, QStringLiteral("2"));
    QStringList removedPaths;
    // A removal carries the hash of the old content, so the manifest says which file is meant and
    // not just where it lies.
    for (const PatchManifest::Removal &removal : std::as_const(manifest.removed)) {
        removedPaths.append(removal.path);
        QCOMPARE(QString::fromLatin1(removal.sha256), sha256Of(oldFiles.value(removal.path)));
    }
    QCOMPARE(removedPaths, removed);
}

void TestPublicationPlan::patchDescriptors_data()
{
    // These rows supply the withKey value that the test fetches, so the test covers publishing
    // with and without a signature.
    addSigningRows();
}

// Publishes version 3 over 1, 2 and 0 and follows the result from the printed lines to the files
// on the site and then into each descriptor.
void TestPublicationPlan::patchDescriptors()
{
    QFETCH(bool, withKey);

    // Versions 1 and 2 were published here; 0 never was, so there is nothing to patch it from.
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    // An empty key means an unsigned release. The same key goes into the old packages and the new
    // one.
    const QByteArray key = withKey ? publicKey : QByteArray();
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/1/update.zip")),
                             releaseZip("1", {{"content/readme.txt", "Version 1\n"}}, key)));
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/2/update.zip")),
                             releaseZip("2", {{"content/readme.txt", "Version 2\n"}, {"old.txt", "old"}}, key)));
    // Taken once the old packages are in place and before the tool runs, so the difference
    // afterwards is the tool's work alone.
    const QStringList before = TestFiles::snapshot(site.path());

    const QString pkg = release(QStringLiteral("3"), QStringLiteral("content"), key);
    const QByteArray zipBytes = TestFiles::read(pkg);
    // The order 1, 2, 0 is deliberate: the output is expected to follow the order given, not the
    // order of the numbers.
    QStringList arguments{site.path(), QStringLiteral("3"), pkg, QStringLiteral("--from"), QStringLiteral("1,2,0")};
    if (withKey)
        arguments << QStringLiteral("--key") << signingKey;
    const ToolRun run = runPublishTool(arguments);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));

    // What each version gets, then the package and patches before the descriptors that name them.
    const auto patchSize = [&](const char *version) {
        // The size of a patch is not known beforehand, so it is read from the file after the run
        // and put through the same formatting as the tool's output.
        return SizeText::of(
            QFileInfo(dir.filePath(QStringLiteral("update/3/update-from-%1.zip").arg(QLatin1String(version)))).size());
    };
    QStringList expectedLines{QStringLiteral("Version 1: patch update-from-1.zip, %1.").arg(patchSize("1")),
                              QStringLiteral("Version 2: patch update-from-2.zip, %1.").arg(patchSize("2")),
                              QStringLiteral("Version 0: full package, %1: no package of version 0 to compare with "
                                             "(on the site, or given with --base 0=FILE).")
                                  .arg(SizeText::of(zipBytes.size()))};
    // The descriptors come after the files they name, and versions.txt comes last. Someone reading
    // the site halfway through a publication then finds no descriptor that points to a file still
    // to be written.
    for (const char *file : {"update/3/update.zip", "update/3/update-from-1.zip", "update/3/update-from-2.zip",
                             "update/3/files.json", "update/1/version.ini", "update/2/version.ini",
                             "update/0/version.ini", "update/3/version.ini", "update/versions.txt"})
        expectedLines.append(QStringLiteral("Wrote ") + QDir::toNativeSeparators(dir.filePath(QLatin1String(file))));
    QCOMPARE(run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expectedLines);
    QStringList added = TestFiles::snapshot(site.path());
    for (const QString &entry : before)
        added.removeOne(entry);
    // Twelve lines are expected, three of them about what a version gets. That leaves nine written
    // files, and two folders make eleven new entries.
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
        // An empty patch would leave the size and hash comparisons below with nothing real to
        // compare.
        QVERIFY(!patch.isEmpty());
        QCOMPARE(descriptor.patch, QStringLiteral("update-from-%1.zip").arg(version));
        QCOMPARE(descriptor.patchSize, qint64(patch.size()));
        QCOMPARE(QString::fromLatin1(descriptor.patchSha256), sha256Of(patch));
        // The size text tells of the patch, the download this version will normally make, while
        // packageSize above still gives the bytes of the full package.
        QCOMPARE(descriptor.size, SizeText::of(patch.size()));
        // The signed message takes in the older version, so the signature of the patch from 1 is
        // checked against a different message than that of the patch from 2.
        if (withKey)
            QVERIFY(ReleaseSignature::verify(publicKey, descriptor.patchSignedMessage(modName, version),
                                             descriptor.patchSignature));
        else
            QCOMPARE(descriptor.patchSignature, QByteArray());
    }
    const QString fullOnly = dir.filePath(QStringLiteral("update/0/version.ini"));
    // Version 0 had no base, so its descriptor offers the full package and must not mention a
    // patch at all.
    checkDescriptor(fullOnly, QStringLiteral("3"), zipBytes, withKey ? publicKey : QByteArray());
    QVERIFY(!UpdateSite::Descriptor::read(fullOnly).mentionsPatch());
}

// A package given with --base wins over the one on the site, and also serves a version the site
// has no package of. Each candidate for version 1 has a file of its own, so the removals in the
// patch show which one was compared.
void TestPublicationPlan::basePackagesGiven()
{
    // The site's package of version 1 differs from the one given, and version 0 has none.
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    const Tree newFiles{{"mod.txt", "new"}, {"settings.ini", settingsIni("2")}};
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("update/1/update.zip")),
                             TestFiles::zipOf({{"mod.txt", "new"}, {"site-only.txt", "s"}})));
    // Apart from given-only.txt this equals the new package, down to settings.ini, so the patch
    // from it should carry no files at all.
    QVERIFY(TestFiles::write(
        dir.filePath(QStringLiteral("given1.zip")),
        TestFiles::zipOf({{"mod.txt", "new"}, {"given-only.txt", "g"}, {"settings.ini", settingsIni("2")}})));
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("given0.zip")), releaseZip("0", {{"mod.txt", "old"}})));
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("new.zip")), TestFiles::zipOf(newFiles)));

    // The bases are given in the opposite order to --from: they are matched by the version before
    // the equals sign, not by position.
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
    // Had the site's package been used, site-only.txt would be listed here instead.
    QCOMPARE(manifest.removed.size(), 1);
    QCOMPARE(manifest.removed.constFirst().path, QStringLiteral("given-only.txt"));

    Tree fromZero = TestFiles::unpackedFiles(dir.filePath(QStringLiteral("update/2/update-from-0.zip")));
    // remove() returns how many entries it dropped, so this also proves that the patch has a
    // manifest.
    QVERIFY(fromZero.remove(QStringLiteral("update.patch.json")) == 1);
    // Both mod.txt and settings.ini differ from the package given for version 0, so the patch
    // holds every file of the new release.
    QCOMPARE(fromZero, newFiles);
}

void TestPublicationPlan::patchesForHighestVersions_data()
{
    // The limit column is appended to the command line as it is; an empty list leaves the option
    // out.
    QTest::addColumn<QStringList>("limit");
    QTest::addColumn<QStringList>("patched");

    QTest::newRow("all by default") << QStringList() << QStringList{"2", "9", "10"};
    // By number: as text, "10" would sort below "9".
    QTest::newRow("the two highest") << QStringList{"--patches-for", "2"} << QStringList{"9", "10"};
    // Zero is a limit like any other and gives no patches; it does not mean unlimited.
    QTest::newRow("none") << QStringList{"--patches-for", "0"} << QStringList();
}

void TestPublicationPlan::patchesForHighestVersions()
{
    QFETCH(QStringList, limit);
    QFETCH(QStringList, patched);

    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QDir dir(site.path());
    const QStringList versions{"2", "9", "10"};
    // The same package serves as all three older versions, because the choice depends on their
    // numbers and not on what they contain.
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
    // entryList() returns names in sorted order, so the expected ones are sorted too. As text,
    // update-from-10.zip comes before update-from-2.zip, and both come before update.zip, since
    // the hyphen sorts below the dot.
    expectedFiles.sort();
    QCOMPARE(QDir(dir.filePath(QStringLiteral("update/11"))).entryList(QDir::Files), expectedFiles);
    for (const QString &version : versions) {
        const UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(
            dir.filePath(QStringLiteral("update/%1/version.ini").arg(version)));
        // Checks both directions: a version within the limit must be offered a patch, and one
        // beyond it still needs a descriptor, without a patch.
        QVERIFY2(descriptor.mentionsPatch() == patched.contains(version), qPrintable(version));
    }
}

// Publishes version 3 twice with different contents. Patches of the first build must not survive,
// since they would produce files that the second build does not have.
void TestPublicationPlan::republishingReplacesPatches()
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
    // Read now, because the second publication writes to the same path.
    const QByteArray firstPatch = TestFiles::read(patchFromTwo);

    // A later build of version 3, patched for version 2 only.
    QStringList republish = publishThree;
    // Index 2 is the package argument, after the site and the version.
    republish[2] = release(QStringLiteral("3"), QStringLiteral("content2"));
    // With 1 and 2 as older versions, a limit of one keeps only version 2, the higher. The option
    // --replace goes along because version 3 is already on the site with another package.
    run = runPublishTool(
        republish + QStringList{QStringLiteral("--patches-for"), QStringLiteral("1"), QStringLiteral("--replace")});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("Removed ") + QDir::toNativeSeparators(patchFromOne) + QLatin1Char('\n')),
             qPrintable(run.out));

    // The patch from 1 is no longer wanted, and leaving it would keep a patch to the first build
    // on the site.
    QVERIFY(!QFileInfo::exists(patchFromOne));
    const QByteArray patch = TestFiles::read(patchFromTwo);
    QVERIFY(patch != firstPatch);
    // The text comes from the second build, so the patch was made from the new package and not
    // just packed again.
    QCOMPARE(TestFiles::unpackedFiles(patchFromTwo).value(QStringLiteral("readme.txt")),
             QByteArray("Version 4, fixed\n"));
    const UpdateSite::Descriptor two = UpdateSite::Descriptor::read(
        dir.filePath(QStringLiteral("update/2/version.ini")));
    QCOMPARE(QString::fromLatin1(two.patchSha256), sha256Of(patch));
    // Version 1 loses its patch but not its update: its descriptor must now give the hash of the
    // second build's full package.
    const UpdateSite::Descriptor one = UpdateSite::Descriptor::read(
        dir.filePath(QStringLiteral("update/1/version.ini")));
    QVERIFY(!one.mentionsPatch());
    QCOMPARE(QString::fromLatin1(one.sha256), sha256Of(TestFiles::read(republish[2])));
}

void TestPublicationPlan::republishingKeepsPackageAndPatches_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("listChanges"); // the list of files marks other player files
    // Player files are recorded in the list of files, so this option changes files.json. Notes go
    // into the descriptors and leave that list alone, hence false in the next row.
    QTest::newRow("player files") << QStringList{"--player-files", "config/*.cfg"} << true;
    QTest::newRow("notes") << QStringList{"--notes", fileOf("Fixed the bridge.\n", QStringLiteral("txt"))} << false;
}

// The same package again, with other options, rewrites what carries them, and leaves the package
// and the patches as they are: an upload would send them all again.
void TestPublicationPlan::republishingKeepsPackageAndPatches()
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
    // No --from is given, yet patches from 1 and 2 are expected below: the older versions are then
    // taken from the site itself.
    const QStringList publishThree{
        site.path(), QStringLiteral("3"),
        releaseOf(QStringLiteral("3"),
                  {{"config/player.cfg", "volume=3\n"}, {"a.txt", "3"}, {"b.bin", TestFiles::randomBytes(100000, 3)}})};
    ToolRun run = runPublishTool(publishThree);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));

    // Dated an hour back, as time passing between publications dates them.
    const QDateTime published = QDateTime::currentDateTimeUtc().addSecs(-3600).addMSecs(-123);
    // These files must come through the second run untouched. The list of files joins this group
    // or the next one, depending on the row.
    QStringList kept{QStringLiteral("update/3/update.zip"), QStringLiteral("update/3/update-from-1.zip"),
                     QStringLiteral("update/3/update-from-2.zip"), UpdateSite::versionIndexPath()};
    QStringList rewritten{QStringLiteral("update/1/version.ini"), QStringLiteral("update/2/version.ini"),
                          QStringLiteral("update/3/version.ini")};
    (listChanges ? rewritten : kept).append(UpdateSite::filesManifestPath(QStringLiteral("3")));
    for (const QString &path : kept + rewritten) {
        // ReadWrite opens the file without truncating it, and setFileTime() needs an open file.
        // Both groups are dated back, so each starts the second run with the same old time.
        QFile file(dir.filePath(path));
        QVERIFY2(file.open(QIODevice::ReadWrite) && file.setFileTime(published, QFileDevice::FileModificationTime),
                 qPrintable(path));
    }
    QMap<QString, QByteArray> keptBytes;
    for (const QString &path : std::as_const(kept))
        keptBytes.insert(path, TestFiles::read(dir.filePath(path)));

    // The arguments name the same package file as before, so --replace is not needed although
    // version 3 is already published.
    run = runPublishTool(publishThree + options);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    for (const QString &path : std::as_const(kept)) {
        QVERIFY2(!run.out.contains(QStringLiteral("Wrote ") + QDir::toNativeSeparators(dir.filePath(path))),
                 qPrintable(run.out));
        // Equal bytes alone would not do: a file written again with the same content would have a
        // time near now instead of an hour ago.
        QCOMPARE(QFileInfo(dir.filePath(path)).lastModified().toUTC(), published);
        QCOMPARE(TestFiles::read(dir.filePath(path)), keptBytes.value(path));
    }
    for (const QString &path : std::as_const(rewritten))
        QVERIFY2(run.out.contains(QStringLiteral("Wrote ") + QDir::toNativeSeparators(dir.filePath(path))),
                 qPrintable(path + QLatin1Char('\n') + run.out));

    // What the descriptors state is still the site's, and they carry the new options.
    const UpdateSite::Descriptor own = UpdateSite::Descriptor::read(
        dir.filePath(QStringLiteral("update/3/version.ini")));
    // In the row for player files listChanges is true and the descriptor has no notes; in the row
    // for notes it is false and the notes must be there. The globs in the list of files are
    // checked the opposite way below.
    QCOMPARE(own.notes.isEmpty(), listChanges);
    FileManifest list;
    QVERIFY(list.read(TestFiles::read(dir.filePath(UpdateSite::filesManifestPath(QStringLiteral("3"))))));
    QCOMPARE(list.playerGlobs.isEmpty(), !listChanges);
    // Runs the tool's own check over the finished site, where kept files from the first run now
    // stand beside descriptors from the second. They must still agree.
    run = runPublishTool({QStringLiteral("check"), site.path()});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.out + run.err));
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included at the end; without it the test would not link.
UPDATER_TEST_GUILESS_MAIN(TestPublicationPlan)
#include "tst_publicationplan.moc"
