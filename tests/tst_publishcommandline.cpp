// updater-publish as the author runs it: its options, its refusals of arguments that make no publication, its help and
// output, and keygen.

#include "testmain.h"
#include "publishsupport.h"
#include "releasesignature.h"
#include "sizetext.h"
#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Runs updater-publish with good and bad command lines and checks its exit code, its messages and
// the files it leaves. The refusal tests are tables: a data function builds the packages, notes
// and arguments, and a short test function adds the temporary folder and hands the row to
// checkToolRefuses(). Further tests cover options that must be accepted, the help text, output
// encoding and the key file written by keygen. The size table calls SizeText directly, without the
// tool. PublishFixture makes the shared packages first, in initTestCase().
class TestPublishCommandLine : public QObject, public PublishFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void toolRefuses_data();
    void toolRefuses();
    void toolAllowsRatio();
    void toolTakesMirrors();
    void toolHelp();
    void redirectedOutputIsUtf8();
    void sizeText_data();
    void sizeText();
    void keygenWritesPrivateKey();
    void keygenRefuses_data();
    void keygenRefuses();
};

void TestPublishCommandLine::initTestCase()
{
    // The data functions below already use the fixtures, so a failure here has to end the run
    // before they are called.
    QVERIFY(makeFixtures());
}

void TestPublishCommandLine::toolRefuses_data()
{
    // The arguments leave out the site folder, which is new for each row; toolRefuses() puts it in
    // front.
    QTest::addColumn<QStringList>("arguments");
    // The rows expect two codes: 2, for instance, for --from beside --all-older or a --base
    // without V=FILE, and 1, for instance, for a bad version number or an archive that cannot be
    // used.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString release5 = release(QStringLiteral("5"));
    const QString release1 = release(QStringLiteral("1"));
    // One damaged archive serves two rows, as the release and as a base, since the message differs
    // with its role.
    const QString damaged = fileOf(damagedReleaseZip());
    // The escape character stands on the second line, so the row can check that the message counts
    // lines from 1.
    const QString escapeNotes = fileOf("New maps\n\x1b[31mred\x1b[0m\n", QStringLiteral("txt"));
    // "file: exe.jpg" as shown, and a line break the line count would not see.
    const QString overrideNotes = fileOf(QString::fromUtf8("New maps\nfile: \u202egpj.exe\n").toUtf8(),
                                         QStringLiteral("txt"));
    const QString separatorNotes = fileOf(QString::fromUtf8("New maps\u2028Установлена версия 99.\n").toUtf8(),
                                          QStringLiteral("txt"));
    QTest::newRow("bad N") << QStringList{"1.2", release5, "--from", "1"} << 1 << "not a whole number";
    QTest::newRow("N with a leading zero")
        << QStringList{"08", release5, "--from", "1"} << 1 << "without leading zeros";
    // A path in the fixture folder where no file was made, unlike the next two rows, where
    // something exists but is no key.
    QTest::newRow("key missing") << QStringList{"5", release5, "--from", "1", "--key", package("none.key")} << 1
                                 << "Cannot sign with the key";
    QTest::newRow("key not a key") << QStringList{"5", release5, "--from",
                                                  "1", "--key",  privateFileOf("Not a key in PEM form.\n")}
                                   << 1 << "Cannot sign with the key";
    // A folder exists and so passes a mere existence test; it is reading a key from it that has to
    // fail.
    QTest::newRow("key is a folder") << QStringList{"5", release5, "--from", "1", "--key", package("content")} << 1
                                     << "Cannot sign with the key";
    QTest::newRow("not an archive") << QStringList{
        "5", fileOf("Just some text, not an archive.\n", QStringLiteral("txt")), "--from",
        "1"} << 1 << "not an archive";
    QTest::newRow("damaged") << QStringList{"5", damaged, "--from", "1"} << 1
                             << "does not match the CRC-32 in its listing";
    // A run of zeros compresses to far less than a hundredth of its size, which is what this limit
    // refuses unless --allow-ratio is given.
    QTest::newRow("over 100 times") << QStringList{"5", fileOf(TestFiles::zipOf({{"zeros.bin", zeros()}})), "--from",
                                                   "1"}
                                    << 1 << "--allow-ratio";
    QTest::newRow("names in DOS code page")
        << QStringList{"5", fileOf(TestFiles::craftedZip({"cp866:Моды/скрипт.lua"})), "--from", "1"} << 1
        << "Re-pack it with UTF-8 names";
    // The two options give two different sets of older versions, so neither can simply win.
    QTest::newRow("list and all older") << QStringList{"5", release5, "--from", "1", "--all-older"} << 2
                                        << "either --from or --all-older";
    // A command that would be accepted as it stands. The rows below add options to it, so the
    // refusal must come from what they add.
    const QStringList toOne{"5", release5, "--from", "1"};
    // Without "=" it cannot be told whether "1" is the version or the file; the next row has the
    // sign but nothing in front of it.
    QTest::newRow("base without a file") << toOne + QStringList{"--base", "1"} << 2 << "V=FILE";
    QTest::newRow("base without a version") << toOne + QStringList{"--base", "=" + release1} << 2 << "V=FILE";
    // Both files exist and are good packages of version 1 with different content, so taking either
    // would be a silent choice.
    QTest::newRow("base given twice")
        << toOne
               + QStringList{"--base", "1=" + release1, "--base",
                             "1=" + release(QStringLiteral("1"), QStringLiteral("content2"))}
        << 2 << "more than once";
    // Only version 1 is in --from, so a patch built from a base of version 2 would reach nobody.
    QTest::newRow("base of a version not offered")
        << toOne + QStringList{"--base", "2=" + release1} << 1 << "version 5 is not offered to it";
    // The rule against leading zeros holds for the version in --base too, so "01" is not quietly
    // read as 1.
    QTest::newRow("base of an unpublishable version")
        << toOne + QStringList{"--base", "01=" + release1} << 1 << "\"01\" is not a whole number";
    // With no patches to build, the base would be ignored; the tool says so instead of dropping
    // the option.
    QTest::newRow("base beyond --patches-for") << toOne + QStringList{"--base", "1=" + release1, "--patches-for", "0"}
                                               << 1 << "--patches-for 0 builds no patch";
    QTest::newRow("base missing") << toOne + QStringList{"--base", "1=" + package("none.zip")} << 1 << "does not exist";
    QTest::newRow("base not an archive")
        << toOne + QStringList{"--base", "1=" + fileOf("Just some text, not an archive.\n", QStringLiteral("txt"))} << 1
        << "not an archive";
    // The same archive as in the "damaged" row, but here the message speaks of the base.
    QTest::newRow("base damaged") << toOne + QStringList{"--base", "1=" + damaged} << 1 << "is damaged";
    // Two entries, the first harmless: a single path with ".." is enough to refuse the whole
    // archive.
    QTest::newRow("base path leaves")
        << toOne + QStringList{"--base", "1=" + fileOf(TestFiles::craftedZip({"readme.txt", "../outside.txt"}))} << 1
        << "leads outside the mod folder";
    QTest::newRow("base holds a link")
        << toOne + QStringList{"--base", "1=" + fileOf(TestFiles::craftedZip({"readme.txt", "link:shortcut"}))} << 1
        << "holds a link";
    QTest::newRow("notes missing") << toOne + QStringList{"--notes", package("none.txt")} << 1
                                   << "Cannot read the notes";
    // Twenty-one lines of nine bytes make 189 bytes, so the line limit alone is broken here. The
    // next row is its mirror image: one line, one byte over 4096.
    QTest::newRow("notes over 20 lines") << toOne
                                                + QStringList{"--notes", fileOf(QByteArray("A line.\r\n").repeated(21),
                                                                                QStringLiteral("txt"))}
                                         << 1 << "at most 20 lines and 4096 bytes of UTF-8";
    QTest::newRow("notes over 4 KiB") << toOne
                                             + QStringList{"--notes",
                                                           fileOf(QByteArray(4097, 'a'), QStringLiteral("txt"))}
                                      << 1 << "at most 20 lines and 4096 bytes of UTF-8";
    // The first byte, 0xCD, opens a two-byte UTF-8 sequence, but 0xEE cannot continue one, so
    // decoding fails at once.
    QTest::newRow("notes not UTF-8")
        << toOne + QStringList{"--notes", fileOf("\xcd\xee\xe2\xfb\xe5 \xea\xe0\xf0\xf2\xfb\n", QStringLiteral("txt"))}
        << 1 << "are not UTF-8 text";
    // The message must name the line, the file and the character, since the character itself
    // cannot be seen in an editor.
    QTest::newRow("notes with a control character")
        << toOne + QStringList{"--notes", escapeNotes} << 1
        << "Line 2 of the notes \"" + QDir::toNativeSeparators(escapeNotes) + "\" holds the control character U+001b";
    QTest::newRow("notes with a bidi override")
        << toOne + QStringList{"--notes", overrideNotes} << 1
        << "Line 2 of the notes \"" + QDir::toNativeSeparators(overrideNotes) + "\" holds the control character U+202e";
    QTest::newRow("notes with a line separator") << toOne + QStringList{"--notes", separatorNotes} << 1
                                                 << "Line 1 of the notes \"" + QDir::toNativeSeparators(separatorNotes)
                                                        + "\" holds the control character U+2028";
    // Not empty as a file, but nothing remains once spaces and line breaks are taken away.
    QTest::newRow("notes without text") << toOne + QStringList{"--notes", fileOf("\r\n  \n", QStringLiteral("txt"))}
                                        << 1 << "hold no text";
    // The first pattern is acceptable, so the message has to name the second. Its capitals show
    // that patterns match without regard to case.
    QTest::newRow("player files take settings.ini")
        << toOne + QStringList{"--player-files", "saves/**", "--player-files", "*.INI"} << 1
        << "--player-files \"*.INI\" takes settings.ini, which is always the release's";
    const QString mirrorA = QStringLiteral("http://127.0.0.1:2/mymod");
    const QString mirrorB = QStringLiteral("https://127.0.0.1:3/mymod");
    const QString mirrored = mirroredRelease(QStringLiteral("5"), (mirrorA + ' ' + mirrorB).toUtf8());
    // Everything before the first colon could pass for a scheme here, so the address has to be
    // checked for http or https by name.
    QTest::newRow("mirror without a scheme")
        << toOne + QStringList{"--mirror", "127.0.0.1:2/mymod"} << 2
        << "--mirror 127.0.0.1:2/mymod is an address players cannot use: it is not an http:// or https:// address";
    // The first mirror is good and the second is not; the message must quote the one at fault.
    QTest::newRow("mirror with a query") << toOne + QStringList{"--mirror", mirrorA, "--mirror", mirrorB + "?x=1"} << 2
                                         << "--mirror " + mirrorB + "?x=1 is an address players cannot use: it holds";
    // Three slashes leave the server part empty, although the scheme and the path are in order.
    QTest::newRow("mirror without a server")
        << toOne + QStringList{"--mirror", "https:///mymod"} << 2 << "it names no server";
    QTest::newRow("mirror given twice") << toOne + QStringList{"--mirror", mirrorA, "--mirror", mirrorA} << 2
                                        << "--mirror gives " + mirrorA + " more than once";
    // Taken in the order given: the same two the other way round are another list.
    QTest::newRow("mirrors out of the package's order")
        << QStringList{"5", mirrored, "--from", "1", "--mirror", mirrorB, "--mirror", mirrorA} << 1
        << "but --mirror asks for " + mirrorB + ' ' + mirrorA;
    // A mod folder is packed as it is: the list is not written into it.
    const QString modFolder = package(QStringLiteral("mod-without-mirrors"));
    QVERIFY(TestFiles::write(QDir(modFolder).filePath(QStringLiteral("settings.ini")), settingsIni("5")));
    // Since the folder is packed unchanged, going on would publish a release whose players never
    // learn of the mirror the author asked for.
    QTest::newRow("mod folder without the mirrors")
        << QStringList{"5", modFolder, "--from", "1", "--mirror", mirrorA} << 1
        << "The settings.ini in \"" + QDir::toNativeSeparators(modFolder)
               + "\" gives no Mirrors=, but --mirror asks for " + mirrorA + ": ";
    // Zero is a legal count, as the row with --patches-for 0 shows, so the limit lies between 0
    // and -1.
    QTest::newRow("patches-for negative")
        << toOne + QStringList{"--patches-for", "-1"} << 2 << "--patches-for a whole number";
    QTest::newRow("patches-for not a number")
        << toOne + QStringList{"--patches-for", "two"} << 2 << "--patches-for a whole number";
}

