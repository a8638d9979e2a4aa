// What the publishing tool refuses or says so that no release can cut players off from the next
// one: an address they cannot use or did not mean to move to, a private key shipped with the mod,
// a silent replacement, leftovers, two publications at once, and the programs a killed run started.

#include "testmain.h"
#include "archiverprogram.h"
#include "archiverstandin.h"
#include "modsettings.h"
#include "processwatch.h"
#include "publishtool.h"
#include "signingkey.h"
#include "testfiles.h"
#include "updatesite.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <csignal>
#endif

using Tree = QMap<QString, QByteArray>;

namespace {

// The address release() puts into a package unless a test passes another one. It is on the
// loopback address, so even a stray request would stay on this machine.
const QString siteUrl = QStringLiteral("http://127.0.0.1:1/mymod");

// One test's temporary folder. Packages and key files lie beside the site folder, not in it, so
// building another package does not alter a site that is compared before and after a run. The site
// folder itself is not made here: the first successful publication creates it, and the refusal
// tests rely on its absence.
class Releases
{
public:
    bool isValid() const { return folder.isValid(); }
    QString root() const { return folder.path(); }
    QString path(const QString &name) const { return folder.filePath(name); }
    QString site() const { return path(QStringLiteral("site")); }

    // The zip of version, saying url, with files beside its settings.ini; its path, or nothing.
    QString release(const QString &version, const QString &url = siteUrl, Tree files = Tree(),
                    const QByteArray &publicKey = QByteArray())
    {
        // Version and URL go in exactly as given, so an address with a space or without a scheme
        // reaches the publishing tool unchanged.
        QByteArray ini = "[%General]\nModName=Test mod\nVersion=" + version.toUtf8() + "\nURL=" + url.toUtf8() + "\n";
        // Without a key the PublicKey line is left out altogether, not written empty.
        if (!publicKey.isEmpty())
            ini += "PublicKey=" + publicKey + "\n";
        // These two inserts replace entries of the same name in files, so a caller cannot supply
        // its own settings.ini here. files is a copy, so the caller's tree stays as it was and can
        // be used for several versions.
        files.insert(QStringLiteral("settings.ini"), ini);
        files.insert(QStringLiteral("readme.txt"), "Version " + version.toUtf8() + "\n");
        // The counter keeps two packages of one version apart. In republication() the packages
        // become mod-1-1.zip, mod-3-2.zip and mod-3-3.zip; without it the changed package of
        // version 3 would overwrite the one already published, and the comparison would mean
        // nothing.
        const QString zip = path(QStringLiteral("mod-%1-%2.zip").arg(version).arg(++made));
        return TestFiles::write(zip, TestFiles::zipOf(files)) ? zip : QString();
    }

    // A new key pair: its file and public key.
    bool makeKey(const QString &name, QByteArray *publicKey)
    {
        // The pair is tied to path(name), the same path the tests later pass to --key or
        // --new-key. publicKey is set only after generate() succeeds, so on failure the caller's
        // value is untouched.
        SigningKey key(path(name));
        if (!key.generate())
            return false;
        *publicKey = key.publicKey();
        return true;
    }

private:
    // Deleted with everything in it when the Releases object goes out of scope, also when a failed
    // check leaves the test early.
    QTemporaryDir folder;
    int made = 0;
};

bool published(const ToolRun &run)
{
    if (run.finished && run.exitCode == 0)
        return true;
    qWarning("updater-publish: %s%s", qPrintable(run.out), qPrintable(run.err));
    return false;
}

#ifndef Q_OS_WIN
// Uploads are tested outside Windows only, as in tst_upload: there the job ends every child alike.
QString rcloneProgram()
{
    return QStringLiteral("rclone");
}
#endif

// Starts the tool with these arguments and the stand-in's folder first on PATH.
void startTool(QProcess *tool, const ArchiverStandIn &standIn, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), QDir::toNativeSeparators(standIn.folder()) + QDir::listSeparator()
                                                   + environment.value(QStringLiteral("PATH")));
    tool->setProcessEnvironment(environment);
    tool->setProgram(publishToolProgram());
    tool->setArguments(arguments);
    tool->setStandardInputFile(QProcess::nullDevice());
    tool->start();
}

// The process id a stand-in wrote, once it has written it whole; 0 if it did not within 30 s.
qint64 writtenPid(const QString &file)
{
    const QDeadlineTimer deadline(30000);
    while (!TestFiles::read(file).endsWith('\n') && !deadline.hasExpired())
        QTest::qWait(20);
    return TestFiles::read(file).trimmed().toLongLong();
}

// Every name below site that the publishing tool gives its temporary files and work folders.
QStringList leftoversIn(const QString &site)
{
    QStringList found;
    // Hidden is needed because the temporary names start with a dot, as in
    // ".updater-publish-AbC123", and such entries are hidden on Unix: they would be passed over
    // and the list would look empty. Folders are listed as well as files, since a work folder is a
    // leftover too.
    QDirIterator it(site, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Judged by the entry's own name, not its path: a file with an ordinary name inside a
        // leftover folder is not listed, but the folder is.
        if (UpdateSite::isPublishingLeftover(it.fileName()))
            found.append(it.filePath());
    }
    return found;
}

} // namespace

class TestReleaseSafety : public QObject
{
    Q_OBJECT

private slots:
    void unusableUrlRefused_data();
    void unusableUrlRefused();
    void movingIsExplicit_data();
    void movingIsExplicit();
    void privateKeysNeverShip_data();
    void privateKeysNeverShip();
    void earlierPackageInsideRefused();
    void oversizedSettingsRefused();
    void republication();
    void unnamedPatchesRemoved();
    void saysWhatHappens();
    void lockedSiteRefused();
    void concurrentPublications();
    void killedPublicationLeavesNothing();
    void killedToolEndsItsChildren_data();
    void killedToolEndsItsChildren();
    void siteStaysLockedWhileKilledRunsProgramsLive();
};

// Each row is an address with one fault and the words the refusal must use for it. The words are
// the tail of a longer sentence put together in the test, so they must continue "it ...".
void TestReleaseSafety::unusableUrlRefused_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("why");

    QTest::newRow("no scheme") << "127.0.0.1:18811/mymod"
                               << "is not an http:// or https:// address";
    QTest::newRow("misspelt scheme") << "htp://127.0.0.1:18811/mymod"
                                     << "is not an http:// or https:// address";
    QTest::newRow("no host") << "http:///mymod"
                             << "names no server";
    QTest::newRow("query") << "http://127.0.0.1:18811/mymod?x=1"
                           << "holds \"?\" or \"#\"";
    QTest::newRow("fragment") << "http://127.0.0.1:18811/mymod#top"
                              << "holds \"?\" or \"#\"";
    QTest::newRow("space") << "http://127.0.0.1:18811/my mod"
                           << "holds a space";
}

void TestReleaseSafety::unusableUrlRefused()
{
    QFETCH(QString, url);
    QFETCH(QString, why);

    Releases releases;
    QVERIFY(releases.isValid());
    const QString package = releases.release(QStringLiteral("1"), url);
    QVERIFY(!package.isEmpty());
    // A first release: nothing is left behind, not even the site's folder.
    checkToolRefuses(releases.root(), {releases.site(), QStringLiteral("1"), package}, 1,
                     QStringLiteral("gives URL=%1, which players cannot use: it %2").arg(url, why));
    QVERIFY(!QFileInfo::exists(releases.site()));
}

void TestReleaseSafety::oversizedSettingsRefused()
{
    Releases releases;
    QVERIFY(releases.isValid());
    // A usable settings.ini, padded with a comment to one byte over the bound; random, so that the
    // package is not refused as a zip bomb first.
    QByteArray ini = "[%General]\nModName=Test mod\nVersion=1\nURL=" + siteUrl.toUtf8() + "\n;";
    // The right side is worked out before anything is appended, so ini.size() is still the 68
    // bytes written above. Added are the bound less 68 hex digits and one newline, which makes the
    // bound plus one. Hex doubles the random bytes, so there are enough digits to cut from, and it
    // holds no line break that could end the comment early.
    ini += TestFiles::randomBytes(int(ModSettings::maxFileSize), 5)
               .toHex()
               .left(int(ModSettings::maxFileSize - ini.size()))
           + '\n';
    // Checks the padding sum first, so that a slip in it is not mistaken for a wrong answer from
    // the tool.
    QCOMPARE(ini.size(), int(ModSettings::maxFileSize + 1));
    const QString package = releases.path(QStringLiteral("big-settings.zip"));
    QVERIFY(TestFiles::write(package, TestFiles::zipOf({{QStringLiteral("settings.ini"), ini}})));
    // The size is spelled out here while the padding follows ModSettings::maxFileSize: whoever
    // changes that constant has to look at this text too.
    checkToolRefuses(releases.root(), {releases.site(), QStringLiteral("1"), package}, 1,
                     QStringLiteral("is larger than 64 KiB"));
    QVERIFY(!QFileInfo::exists(releases.site()));
}