void TestPublishCommandLine::toolRefuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir site;
    QVERIFY(site.isValid());
    // The site already offers version 2 to version 1, so a refused run has something on it that it
    // could wrongly change.
    QVERIFY(TestFiles::write(QDir(site.path()).filePath(QStringLiteral("update/1/version.ini")),
                             "[%General]\nnewVersion=2\n"));
    // The site goes first, followed by the row's own arguments, which begin with the version
    // number.
    checkToolRefuses(site.path(), QStringList{site.path()} + arguments, exitCode, message);
}

void TestPublishCommandLine::toolAllowsRatio()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());
    // The file goes into a folder of its own, which release() then packs, so the archive is as
    // dense as the one refused in the table above.
    QVERIFY(TestFiles::write(package(QStringLiteral("zeros/zeros.bin")), zeros()));
    const QString dense = release(QStringLiteral("5"), QStringLiteral("zeros"));
    // The same command without the last option is what the "over 100 times" row expects to fail.
    const ToolRun run = runPublishTool({site.path(), QStringLiteral("5"), dense, QStringLiteral("--from"),
                                        QStringLiteral("1"), QStringLiteral("--allow-ratio")});
    QVERIFY2(run.finished, "updater-publish did not finish");
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // The option lifts the limit but does not repack anything: the published bytes are the given
    // ones.
    QCOMPARE(TestFiles::read(QDir(site.path()).filePath(QStringLiteral("update/5/update.zip"))),
             TestFiles::read(dense));
}