void TestReleaseSafety::movingIsExplicit_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("says"); // on standard error when refused, on standard output otherwise

    // Two ways for an address to differ from siteUrl: moved has another scheme and port, as a real
    // move might, while typo is the same server with two letters of the path swapped.
    const QString moved = QStringLiteral("https://127.0.0.1:2/mymod");
    const QString typo = QStringLiteral("http://127.0.0.1:1/mymdo");
    // This row and the next look at the two halves of the advice: the option to give if the move
    // is meant, and the old address to put back if it is not.
    QTest::newRow("typo in the path") << typo << QStringList() << "give --new-url " + typo;
    QTest::newRow("move not asked for") << moved << QStringList() << "otherwise put URL=" + siteUrl;
    // The option has to repeat the package's own URL. Here the package says moved and the option
    // says typo, so the mismatch is refused although a move was asked for.
    QTest::newRow("--new-url names another address")
        << moved << QStringList{"--new-url", typo} << "--new-url " + typo + " is not the package's URL";
    // The option is refused when nothing moves, even though it names the right address.
    QTest::newRow("--new-url without a move") << siteUrl << QStringList{"--new-url", siteUrl} << "is for a move";
    // The one row that must succeed. The test picks it out by its tag "move", so renaming the row
    // would send it down the path for refusals.
    QTest::newRow("move") << moved << QStringList{"--new-url", moved}
                          << "players who install version 2 will ask " + moved + " for every later release";
}

void TestReleaseSafety::movingIsExplicit()
{
    QFETCH(QString, url);
    QFETCH(QStringList, options);
    QFETCH(QString, says);

    Releases releases;
    QVERIFY(releases.isValid());
    // Version 1 puts siteUrl on the site: the address that version 2's URL is then measured
    // against.
    QVERIFY(published(runPublishTool({releases.site(), QStringLiteral("1"), releases.release(QStringLiteral("1"))})));
    const QStringList arguments = QStringList{releases.site(), QStringLiteral("2"),
                                              releases.release(QStringLiteral("2"), url)}
                                  + options;
    // says is looked for in different places: in the refusal for the other rows, on standard
    // output for this one.
    if (QTest::currentDataTag() != QLatin1String("move")) {
        checkToolRefuses(releases.site(), arguments, 1, says);
        return;
    }
    const ToolRun run = runPublishTool(arguments);
    QVERIFY(published(run));
    QVERIFY2(run.out.contains(says), qPrintable(run.out));
    // Version 1's descriptor has to offer version 2, or the players of version 1 would never
    // receive the package that carries the new address.
    QCOMPARE(UpdateSite::Descriptor::read(QDir(releases.site()).filePath(UpdateSite::descriptorPath("1"))).newVersion,
             QStringLiteral("2"));
}

void TestReleaseSafety::privateKeysNeverShip_data()
{
    QTest::addColumn<QString>("shipped"); // the key file whose content the package holds
    QTest::addColumn<bool>("keyChange");  // published with --new-key new.key
    QTest::addColumn<QString>("says");

    // In the first two rows the shipped key is one the tool is given on its command line. In the
    // third, other.key is not among the arguments, so it has to be recognised as a private key by
    // its content, and the message says "a private key" instead.
    QTest::newRow("--key under another name") << "author.key" << false << "which is the private key";
    QTest::newRow("--new-key under another name") << "new.key" << true << "which is the private key";
    QTest::newRow("a key of another mod") << "other.key" << false << "a private key";
}