void TestPublishCommandLine::toolTakesMirrors()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QString mirrorA = QStringLiteral("http://127.0.0.1:2/mymod");
    const QString mirrorB = QStringLiteral("https://127.0.0.1:3/mymod");
    // The package lists A before B, and the options below repeat that order; the refusal table
    // covers the reverse.
    const QString mirrored = mirroredRelease(QStringLiteral("1"), (mirrorA + ' ' + mirrorB).toUtf8());
    const ToolRun run = runPublishTool({site.path(), QStringLiteral("1"), mirrored, QStringLiteral("--mirror"), mirrorA,
                                        QStringLiteral("--mirror"), mirrorB});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.out + run.err));
    // The sentence names the mirrors in the order they are tried, after the release's main
    // address, which is nowhereUrl here.
    QVERIFY2(run.out.contains(QStringLiteral("Mirrors: players who install version 1 try %1, %2 in turn whenever %3 "
                                             "does not answer.")
                                  .arg(mirrorA, mirrorB, nowhereUrl)),
             qPrintable(run.out));
    // --mirror is compared with the package's own list and never written into it, so the package
    // arrives unchanged.
    QCOMPARE(TestFiles::read(QDir(site.path()).filePath(QStringLiteral("update/1/update.zip"))),
             TestFiles::read(mirrored));
}