void TestReleaseSafety::privateKeysNeverShip()
{
    QFETCH(QString, shipped);
    QFETCH(bool, keyChange);
    QFETCH(QString, says);

    Releases releases;
    QVERIFY(releases.isValid());
    QByteArray author, newKey, other;
    QVERIFY(releases.makeKey(QStringLiteral("author.key"), &author));
    QVERIFY(releases.makeKey(QStringLiteral("new.key"), &newKey));
    QVERIFY(releases.makeKey(QStringLiteral("other.key"), &other));
    // Version 1 binds the site to author.key, so version 2 needs --key with that file whether or
    // not the key changes.
    QVERIFY(published(runPublishTool({releases.site(), QStringLiteral("1"),
                                      releases.release(QStringLiteral("1"), siteUrl, Tree(), author),
                                      QStringLiteral("--key"), releases.path(QStringLiteral("author.key"))})));

    // The author left it in the mod folder, under a name of its own.
    const Tree files{{QStringLiteral("data/notes.txt"), TestFiles::read(releases.path(shipped))}};
    // With a key change the package carries the new public key, while --key still names the old
    // file and --new-key the new one. Everything but the stray file is thus in order, and the
    // expected refusal is about "data/notes.txt" alone.
    QStringList arguments{releases.site(), QStringLiteral("2"),
                          releases.release(QStringLiteral("2"), siteUrl, files, keyChange ? newKey : author),
                          QStringLiteral("--key"), releases.path(QStringLiteral("author.key"))};
    if (keyChange)
        arguments << QStringLiteral("--new-key") << releases.path(QStringLiteral("new.key"));
    checkToolRefuses(releases.site(), arguments, 1, QStringLiteral("holds \"data/notes.txt\", ") + says);
}

void TestReleaseSafety::earlierPackageInsideRefused()
{
    Releases releases;
    QVERIFY(releases.isValid());
    const QString first = releases.release(QStringLiteral("1"));
    QVERIFY(published(runPublishTool({releases.site(), QStringLiteral("1"), first})));
    // Packed from inside the mod folder, where the previous package lay; another mod's zip is fine.
    const QString otherMod = releases.path(QStringLiteral("othermod.zip"));
    // This zip is a mod package as well, with a settings.ini of its own, but under another ModName
    // and without a URL.
    QVERIFY(TestFiles::write(otherMod, TestFiles::zipOf({{"settings.ini", "[%General]\nModName=Other\nVersion=1\n"}})));
    const QString withOther = releases.release(QStringLiteral("2"), siteUrl,
                                               {{"addons/other.zip", TestFiles::read(otherMod)}});
    // Holds the very bytes published as version 1, under a name of its own.
    const QString withEarlier = releases.release(QStringLiteral("2"), siteUrl, {{"mod-1.zip", TestFiles::read(first)}});

    checkToolRefuses(releases.site(), {releases.site(), QStringLiteral("2"), withEarlier}, 1,
                     QStringLiteral("holds \"mod-1.zip\", a package of this mod"));
    // Run after the refusal, with the same version number: a zip inside a package is no reason to
    // refuse by itself, and version 2 is still free.
    QVERIFY(published(runPublishTool({releases.site(), QStringLiteral("2"), withOther})));
}