void TestPublishCommandLine::toolHelp()
{
    const ToolRun run = runPublishTool({QStringLiteral("--help")});
    QVERIFY2(run.finished, "updater-publish did not finish");
    QCOMPARE(run.exitCode, 0);
    // Option names, argument names and an example size stand for the sections of the help. A
    // missing part is printed as the failure message, so it is clear which one went.
    for (const char *part :
         {"--from", "--all-older", "--allow-ratio", "--key", "SITE", "PACKAGE", "keygen KEYFILE",
          "PublicKey=", "12.4 MB", "--base <V=FILE>", "--patches-for <K>", "update/N/update-from-V.zip",
          "--no-player-files <GLOB>", "--mirror <URL>", "upload SITE DEST [DEST...]"})
        QVERIFY2(run.out.contains(QLatin1String(part)), part);
}

void TestPublishCommandLine::redirectedOutputIsUtf8()
{
    // Cyrillic that the tool prints back: the site's and the package's names, in lines on both
    // streams, for a settings.ini saved as "ANSI" by Notepad ("Мой мод" in Windows-1251).
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir dir(folder.path());
    // A space as well as Cyrillic, so the name also shows that the path is passed on as one
    // argument.
    const QString site = dir.filePath(QString::fromUtf8("сайт мода"));
    const QString pkg = dir.filePath(QString::fromUtf8("пакет.zip"));
    // The mod name is given as raw bytes: 0xCC opens a two-byte UTF-8 sequence that 0xEE cannot
    // continue, so the file cannot be taken for UTF-8.
    const QByteArray windows1251Ini = "[%General]\nModName=\xCC\xEE\xE9 \xEC\xEE\xE4\nVersion=1\nURL="
                                      + nowhereUrl.toLatin1() + "\n";
    QVERIFY(TestFiles::write(pkg, TestFiles::zipOf({{QStringLiteral("settings.ini"), windows1251Ini},
                                                    {QStringLiteral("readme.txt"), "1"}})));

    const ToolRun run = runPublishTool({site, QStringLiteral("1"), pkg});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
    // Standard output must carry the site's name intact, and the next check asks the same of the
    // package's name on the error stream.
    QVERIFY2(run.out.contains(QStringLiteral("Wrote ") + QDir::toNativeSeparators(site)), qPrintable(run.out));
    // Reading the file as Windows-1251 is reported as a warning; the run still ends with 0.
    QVERIFY2(run.err.contains(
                 QStringLiteral("\"%1\" is not UTF-8: it was read as Windows-1251").arg(QDir::toNativeSeparators(pkg))),
             qPrintable(run.err));
}