void TestReleaseSafety::republication()
{
    Releases releases;
    QVERIFY(releases.isValid());
    const QString first = releases.release(QStringLiteral("1"));
    const QString three = releases.release(QStringLiteral("3"));
    QVERIFY(published(runPublishTool({releases.site(), QStringLiteral("1"), first})));
    QVERIFY(published(runPublishTool({releases.site(), QStringLiteral("3"), three})));
    // Taken once both versions are published, as the state that the repeated run must leave
    // exactly as it is.
    const QStringList before = TestFiles::snapshot(releases.site());

    // The same package again changes nothing.
    ToolRun run = runPublishTool({releases.site(), QStringLiteral("3"), three});
    QVERIFY(published(run));
    QVERIFY2(run.out.contains(QStringLiteral("nothing changed")), qPrintable(run.out));
    // The output and the files are checked separately: a run that rewrote the same bytes would
    // pass the snapshot comparison but should not report "Wrote".
    QVERIFY2(!run.out.contains(QStringLiteral("Wrote")), qPrintable(run.out));
    QCOMPARE(TestFiles::snapshot(releases.site()), before);

    // Another one is refused: players already on 3 would keep the old copy without a word.
    const QString fixed = releases.release(QStringLiteral("3"), siteUrl, {{"fix.txt", "fixed"}});
    checkToolRefuses(releases.site(), {releases.site(), QStringLiteral("3"), fixed}, 1,
                     QStringLiteral("give --replace"));
    // The same arguments as the refused run plus --replace, so the option alone makes the
    // difference.
    run = runPublishTool({releases.site(), QStringLiteral("3"), fixed, QStringLiteral("--replace")});
    QVERIFY(published(run));
    QVERIFY2(run.out.contains(QStringLiteral("players who installed it before keep the old copy")),
             qPrintable(run.out));
    // The site must now hold the changed package byte for byte, not the earlier version 3.
    QCOMPARE(TestFiles::read(QDir(releases.site()).filePath(UpdateSite::packagePath("3"))), TestFiles::read(fixed));
    QVERIFY(published(runPublishTool({QStringLiteral("check"), releases.site()})));

    // Version 4 is not on the site, so there is nothing to replace; the option is refused here
    // instead of being ignored.
    checkToolRefuses(
        releases.site(),
        {releases.site(), QStringLiteral("4"), releases.release(QStringLiteral("4")), QStringLiteral("--replace")}, 1,
        QStringLiteral("--replace is for a version already on the site"));
}

void TestReleaseSafety::unnamedPatchesRemoved()
{
    Releases releases;
    QVERIFY(releases.isValid());
    // The same 64 KiB go into all three versions, so they differ just in settings.ini and
    // readme.txt and a patch between them has little to carry.
    const Tree big{{QStringLiteral("data.bin"), TestFiles::randomBytes(64 * 1024, 3)}};
    for (const char *version : {"1", "2"})
        QVERIFY(published(runPublishTool(
            {releases.site(), QLatin1String(version), releases.release(QLatin1String(version), siteUrl, big)})));
    const QDir site(releases.site());
    // The patch that takes version 1 to version 2; it lies with the version it leads to and is
    // named after the one it starts from.
    const QString oldPatch = site.filePath(UpdateSite::patchPath("2", UpdateSite::patchFileName("1")));
    // Without this check the test would pass for nothing if the patch had never been made.
    QVERIFY(QFileInfo::exists(oldPatch));
    // One left by hand where a publication of version 3 puts its own.
    const QString planted = site.filePath(UpdateSite::patchPath("3", UpdateSite::patchFileName("0")));
    QVERIFY(TestFiles::write(planted, "stray"));

    // Version 1's players are now offered 3: nothing names 2's patch for them any more.
    const ToolRun run = runPublishTool({releases.site(), QStringLiteral("3"), releases.release("3", siteUrl, big)});
    QVERIFY(published(run));
    // Both must be gone and also reported. The tool prints paths with the platform's separators,
    // hence the conversion before comparing.
    for (const QString &gone : {oldPatch, planted}) {
        QVERIFY2(!QFileInfo::exists(gone), qPrintable(gone));
        QVERIFY2(run.out.contains(QStringLiteral("Removed ") + QDir::toNativeSeparators(gone)), qPrintable(run.out));
    }
    // The clean-up must spare the new patch from 1 to 3, which lies in the same folder as the
    // planted file.
    QVERIFY(QFileInfo::exists(site.filePath(UpdateSite::patchPath("3", UpdateSite::patchFileName("1")))));
    QVERIFY(published(runPublishTool({QStringLiteral("check"), releases.site()})));
}

void TestReleaseSafety::saysWhatHappens()
{
    Releases releases;
    QVERIFY(releases.isValid());
    QByteArray author, stray;
    QVERIFY(releases.makeKey(QStringLiteral("author.key"), &author));
    QVERIFY(releases.makeKey(QStringLiteral("stray.key"), &stray));

    // A first release says it makes a site, and where.
    ToolRun run = runPublishTool({releases.site(), QStringLiteral("1"),
                                  releases.release(QStringLiteral("1"), siteUrl, Tree(), author),
                                  QStringLiteral("--key"), releases.path(QStringLiteral("author.key"))});
    QVERIFY(published(run));
    QVERIFY2(run.out.contains(QStringLiteral("New site: ") + QDir::toNativeSeparators(releases.site())),
             qPrintable(run.out));
    // The same kind of run on a site that now exists: "New site" must not appear again, or it
    // would no longer warn of a mistyped site folder.
    run = runPublishTool({releases.site(), QStringLiteral("2"),
                          releases.release(QStringLiteral("2"), siteUrl, Tree(), author), QStringLiteral("--key"),
                          releases.path(QStringLiteral("author.key"))});
    QVERIFY(published(run));
    QVERIFY2(!run.out.contains(QStringLiteral("New site")), qPrintable(run.out));

    // The wrong key file: the advice names the key the players hold, not the wrong one.
    checkToolRefuses(releases.site(),
                     {releases.site(), QStringLiteral("3"),
                      releases.release(QStringLiteral("3"), siteUrl, Tree(), author), QStringLiteral("--key"),
                      releases.path(QStringLiteral("stray.key"))},
                     1,
                     QStringLiteral("Players of version 2, the newest on the site, hold PublicKey=%1: --key must be "
                                    "the key file it belongs to.")
                         .arg(QString::fromLatin1(author)));

    // A 7z package: the hint packs into the folder above, not into the mod.
    const QString content = releases.path(QStringLiteral("content"));
    // Packed by hand because release() always makes a zip.
    QVERIFY(TestFiles::write(QDir(content).filePath(QStringLiteral("settings.ini")),
                             "[%General]\nModName=Test mod\nVersion=3\nURL=" + siteUrl.toUtf8() + "\n"));
    const QString sevenZip = releases.path(QStringLiteral("mod-3.7z"));
    // The -t7z switch sets the format, so this is a real 7z archive and not a zip with another
    // ending.
    QVERIFY(TestFiles::makeZip(content, sevenZip, {QStringLiteral("-t7z")}));
    checkToolRefuses(releases.site(),
                     {releases.site(), QStringLiteral("3"), sevenZip, QStringLiteral("--key"),
                      releases.path(QStringLiteral("author.key"))},
                     1, QStringLiteral("7za a -tzip -mcu=on ../mod-3.zip ."));
}

void TestReleaseSafety::lockedSiteRefused()
{
    Releases releases;
    QVERIFY(releases.isValid());
    // Needed before the lock: QLockFile creates its file but not the folders above it, and those
    // come with the first publication.
    QVERIFY(published(runPublishTool({releases.site(), QStringLiteral("1"), releases.release(QStringLiteral("1"))})));
    // The test plays the other publication by holding the lock the tool itself uses. Declared
    // after releases, it is released before the temporary folder is deleted.
    QLockFile held(QDir(releases.site()).filePath(UpdateSite::publicationLockPath()));
    // Zero means no waiting: nothing else can hold a lock in this new folder, so it must succeed
    // at once.
    QVERIFY(held.tryLock(0));
    checkToolRefuses(releases.site(), {releases.site(), QStringLiteral("2"), releases.release(QStringLiteral("2"))}, 1,
                     QStringLiteral("is under way"));
}