void TestPublishCommandLine::sizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");

    // Units are steps of 1024. B and KB are shown whole, and larger ones with one decimal.
    const qint64 kb = 1024;
    const qint64 mb = kb * kb;
    const qint64 gb = mb * kb;
    const qint64 tb = gb * kb;
    QTest::newRow("nothing") << qint64(0) << "0 B";
    // There is no negative size to show, so anything below zero becomes "0 B".
    QTest::newRow("negative") << qint64(-5) << "0 B";
    QTest::newRow("bytes") << qint64(512) << "512 B";
    QTest::newRow("just below KB") << kb - 1 << "1023 B";
    QTest::newRow("one KB") << kb << "1 KB";
    // 1535 bytes are 1.499 KB and stay at 1; one byte more is exactly 1.5 and goes up to 2.
    QTest::newRow("KB rounds down") << kb + 511 << "1 KB";
    QTest::newRow("KB rounds up") << kb + 512 << "2 KB";
    QTest::newRow("KB") << 980 * kb << "980 KB";
    // This is 1023.499 KB and rounds to 1023. The next row is exactly 1023.5, which would read
    // "1024 KB", so it has to move on to "1.0 MB": the unit is settled after rounding, not before.
    QTest::newRow("just below MB") << mb - 513 << "1023 KB";
    QTest::newRow("rounds up to MB") << mb - 512 << "1.0 MB";
    QTest::newRow("one MB") << mb << "1.0 MB";
    // 12.4 MB is no whole number of bytes; the cast drops the fraction, and the result still
    // rounds back to 12.4.
    QTest::newRow("MB") << qint64(12.4 * mb) << "12.4 MB";
    QTest::newRow("just below GB") << qint64(1023.9 * mb) << "1023.9 MB";
    // One byte short of a GB is 1023.999999 MB, which would round to "1024.0 MB"; the carry to the
    // next unit applies here as well.
    QTest::newRow("rounds up to GB") << gb - 1 << "1.0 GB";
    QTest::newRow("GB") << gb + gb / 2 << "1.5 GB";
    QTest::newRow("TB") << tb << "1.0 TB";
    // TB is the last unit, so the number goes past 1023 instead of carrying on.
    QTest::newRow("beyond TB stays TB") << tb * kb << "1024.0 TB";
}

void TestPublishCommandLine::sizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(SizeText::of(bytes), text);
}

void TestPublishCommandLine::keygenWritesPrivateKey()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString keyFile = QDir(folder.path()).filePath(QStringLiteral("author.key"));

    const ToolRun run = keygen(keyFile);
    QVERIFY2(run.finished, "updater-publish did not finish");
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Exactly one line, so that a script can take it as it is.
    QVERIFY2(run.out.endsWith(QLatin1Char('\n')) && run.out.count(QLatin1Char('\n')) == 1, qPrintable(run.out));
    // Trimming takes off the line break, so what is left must be a usable public key without any
    // words around it.
    const QByteArray printedKey = run.out.trimmed().toLatin1();
    QVERIFY2(ReleaseSignature::isPublicKey(printedKey), printedKey.constData());
    // The instructions for the author go to the error stream, which is what keeps standard output
    // down to the key alone.
    QVERIFY2(run.err.contains(QStringLiteral("PublicKey=") + QString::fromLatin1(printedKey)), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("--key ") + QDir::toNativeSeparators(keyFile)), qPrintable(run.err));

    QVERIFY(QFileInfo(keyFile).isFile());
#ifdef Q_OS_WIN
    // An empty answer means that nobody but the owner has access; otherwise the text says who does
    // and becomes the failure message.
    const QString beyondOwner = accessBeyondOwner(keyFile);
    QVERIFY2(beyondOwner.isEmpty(), qPrintable(beyondOwner));
#else
    // Whoever runs the test is the owner, so the "User" bits only repeat the owner's.
    const QFileDevice::Permissions userBits = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    // With the user bits masked out, exactly read and write for the owner must remain, so a bit
    // for the group or for others fails the comparison.
    QCOMPARE(int(QFileInfo(keyFile).permissions() & ~userBits), int(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
#endif
}

void TestPublishCommandLine::keygenRefuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // Relative to a folder that holds an earlier key, "old.key".
    QTest::newRow("key file exists") << QStringList{"keygen", "old.key"} << 1 << "never overwritten";
    // The folder "missing" is never made, and keygen must report that rather than create it.
    QTest::newRow("folder missing") << QStringList{"keygen", "missing/new.key"} << 1 << "Cannot write the key";
    QTest::newRow("no key file") << QStringList{"keygen"} << 2 << "one KEYFILE";
    QTest::newRow("two key files") << QStringList{"keygen", "a.key", "b.key"} << 2 << "one KEYFILE";
    // The key file name is a good one here, so the refusal is due to the publishing option alone.
    QTest::newRow("with a publishing option")
        << QStringList{"keygen", "new.key", "--from", "1"} << 2 << "takes no options";
}

void TestPublishCommandLine::keygenRefuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir dir(folder.path());
    // What the file holds does not matter to the test; that it exists is enough for keygen to
    // refuse to write there.
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("old.key")), "the key every release so far is signed with"));

    QStringList absolute;
    // Arguments ending in ".key" become full paths in the temporary folder, so "missing/new.key"
    // points below it, while "keygen", "--from" and "1" pass through unchanged.
    for (const QString &argument : std::as_const(arguments))
        absolute.append(argument.endsWith(QLatin1String(".key")) ? dir.filePath(argument) : argument);
    // The folder takes the place of the site here: it is where a refused keygen could have left a
    // file.
    checkToolRefuses(folder.path(), absolute, exitCode, message);
}

UPDATER_TEST_GUILESS_MAIN(TestPublishCommandLine)
#include "tst_publishcommandline.moc"