void TestReleaseSafety::concurrentPublications()
{
    Releases releases;
    QVERIFY(releases.isValid());
    // Big enough that the two runs overlap.
    QByteArray data = TestFiles::randomBytes(4 * 1024 * 1024, 7);
    QVERIFY(published(
        runPublishTool({releases.site(), QStringLiteral("1"), releases.release("1", siteUrl, {{"data.bin", data}})})));

    QProcess runs[2];
    for (int i = 0; i < 2; ++i) {
        const QString version = QString::number(i + 2);
        // The change to byte 0 is still there in the second round, so version 2 sets one byte and
        // version 3 sets the first two; the rest is the same as in version 1.
        data[i] = 'x';
        runs[i].setProgram(publishToolProgram());
        runs[i].setArguments({releases.site(), version, releases.release(version, siteUrl, {{"data.bin", data}})});
        // With the null device as input, a read ends at once instead of waiting for someone to
        // type.
        runs[i].setStandardInputFile(QProcess::nullDevice());
    }
    // Both packages are already built, so the two starts follow each other closely. Which run gets
    // the site first is left open, and the checks below accept either order.
    runs[0].start();
    runs[1].start();
    int succeeded = 0;
    for (QProcess &process : runs) {
        QVERIFY(process.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        if (process.exitCode() == 0) {
            ++succeeded;
            continue;
        }
        // Refused, with a line and nothing changed: the other held the site, or had already put a higher version on it.
        QCOMPARE(process.exitCode(), 1);
        // If version 2 gets in first, 3 is either refused as "is under way" or follows and
        // succeeds. If 3 gets in first, 2 is refused the same way, or as "is below version 3" once
        // 3 is finished.
        QVERIFY2(err.contains(QStringLiteral("is under way")) || err.contains(QStringLiteral("is below version 3")),
                 qPrintable(err));
    }
    // One run may lose, but not both: the one that holds the site has to finish.
    QVERIFY(succeeded >= 1);
    // No version is stranded: every descriptor offers the newest, and the site checks out.
    const QString newest = QFileInfo::exists(QDir(releases.site()).filePath(UpdateSite::packagePath("3")))
                               ? QStringLiteral("3")
                               : QStringLiteral("2");
    // Version 1's descriptor is among these, and version 2's if that run came first; after both
    // succeed in turn, each must name 3.
    for (const QString &version : UpdateSite::describedVersions(releases.site()))
        QCOMPARE(UpdateSite::Descriptor::read(QDir(releases.site()).filePath(UpdateSite::descriptorPath(version)))
                     .newVersion,
                 newest);
    QVERIFY(published(runPublishTool({QStringLiteral("check"), releases.site()})));
}

void TestReleaseSafety::killedPublicationLeavesNothing()
{
    Releases releases;
    QVERIFY(releases.isValid());
    QVERIFY(published(runPublishTool({releases.site(), QStringLiteral("1"), releases.release(QStringLiteral("1"))})));
    const QDir site(releases.site());
    // What a run killed while building and writing leaves: its work folder and a half-written file.
    const QStringList leftovers{site.filePath(QStringLiteral("update/.updater-publish-AbC123")),
                                site.filePath(QStringLiteral("update/1/.updater-publish-XyZ789"))};
    QVERIFY(TestFiles::write(leftovers.at(0) + QStringLiteral("/files/data.bin"), "half"));
    QVERIFY(TestFiles::write(leftovers.at(1), "half a package"));

    // Also a real kill, wherever it lands: the next run must still finish cleanly.
    const QString two = releases.release(QStringLiteral("2"), siteUrl,
                                         {{"data.bin", TestFiles::randomBytes(8 * 1024 * 1024, 11)}});
    QProcess killed;
    killed.setProgram(publishToolProgram());
    killed.setArguments({releases.site(), QStringLiteral("2"), two});
    killed.setStandardInputFile(QProcess::nullDevice());
    killed.start();
    QVERIFY(killed.waitForStarted(30000));
    // Not sooner: under Wine a tool killed while it starts can leave its console host holding the test's
    // output for good. On a fast machine the publication may be over already: there is nothing to kill then.
    QTest::qWait(300);
    if (killed.state() != QProcess::NotRunning) {
        killed.kill();
        QVERIFY(killed.waitForFinished(30000));
    }

    const ToolRun run = runPublishTool({releases.site(), QStringLiteral("2"), two});
    QVERIFY(published(run));
    for (const QString &leftover : leftovers)
        QVERIFY2(!QFileInfo::exists(leftover), qPrintable(leftover));
    QCOMPARE(leftoversIn(releases.site()), QStringList());
    QVERIFY(published(runPublishTool({QStringLiteral("check"), releases.site()})));
}

void TestReleaseSafety::killedToolEndsItsChildren_data()
{
    QTest::addColumn<QString>("program"); // the child the tool is killed while running
    QTest::addColumn<bool>("upload");

    QTest::newRow("publication, 7za") << archiverProgram() << false;
#ifndef Q_OS_WIN
    // On Windows the job that ends the archiver ends every child alike; the tests upload only elsewhere.
    QTest::newRow("upload, rclone") << rcloneProgram() << true;
#endif
}

void TestReleaseSafety::killedToolEndsItsChildren()
{
    QFETCH(QString, program);
    QFETCH(bool, upload);

    // Killed while its child works, as Task Manager, a build system's time limit or SIGKILL does:
    // the child must end too, or it writes on into folders the next run cleans up, or over what a
    // later upload put on the hosting.
    Releases releases;
    QVERIFY(releases.isValid());
    QStringList arguments{releases.site(), QStringLiteral("1"), releases.release(QStringLiteral("1"))};
    if (upload) {
        QVERIFY(published(runPublishTool(arguments)));
        // Never reached: the stand-in plays rclone.
        arguments = QStringList{QStringLiteral("upload"), releases.site(), releases.path(QStringLiteral("hosting"))};
    }
    const QString pidFile = releases.path(QStringLiteral("child.pid"));
    ArchiverStandIn child(program);
    // Bounded, so that a failure leaves no process behind for good.
    QVERIFY(child.make({ArchiverStandIn::writesPid(pidFile), ArchiverStandIn::sleeps(60000)}));
    QProcess killed;
    startTool(&killed, child, arguments);
    QVERIFY(killed.waitForStarted(30000));
    const ProcessWatch stillWorking(writtenPid(pidFile));
    QVERIFY(stillWorking.isWatching());
    QVERIFY(!stillWorking.hasEnded());

    killed.kill();
    QVERIFY(killed.waitForFinished(30000));
    QTRY_VERIFY_WITH_TIMEOUT(stillWorking.hasEnded(), 10000);
}

void TestReleaseSafety::siteStaysLockedWhileKilledRunsProgramsLive()
{
#ifdef Q_OS_WIN
    QSKIP("There the job ends every program the killed run's children started too.");
#else
    // A program that rclone started outlives the killed upload and rclone itself: while it lives,
    // what the upload started may still write, so no run may take the site, although the lock
    // file's process is gone.
    Releases releases;
    QVERIFY(releases.isValid());
    QVERIFY(published(runPublishTool({releases.site(), QStringLiteral("1"), releases.release(QStringLiteral("1"))})));
    const QString hosting = releases.path(QStringLiteral("hosting"));
    const QString lingeringPid = releases.path(QStringLiteral("lingering.pid"));
    const QString childPid = releases.path(QStringLiteral("child.pid"));
    ArchiverStandIn rclone(rcloneProgram());
    QVERIFY(rclone.make({ArchiverStandIn::leavesRunning(lingeringPid, 60000), ArchiverStandIn::writesPid(childPid),
                         ArchiverStandIn::sleeps(60000)}));
    QProcess killed;
    startTool(&killed, rclone, {QStringLiteral("upload"), releases.site(), hosting});
    QVERIFY(killed.waitForStarted(30000));
    QVERIFY(writtenPid(childPid) > 0);
    const qint64 lingering = writtenPid(lingeringPid);
    const ProcessWatch lingers(lingering);
    QVERIFY(lingers.isWatching());
    killed.kill();
    QVERIFY(killed.waitForFinished(30000));

    const QStringList site = TestFiles::withoutFiles(TestFiles::snapshot(releases.site()),
                                                     {UpdateSite::publicationLockPath()});
    const QList<QStringList> runs{{QStringLiteral("upload"), releases.site(), hosting},
                                  {releases.site(), QStringLiteral("2"), releases.release(QStringLiteral("2"))}};
    for (const QStringList &arguments : runs) {
        const ToolRun refused = runPublishTool(arguments);
        QVERIFY2(refused.finished && refused.exitCode == 1, qPrintable(refused.out + refused.err));
        QVERIFY2(refused.err.contains(QStringLiteral("is still running, though that run has ended")),
                 qPrintable(refused.err));
        QCOMPARE(TestFiles::withoutFiles(TestFiles::snapshot(releases.site()), {UpdateSite::publicationLockPath()}),
                 site);
    }
    QVERIFY(!QFileInfo::exists(hosting));

    QCOMPARE(::kill(pid_t(lingering), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(lingers.hasEnded(), 10000);
    QVERIFY(published(runPublishTool(runs.at(1))));
#endif
}

UPDATER_TEST_MAIN(TestReleaseSafety)
#include "tst_releasesafety.moc"
