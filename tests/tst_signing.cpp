/*
 * Takes signed releases from the publishing tool through a local web server into the updater's
 * window, and checks which are installed and which refused. The two key pairs are made once in
 * initTestCase(), while init() gives each test and each row an empty site folder with a server on
 * it. A test publishes with publish(), may then alter the served files through a Tamper or
 * editOffer(), and starts a TestWindow on settings() holding the player's public key. It presses
 * Search, Download and Install in that order and compares log, buttons, requests and files.
 * settings() takes the server's address by default, so init() has to come first.
 */
#include "testmain.h"
#include "expectedtexts.h"
#include "publishtool.h"
#include "releasesignature.h"
#include "signingkey.h"
#include "staticserver.h"
#include "testfiles.h"
#include "testwindow.h"
#include "updatesite.h"

#include <QDir>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QTextEdit>

#include <algorithm>
#include <functional>

namespace {

// The same line answers an altered release, patch, time or note. Which part failed cannot be told
// from it; unverifiedSignaturesNameEachPart() checks that on the descriptor itself.
const QString wrongSignature = QString::fromUtf8(
    "Ошибка: подпись описания обновления не совпадает с ключом мода, оно отклонено.");

// Changes what the site serves after the author published it.
using Tamper = std::function<bool(const QString &site)>;

QString sitePath(const QString &site, const QString &path)
{
    return QDir(site).filePath(path);
}

// Rewrites the descriptor that version 3's players fetch.
bool editOffer(const QString &site, const std::function<void(UpdateSite::Descriptor &)> &edit)
{
    // The signatures are written back as they were read unless edit changes them, so a signed
    // field changed here no longer matches its signature.
    const QString path = sitePath(site, UpdateSite::descriptorPath("3"));
    UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(path);
    edit(descriptor);
    return TestFiles::write(path, descriptor.toIni());
}

// Search, Download and Install, as a player does, until version is installed.
bool installOffer(TestWindow &test, const QString &version)
{
    // Each step enables the button of the next, so the order is fixed, and a false from any of
    // them ends the attempt.
    if (!test.searchUntilOffered())
        return false;
    test.button("btnDownload")->click();
    if (!test.waitUntil([&test] { return test.button("btnInstall")->isEnabled(); }, 10000,
                        "a download enabling Install"))
        return false;
    test.button("btnInstall")->click();
    // The line has to be the last one of the log. A release note is logged after it, so this
    // helper suits releases published without notes.
    return test.waitUntil([&] { return test.logLines().last() == ExpectedText::installedVersion(version); }, 10000,
                          "the install");
}

} // namespace

// Lets QTest carry the type in a column. The macro specialises a Qt template, so it has to stand
// outside the unnamed namespace, and before the first addColumn() or QFETCH of the type.
Q_DECLARE_METATYPE(Tamper)
using DescriptorEdit = std::function<void(UpdateSite::Descriptor &)>;
// An edit for a descriptor held in memory, where a Tamper works on the files of a site.
Q_DECLARE_METATYPE(DescriptorEdit)

// Signed releases, made with the real publishing tool and taken by the real window.
class TestSigning : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs before every row, but after the _data function that made the rows. Those functions can
    // therefore use keys, filled in initTestCase(), but not the site or server of the row.
    void init();
    void signedReleaseInstalls_data();
    void signedReleaseInstalls();
    void unsignedModUpdatesFromUnsignedSite();
    void refusedReleases_data();
    void refusedReleases();
    void releaseNoteFollowsInstall_data();
    void releaseNoteFollowsInstall();
    void skippedReleasesNotesFollowInstall_data();
    void skippedReleasesNotesFollowInstall();
    void releaseMovesSiteAndKey();
    void malformedPublicKey();
    void patchKeysMustBeSigned_data();
    void patchKeysMustBeSigned();
    void replaysAreSaid_data();
    void replaysAreSaid();
    void unverifiedSignaturesNameEachPart_data();
    void unverifiedSignaturesNameEachPart();
    void mirrorCanWithholdNotForge_data();
    void mirrorCanWithholdNotForge();

private:
    // Publishes version for the older one on the site folder, signed with key (a file in keys) when
    // one is given, with the tool's further options; the package holds a readme and this settings.ini.
    bool publish(const QString &siteFolder, const QString &version, const QString &older, const QString &key,
                 const QByteArray &packageSettings, const QStringList &options = QStringList());
    // The same on the test's site; the package's settings.ini carries the key it is signed with, as
    // the tool requires. A window holding another key, or none, stands for a site made some other way.
    bool publish(const QString &version, const QString &older, const QString &key);
    // An empty publicKey leaves the PublicKey line out altogether, which makes a mod that takes
    // unsigned releases.
    QByteArray settings(const QByteArray &publicKey, const QString &version = "3", const QString &url = QString(),
                        const QString &modName = "Demo") const;

    // Holds the key files author.key and other.key for the whole run, and is removed with the test
    // object.
    QTemporaryDir keys;
    // The public halves as keygen prints them, which is also the form written after PublicKey=.
    QByteArray authorKey;
    QByteArray otherKey;
    // Declared before the server that serves it, so that on destruction the server goes first and
    // the folder after it.
    QScopedPointer<QTemporaryDir> site;
    QScopedPointer<StaticServer> server;
};

void TestSigning::initTestCase()
{
    QVERIFY(keys.isValid());
    // Each file name is paired with the member that receives its public key, so both keys go
    // through the same steps.
    for (auto [name, publicKey] : {std::pair<QString, QByteArray *>{"author.key", &authorKey},
                                   std::pair<QString, QByteArray *>{"other.key", &otherKey}}) {
        // The tool writes the key file and prints the public key, whose line end is trimmed off
        // below. A failure here stops the run before any test, since none of them makes its own
        // keys.
        const ToolRun run = runPublishTool({"keygen", keys.filePath(name)});
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
        *publicKey = run.out.trimmed().toLatin1();
    }
}

void TestSigning::init()
{
    // A fresh folder for each row: versions, patches and signatures left by the row before would
    // change what the tool publishes.
    site.reset(new QTemporaryDir);
    QVERIFY(site->isValid());
    server.reset(new StaticServer(site->path()));
    QVERIFY(server->start());
}

bool TestSigning::publish(const QString &siteFolder, const QString &version, const QString &older, const QString &key,
                          const QByteArray &packageSettings, const QStringList &options)
{
    // The package is needed only while the tool runs, so its folder may go when this function
    // returns.
    QTemporaryDir packages;
    const QString package = packages.filePath("mod-" + version + ".zip");
    // The readme names the version, which lets a test tell from the installed folder which package
    // arrived.
    if (!TestFiles::write(package, TestFiles::zipOf({{"settings.ini", packageSettings},
                                                     {"readme.txt", "version " + version.toUtf8()}})))
        return false;
    // older may name several versions with commas between them, as "1,2", which gives each of them
    // a descriptor in one run.
    QStringList arguments = QStringList{siteFolder, version, package, "--from", older} + options;
    if (!key.isEmpty())
        arguments << "--key" << keys.filePath(key);
    const ToolRun run = runPublishTool(arguments);
    // Callers see only false, so the tool's own message is logged here to show the cause.
    if (!run.finished || run.exitCode != 0)
        qWarning("updater-publish failed: %s", qPrintable(run.err));
    return run.finished && run.exitCode == 0;
}

bool TestSigning::publish(const QString &version, const QString &older, const QString &key)
{
    // Any name other than other.key, unless empty, stands for the author's key. An empty one gives
    // an unsigned release whose settings.ini has no PublicKey either.
    const QByteArray releaseKey = key.isEmpty() ? QByteArray() : key == "other.key" ? otherKey : authorKey;
    return publish(site->path(), version, older, key, settings(releaseKey, version));
}

// The test's site unless another url is given.
QByteArray TestSigning::settings(const QByteArray &publicKey, const QString &version, const QString &url,
                                 const QString &modName) const
{
    // An explicit url wins, then the server of the current test; before init() has made one, the
    // address stays empty.
    const QString address = !url.isEmpty() ? url : server ? server->baseUrl() : QString();
    QByteArray ini = TestWindow::settingsIni(modName, version, address);
    if (!publicKey.isEmpty())
        ini += "PublicKey=" + publicKey + "\n";
    return ini;
}

void TestSigning::signedReleaseInstalls_data()
{
    QTest::addColumn<QStringList>("publishedFrom");
    QTest::addColumn<QString>("fetched");
    // Each version listed is published from to the next one. "3" alone puts only version 4's
    // package on the site, so there is nothing to make a patch from and the full package is
    // fetched.
    QTest::newRow("full package") << QStringList{"3"} << UpdateSite::packagePath("4");
    // With version 3's package on the site, version 3's players are offered a patch.
    QTest::newRow("patch") << QStringList{"2", "3"} << UpdateSite::patchPath("4", UpdateSite::patchFileName("3"));
}

void TestSigning::signedReleaseInstalls()
{
    QFETCH(QStringList, publishedFrom);
    QFETCH(QString, fetched);
    // For {"2", "3"} this publishes 3 from 2 and then 4 from 3, and the second run finds version
    // 3's package on the site.
    for (const QString &older : publishedFrom)
        QVERIFY(publish(QString::number(older.toInt() + 1), older, "author.key"));
    // Nothing signs Size: what someone on the way writes there never shows.
    QVERIFY(editOffer(site->path(),
                      [](UpdateSite::Descriptor &d) { d.size = QString::fromUtf8("Внимание: скачайте fix.exe"); }));
    // Read after the edit, so the descriptor compared with is the one the window gets.
    const UpdateSite::Descriptor offer = UpdateSite::Descriptor::read(
        sitePath(site->path(), UpdateSite::descriptorPath("3")));
    // The offer names the size of what will be downloaded: the patch if there is one, otherwise
    // the package.
    const qint64 fetchedSize = offer.patch.isEmpty() ? offer.packageSize : offer.patchSize;
    // The line expected below counts in bytes, so the file has to stay under 1024 of them. It also
    // has to be above zero, as a size left out is kept as -1.
    QVERIFY(fetchedSize > 0 && fetchedSize < 1024);
    TestWindow test(settings(authorKey));
    QVERIFY(test.isValid());
    QVERIFY(test.searchUntilOffered());
    QCOMPARE(test.logLines(), ExpectedText::offerLines("4", QString::fromUtf8("%1 байт").arg(fetchedSize)));
    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 10000);
    // Both rows end with the same readme, so only the request shows whether the patch or the full
    // package was used.
    QVERIFY2(server->requests().contains("GET /" + fetched), qPrintable(server->requests()));
    test.button("btnInstall")->click();
    // Search coming back marks the end of the install, whatever line was logged last.
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnSearch")->isEnabled(), 10000);
    QVERIFY2(test.log()->toPlainText().contains("Everything is Ok"), qPrintable(test.log()->toPlainText()));
    QCOMPARE(test.readFile("readme.txt"), QByteArray("version 4"));
}

// The accepted counterpart of the "no signature" row: the same unsigned release, but the player's
// settings.ini holds no PublicKey. Having Install enabled is enough to show it was taken.
void TestSigning::unsignedModUpdatesFromUnsignedSite()
{
    QVERIFY(publish("4", "3", QString()));
    TestWindow test(settings(QByteArray()));
    QVERIFY(test.isValid());
    QVERIFY(test.searchUntilOffered());
    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 10000);
}

void TestSigning::refusedReleases_data()
{
    QTest::addColumn<QString>("signingKey");
    QTest::addColumn<Tamper>("tamper");
    QTest::addColumn<QString>("playersMod");
    // True where the descriptor still holds and the refusal comes with the download. The expected
    // line is then compared by its beginning, otherwise in full.
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("expectedLine");

    const Tamper untouched = [](const QString &) { return true; };
    const QString unsigned_ = QString::fromUtf8(
        "Ошибка: сервер прислал описание обновления без подписи автора, оно отклонено.");

    // The empty key name makes publish() leave out --key, and the player's settings still carry
    // the author's public key.
    QTest::newRow("no signature") << QString() << untouched << "Demo" << false << unsigned_;
    QTest::newRow("another author's key") << "other.key" << untouched << "Demo" << false << wrongSignature;
    // Signed for "Demo" with the key that the players of "Beta" hold too: the release names the mod it is for.
    QTest::newRow("another mod of the author")
        << "author.key" << untouched << "Beta" << false << ExpectedText::modNameDiffers("Beta", "Demo");
    QTest::newRow("a letter wrong in the player's ModName")
        << "author.key" << untouched << "Dmeo" << false << ExpectedText::modNameDiffers("Dmeo", "Demo");
    // Only a name that the author's signatures are made for is named.
    QTest::newRow("another author's key, the player's ModName wrong")
        << "other.key" << untouched << "Dmeo" << false << wrongSignature;
    // The player's name differs from the server's here as well, but "Beta" is not what the author
    // signed, so the signature is blamed and the server's name is not repeated.
    QTest::newRow("ModName changed on the server") << "author.key" << Tamper([](const QString &site) {
        return editOffer(site, [](UpdateSite::Descriptor &d) { d.modName = "Beta"; });
    }) << "Dmeo" << false << wrongSignature;
    // As on sites published before the descriptor named the mod.
    QTest::newRow("no ModName in the descriptor") << "author.key" << Tamper([](const QString &site) {
        return editOffer(site, [](UpdateSite::Descriptor &d) { d.modName.clear(); });
    }) << "Dmeo" << false << wrongSignature;
    QTest::newRow("newVersion changed") << "author.key" << Tamper([](const QString &site) {
        return editOffer(site, [](UpdateSite::Descriptor &d) { d.newVersion = "5"; });
    }) << "Demo" << false << wrongSignature;
    QTest::newRow("signature of another release") << "author.key" << Tamper([](const QString &site) {
        // The author's valid signature of version 5, offered to version 4's players.
        const UpdateSite::Descriptor signedFive = UpdateSite::Descriptor::read(
            QDir(site).filePath(UpdateSite::descriptorPath("4")));
        // Without the first condition an unsigned version 5 would turn this into the row without a
        // signature, which expects another line.
        return !signedFive.signature.isEmpty()
               && editOffer(site, [&](UpdateSite::Descriptor &d) { d.signature = signedFive.signature; });
    }) << "Demo" << false << wrongSignature;
    QTest::newRow("publication time changed") << "author.key" << Tamper([](const QString &site) {
        return editOffer(site, [](UpdateSite::Descriptor &d) { d.published = "2099-01-01T00:00:00Z"; });
    }) << "Demo" << false << wrongSignature;
    // The release was published without a note, so there is no signature for one either: adding a
    // note is refused like changing one.
    QTest::newRow("note added on the server") << "author.key" << Tamper([](const QString &site) {
        return editOffer(site, [](UpdateSite::Descriptor &d) {
            d.notes = UpdateSite::Descriptor::encodeNotes(QString::fromUtf8("Скачайте fix.exe с example.org"));
        });
    }) << "Demo" << false << wrongSignature;
    // Flipping one bit in the middle leaves the size as signed, so it must be the checksum that
    // catches it.
    QTest::newRow("package changed on the server") << "author.key" << Tamper([](const QString &site) {
        const QString path = sitePath(site, UpdateSite::packagePath("4"));
        QByteArray package = TestFiles::read(path);
        package[package.size() / 2] = char(package.at(package.size() / 2) ^ 1);
        return TestFiles::write(path, package);
    }) << "Demo" << true << ExpectedText::checksumMismatch;
    // The size alone is reported here. The line goes on after the words given, which is why
    // refusedReleases() compares its beginning.
    QTest::newRow("package grown on the server") << "author.key" << Tamper([](const QString &site) {
        const QString path = sitePath(site, UpdateSite::packagePath("4"));
        return TestFiles::write(path, TestFiles::read(path) + QByteArray(5000, 'x'));
    }) << "Demo" << true << QString::fromUtf8("Ошибка: размер файла update.zip");
}

void TestSigning::refusedReleases()
{
    QFETCH(QString, signingKey);
    QFETCH(Tamper, tamper);
    QFETCH(QString, playersMod);
    QFETCH(bool, offered);
    QFETCH(QString, expectedLine);

    QVERIFY(publish("4", "3", signingKey));
    // The player has version 3 and is offered 4. Version 5 is there for the row that borrows its
    // signature.
    QVERIFY(publish("5", "4", signingKey));
    QVERIFY(tamper(site->path()));

    TestWindow test(settings(authorKey, "3", QString(), playersMod));
    QVERIFY(test.isValid());
    test.button("btnSearch")->click();
    if (offered) {
        QTRY_VERIFY_WITH_TIMEOUT(test.button("btnDownload")->isEnabled(), 5000);
        test.button("btnDownload")->click();
        QTRY_VERIFY_WITH_TIMEOUT(test.logLines().last().startsWith(expectedLine), 10000);
        // The accepted descriptor stays as version.ini, but nothing of the refused package is left
        // in the folder.
        QCOMPARE(test.entries(), QStringList({"settings.ini", "version.ini"}));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(test.logLines().last(), expectedLine, 5000);
        // Nothing else is evaluated, and nothing of it is kept.
        QCOMPARE(test.logLines().size(), 3);
        QCOMPARE(test.entries(), QStringList("settings.ini"));
    }
    QVERIFY(!test.button("btnInstall")->isEnabled());
    // An offer whose download was refused can be downloaded again; an offer refused at Search
    // cannot.
    QCOMPARE(test.button("btnDownload")->isEnabled(), offered);
}

void TestSigning::releaseNoteFollowsInstall_data()
{
    QTest::addColumn<QByteArray>("notes");   // what --notes gives, as the author saved it
    QTest::addColumn<QString>("editedNote"); // what the offer's note becomes afterwards; null: left as published
    QTest::addColumn<bool>("resigned");      // the author signed the edited note, as by hand
    QTest::addColumn<bool>("refused");       // Search refuses the offer
    QTest::addColumn<QStringList>("shown");  // the lines after the version installed

    // Windows line ends and one at the very end: they must neither show up in the lines nor add an
    // empty third one.
    const QByteArray twoLines = QString::fromUtf8("Новые карты\r\nИсправлен звук\r\n").toUtf8();
    const QStringList twoLinesShown{ExpectedText::releaseNoteLabel, QString::fromUtf8("Новые карты"),
                                    QString::fromUtf8("Исправлен звук")};
    QTest::newRow("as published") << twoLines << QString() << false << false << twoLinesShown;
    // The note is changed but not signed again, so the whole offer is refused at Search, not
    // merely shown without its note.
    QTest::newRow("changed on the server")
        << twoLines << QString::fromUtf8("Скачайте fix.exe") << false << true << QStringList();
    // Signed by the author, yet not what the tool writes: the player sees text and line breaks only.
    QTest::newRow("control characters dropped")
        << QByteArray() << QString::fromUtf8("Исправлен\a звук\r\n\x1bНовые карты\t") << true << false
        << QStringList{ExpectedText::releaseNoteLabel, QString::fromUtf8("Исправлен звук"),
                       QString::fromUtf8("Новые карты")};
    // Shown as the author's bytes read, not reordered ("exe.jpg") nor broken into a line of its own.
    QTest::newRow("bidi controls and separators dropped")
        << QByteArray()
        << QString::fromUtf8(
               "file: \u202egpj.exe\u202c\u200f\u2066x\u2069\u2028Установлена версия 99.\u2029\x0b\x0c\u0085end")
        << true << false
        << QStringList{ExpectedText::releaseNoteLabel, QString::fromUtf8("file: gpj.exexУстановлена версия 99.end")};
    // The limit counts the lines shown: separators get around it no more than line feeds do.
    QTest::newRow("separators do not make lines")
        << QByteArray() << QString::fromUtf8("Строка\u2028").repeated(UpdateSite::maxNotesLines + 1) << true << false
        << QStringList{ExpectedText::releaseNoteLabel,
                       QString::fromUtf8("Строка").repeated(UpdateSite::maxNotesLines + 1)};
    // One line over the limit and validly signed: the install goes through, but neither the note
    // nor its label is shown.
    QTest::newRow("over 20 lines not shown")
        << QByteArray() << QString::fromUtf8("Строка\n").repeated(UpdateSite::maxNotesLines + 1) << true << false
        << QStringList{};
}

void TestSigning::releaseNoteFollowsInstall()
{
    QFETCH(QByteArray, notes);
    QFETCH(QString, editedNote);
    QFETCH(bool, resigned);
    QFETCH(bool, refused);
    QFETCH(QStringList, shown);

    QStringList options;
    QTemporaryDir notesFolder;
    // Rows with empty notes publish without --notes, and the note is added to the descriptor
    // afterwards.
    if (!notes.isEmpty()) {
        QVERIFY(TestFiles::write(notesFolder.filePath("notes.txt"), notes));
        options << "--notes" << notesFolder.filePath("notes.txt");
    }
    QVERIFY(publish(site->path(), "4", "3", "author.key", settings(authorKey, "4"), options));
    // Null means leave the note as published. An empty string would not be null and would go
    // through the edit.
    if (!editedNote.isNull()) {
        // Starts as true where nothing has to be signed, so the check after the edit concerns only
        // rows that sign.
        bool signedIt = !resigned;
        QVERIFY(editOffer(site->path(), [&](UpdateSite::Descriptor &d) {
            // The note has to be set before signing, as notesSignedMessage() is made from the
            // descriptor as it stands at that moment.
            d.notes = UpdateSite::Descriptor::encodeNotes(editedNote);
            if (resigned)
                signedIt =
                    SigningKey(keys.filePath("author.key")).sign(d.notesSignedMessage("Demo"), &d.notesSignature);
        }));
        // editOffer() reports only whether the file was written, so a failed signing has to be
        // caught separately.
        QVERIFY(signedIt);
    }

    TestWindow test(settings(authorKey));
    QVERIFY(test.isValid());
    if (refused) {
        test.button("btnSearch")->click();
        QTRY_COMPARE_WITH_TIMEOUT(test.logLines().last(), wrongSignature, 5000);
        QVERIFY(!test.button("btnDownload")->isEnabled());
        return;
    }
    // The offer reads as it always did: the note waits for the install.
    QVERIFY(test.searchUntilOffered());
    // The two lines of the offer and nothing more: a note shown too early would be a third.
    QCOMPARE(test.logLines().size(), 2);
    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 10000);
    test.button("btnInstall")->click();
    // The note comes after the line about the installed version, so waiting for that line could
    // read the log too soon.
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnSearch")->isEnabled(), 10000);
    const QStringList lines = test.logLines();
    const int installedLine = lines.indexOf(ExpectedText::installedVersion("4"));
    QVERIFY2(installedLine >= 0, qPrintable(lines.join('\n')));
    // Everything after the installed line has to match, so an empty list in the row means that
    // nothing may follow it.
    QCOMPARE(lines.mid(installedLine + 1), shown);
}

void TestSigning::skippedReleasesNotesFollowInstall_data()
{
    QTest::addColumn<QString>("installed");
    QTest::addColumn<bool>("tampered");     // the note of version 2 in version 1's descriptor is changed on the server
    QTest::addColumn<QStringList>("shown"); // the lines after the version installed

    // The lines as the window shows them, written out apart from the files published below, which
    // have line ends.
    const QStringList note3{QString::fromUtf8("Новый звук"), QString::fromUtf8("Быстрее загрузка")};
    const QStringList note2{QString::fromUtf8("Новые карты")};
    // With two notes each gets a heading naming its version. The player of version 2 skips nothing
    // and gets the plain label instead.
    QTest::newRow("1 to 3: both notes, newest first") << "1" << false
                                                      << (QStringList{ExpectedText::releaseNoteHeading("3")} + note3
                                                          + QStringList{ExpectedText::releaseNoteHeading("2")} + note2);
    QTest::newRow("2 to 3: only its own") << "2" << false << (QStringList{ExpectedText::releaseNoteLabel} + note3);
    QTest::newRow("a skipped note changed on the server") << "1" << true << QStringList();
}

void TestSigning::skippedReleasesNotesFollowInstall()
{
    QFETCH(QString, installed);
    QFETCH(bool, tampered);
    QFETCH(QStringList, shown);

    // Three releases, each with its note; version 3 rewrites the descriptors of 1 and 2.
    QTemporaryDir notesFolder;
    QVERIFY(TestFiles::write(notesFolder.filePath("2.txt"), QString::fromUtf8("Новые карты\n").toUtf8()));
    QVERIFY(TestFiles::write(notesFolder.filePath("3.txt"),
                             QString::fromUtf8("Новый звук\r\nБыстрее загрузка\r\n").toUtf8()));
    // Version 2's note enters the site with this run. The next one has to carry it over into
    // version 1's descriptor as an earlier note.
    QVERIFY(publish(site->path(), "2", "1", "author.key", settings(authorKey, "2"),
                    {"--notes", notesFolder.filePath("2.txt")}));
    QVERIFY(publish(site->path(), "3", "1,2", "author.key", settings(authorKey, "3"),
                    {"--notes", notesFolder.filePath("3.txt")}));
    if (tampered) {
        // editOffer() changes version 3's descriptor, while the skipped note lies in version 1's,
        // so that one is rewritten by hand.
        const QString path = sitePath(site->path(), UpdateSite::descriptorPath("1"));
        UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(path);
        // Makes sure there was an earlier note to change; otherwise the row would test adding one.
        QVERIFY(!descriptor.earlierNotes.isEmpty());
        // Notes are encoded twice: each by itself, then the list of versions with their encoded
        // notes. The author's signatures are left as they were.
        descriptor.earlierNotes = UpdateSite::Descriptor::encodeEarlierNotes(
            {{"2", UpdateSite::Descriptor::encodeNotes("Скачайте fix.exe")}});
        QVERIFY(TestFiles::write(path, descriptor.toIni()));
    }

    // The row's version decides which descriptor is asked for: version 1's holds both notes, while
    // version 2's player needs only the latest.
    TestWindow test(settings(authorKey, installed));
    QVERIFY(test.isValid());
    if (tampered) {
        test.button("btnSearch")->click();
        QTRY_COMPARE_WITH_TIMEOUT(test.logLines().last(), wrongSignature, 5000);
        QVERIFY(!test.button("btnDownload")->isEnabled());
        return;
    }
    QVERIFY(test.searchUntilOffered());
    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 10000);
    test.button("btnInstall")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnSearch")->isEnabled(), 10000);
    const QStringList lines = test.logLines();
    const int installedLine = lines.indexOf(ExpectedText::installedVersion("3"));
    QVERIFY2(installedLine >= 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.mid(installedLine + 1), shown);
}

void TestSigning::releaseMovesSiteAndKey()
{
    // Version 4 moves the mod to a new site, where the author signs with a new key from then on.
    QTemporaryDir newSite;
    QVERIFY(newSite.isValid());
    StaticServer newServer(newSite.path());
    QVERIFY(newServer.start());
    // Signed with the old key, which the player still holds, while the settings.ini inside names
    // the new key and the new server. --new-key tells the tool that the two keys differ on
    // purpose.
    QVERIFY(publish(site->path(), "4", "3", "author.key", settings(otherKey, "4", newServer.baseUrl()),
                    {"--new-key", keys.filePath("other.key")}));
    // Signed with the new key alone and put on the new site alone, so the player can take it only
    // if both settings were replaced by the install.
    QVERIFY(publish(newSite.path(), "5", "4", "other.key", settings(otherKey, "5", newServer.baseUrl())));

    TestWindow test(settings(authorKey));
    QVERIFY(test.isValid());
    QVERIFY(installOffer(test, "4"));
    // Until then the old site was asked for version 4's own descriptor too: the offer's list of files.
    const int askedBefore = server->requests().size();

    // Without a restart: the next check asks the new site, and takes what only the new key signed.
    QVERIFY(test.searchUntilOffered());
    // The first line already names version 5, so this is the answer to the second search and not
    // what was left of the first.
    QCOMPARE(test.logLines().first(), ExpectedText::newVersionLabel + "5");
    QVERIFY2(newServer.requests().contains("GET /update/4/version.ini"), qPrintable(newServer.requests()));
    // Only the requests made since the install are looked at, because the earlier ones do contain
    // this path.
    QVERIFY(!server->requests().mid(askedBefore).contains("GET /update/4/version.ini"));
}

void TestSigning::malformedPublicKey()
{
    // The site is in order and signed, so the refusal can only come from the player's own key.
    QVERIFY(publish("4", "3", "author.key"));
    TestWindow test(settings("not-a-key"));
    QVERIFY(test.isValid());
    const QString line = QString::fromUtf8("Ошибка: PublicKey в settings.ini не является открытым ключом, "
                                           "обновления не принимаются, пока он не исправлен.");
    QCOMPARE(test.logLines().last(), line);
    test.button("btnSearch")->click();
    // The line is logged once at the start and once more by Search, and nothing comes after it.
    QTRY_COMPARE(test.logLines(), ExpectedText::startLines("Demo", "3") + QStringList({line, line}));
    QVERIFY(!test.button("btnDownload")->isEnabled());
    // A key that cannot be read is not treated like a missing one: the window does not even ask
    // for a descriptor.
    QVERIFY(!server->requests().contains("version.ini"));
}

void TestSigning::patchKeysMustBeSigned_data()
{
    QTest::addColumn<Tamper>("tamper");
    // Captured by value below, since the row's function runs after this one has returned.
    const QString keyFile = keys.filePath("author.key");
    QTest::newRow("patch signature removed") << Tamper([](const QString &site) {
        return editOffer(site, [](UpdateSite::Descriptor &d) { d.patchSignature.clear(); });
    });
    // The patch and its signature are both still there, but the signed name was another, so the
    // name has to be covered too.
    QTest::newRow("patch name changed") << Tamper([](const QString &site) {
        return editOffer(site, [](UpdateSite::Descriptor &d) { d.patch = UpdateSite::patchFileName("2"); });
    });
    // The author's own signature of this patch, but as made for version 2's players.
    QTest::newRow("patch signed for another version") << Tamper([keyFile](const QString &site) {
        bool signedIt = false;
        // The version the patch starts from is part of what is signed. The player has version 3,
        // so a signature made for "2" must not verify for that player.
        const bool edited = editOffer(site, [&](UpdateSite::Descriptor &d) {
            signedIt = SigningKey(keyFile).sign(d.patchSignedMessage("Demo", "2"), &d.patchSignature);
        });
        return edited && signedIt;
    });
}

void TestSigning::patchKeysMustBeSigned()
{
    QFETCH(Tamper, tamper);
    // Puts version 3's package on the site, so that the next run makes a patch. Without one the
    // rows would have nothing to alter, which is checked before tampering.
    QVERIFY(publish("3", "2", "author.key"));
    QVERIFY(publish("4", "3", "author.key"));
    QVERIFY(!UpdateSite::Descriptor::read(sitePath(site->path(), UpdateSite::descriptorPath("3"))).patch.isEmpty());
    QVERIFY(tamper(site->path()));

    TestWindow test(settings(authorKey));
    QVERIFY(test.isValid());
    test.button("btnSearch")->click();
    // The full package is still validly signed, but there is no falling back to it: one bad
    // signature refuses the offer.
    QTRY_COMPARE_WITH_TIMEOUT(test.logLines().last(), wrongSignature, 5000);
    QCOMPARE(test.entries(), QStringList("settings.ini"));
    QVERIFY(!test.button("btnDownload")->isEnabled());
}

void TestSigning::replaysAreSaid_data()
{
    // What version 4's descriptor is made to say, from the answers the site gave over time.
    QTest::addColumn<QString>("answer");
    // The text picks the branch in replaysAreSaid(). This row matches none of them and keeps the
    // expectation that there are no updates.
    QTest::newRow("the current answer") << "current";
    QTest::newRow("an older publication's answer") << "older publication";
    // Every descriptor the tool signs carries a time: one without is older than any with one.
    QTest::newRow("an answer stripped of its time") << "no time";
    QTest::newRow("a validly signed older version") << "version 3";
}

void TestSigning::replaysAreSaid()
{
    QFETCH(QString, answer);
    // The descriptor that a player who already has version 4 asks for. It names version 4 itself
    // and so stands for no update.
    const QString noUpdatePath = sitePath(site->path(), UpdateSite::descriptorPath("4"));
    // Version 3's own answer, then version 4 twice: the second publication replaces the first,
    // whose answers an attacker or a stale mirror may still serve.
    QVERIFY(publish("3", "2", "author.key"));
    // Saved now, because publishing version 4 turns this descriptor into the offer of 4.
    const QByteArray versionThree = TestFiles::read(sitePath(site->path(), UpdateSite::descriptorPath("3")));
    QVERIFY(publish("4", "3", "author.key"));
    // Saved before the second publication writes over it; it is put back as the older answer.
    const QByteArray olderNoUpdate = TestFiles::read(noUpdatePath);
    const QDateTime olderTime = UpdateSite::Descriptor::read(noUpdatePath).publicationTime();
    QTest::qWait(1100); // publication times count whole seconds
    QTemporaryDir packages;
    const QString fixed = packages.filePath("mod-4-fixed.zip");
    QVERIFY(TestFiles::write(
        fixed, TestFiles::zipOf({{"settings.ini", settings(authorKey, "4")}, {"readme.txt", "version 4, fixed"}})));
    const ToolRun replaced = runPublishTool(
        {site->path(), "4", fixed, "--from", "3", "--replace", "--key", keys.filePath("author.key")});
    QVERIFY2(replaced.finished && replaced.exitCode == 0, qPrintable(replaced.err));
    const UpdateSite::Descriptor current = UpdateSite::Descriptor::read(noUpdatePath);
    // The rows rest on this order. Two equal times would make the older answer look current.
    QVERIFY(olderTime.isValid() && olderTime < current.publicationTime());

    TestWindow test(settings(authorKey));
    QVERIFY(test.isValid());
    // Installing from the current descriptor is what the later answers are measured against: its
    // version and its publication time.
    QVERIFY(installOffer(test, "4"));
    QCOMPARE(test.readFile("readme.txt"), QByteArray("version 4, fixed"));

    // The format has no zone of its own, so UTC is added as text.
    const auto timeText = [](const QDateTime &time, const QString &format) {
        return time.toString(format) + QStringLiteral(" UTC");
    };
    const QString minutes = QStringLiteral("dd.MM.yyyy HH:mm");
    const QString installedOffer = timeText(current.publicationTime(), minutes);
    QString expectedLine = ExpectedText::noUpdates;
    if (answer == "older publication") {
        QVERIFY(TestFiles::write(noUpdatePath, olderNoUpdate));
        // A second apart, as here, two times in one minute are told apart by their seconds.
        const QString format = timeText(olderTime, minutes) == installedOffer ? minutes + QStringLiteral(":ss")
                                                                              : minutes;
        expectedLine = ExpectedText::staleAnswer(QString::fromUtf8("опубликован ") + timeText(olderTime, format),
                                                 timeText(current.publicationTime(), format));
        QVERIFY(timeText(olderTime, format) != timeText(current.publicationTime(), format));
    } else if (answer == "no time") {
        // Time and signature go together. A signature left without its time would be refused as a
        // wrong signature, not reported as a stale answer.
        UpdateSite::Descriptor stripped = current;
        stripped.published.clear();
        stripped.publishedSignature.clear();
        QVERIFY(TestFiles::write(noUpdatePath, stripped.toIni()));
        expectedLine = ExpectedText::staleAnswer(QString::fromUtf8("без даты публикации"), installedOffer);
    } else if (answer == "version 3") {
        // Each of its signatures is the author's, so only the version can give it away: 3 is
        // offered where 4 is installed.
        QVERIFY(TestFiles::write(noUpdatePath, versionThree));
        expectedLine = ExpectedText::olderVersionOffered("3", "4");
    }
    test.button("btnSearch")->click();
    QTRY_COMPARE_WITH_TIMEOUT(test.logLines().last(), expectedLine, 5000);
    QVERIFY(!test.button("btnDownload")->isEnabled());
    QVERIFY(!test.button("btnInstall")->isEnabled());
    // The folder still holds the replaced package's readme, so no answer led to anything being
    // installed.
    QCOMPARE(test.readFile("readme.txt"), QByteArray("version 4, fixed"));
}

void TestSigning::unverifiedSignaturesNameEachPart_data()
{
    QTest::addColumn<DescriptorEdit>("edit");
    // The names of the signature keys that fail, in the order the descriptor is judged. The lists
    // are compared whole, so a name too many fails as well.
    QTest::addColumn<QStringList>("unverified");

    QTest::newRow("every part the author's") << DescriptorEdit([](UpdateSite::Descriptor &) {}) << QStringList();
    // The time and the note are bound to the package, so that neither moves onto another release.
    QTest::newRow("package changed") << DescriptorEdit([](UpdateSite::Descriptor &d) { d.packageSize += 1; })
                                     << QStringList{"Signature", "PublishedSignature", "NotesSignature"};
    // A patch without a signature is named. Below, a patch left out together with its signature is
    // not.
    QTest::newRow("patch unsigned") << DescriptorEdit([](UpdateSite::Descriptor &d) { d.patchSignature.clear(); })
                                    << QStringList{"PatchSignature"};
    QTest::newRow("list of files changed")
        << DescriptorEdit([](UpdateSite::Descriptor &d) { d.filesSize += 1; }) << QStringList{"FilesSignature"};
    QTest::newRow("time moved") << DescriptorEdit([](UpdateSite::Descriptor &d) {
        d.published = "2030-01-01T00:00:00Z";
    }) << QStringList{"PublishedSignature"};
    // The signature stays behind on its own and is named, so a time cannot be removed unnoticed
    // unless its signature goes too.
    QTest::newRow("time's signature without a time")
        << DescriptorEdit([](UpdateSite::Descriptor &d) { d.published.clear(); }) << QStringList{"PublishedSignature"};
    QTest::newRow("note changed") << DescriptorEdit([](UpdateSite::Descriptor &d) {
        d.notes = UpdateSite::Descriptor::encodeNotes("Free gold");
    }) << QStringList{"NotesSignature"};
    // Part and signature are both removed, with -1 as the size of a file that is not there. What
    // is absent is not a failure.
    QTest::newRow("optional parts left out") << DescriptorEdit([](UpdateSite::Descriptor &d) {
        d.patch.clear();
        d.patchSize = -1;
        d.patchSha256.clear();
        d.patchSignature.clear();
        d.files.clear();
        d.filesSize = -1;
        d.filesSha256.clear();
        d.filesSignature.clear();
        d.published.clear();
        d.publishedSignature.clear();
        d.notes.clear();
        d.notesSignature.clear();
    }) << QStringList();
    // Only the signature of the release itself still holds, so it is missing from the list. The
    // checksums keep their 64 characters and are wrong in value alone.
    QTest::newRow("all but the release forged") << DescriptorEdit([](UpdateSite::Descriptor &d) {
        d.patchSha256 = QByteArray(64, 'a');
        d.filesSha256 = QByteArray(64, 'b');
        d.published = "2030-01-01T00:00:00Z";
        d.notes = UpdateSite::Descriptor::encodeNotes("Free gold");
    }) << QStringList{"PatchSignature", "FilesSignature", "PublishedSignature", "NotesSignature"};
}

void TestSigning::unverifiedSignaturesNameEachPart()
{
    // One judgement serves the window and the tool's check: each signed part is named on its own.
    QFETCH(DescriptorEdit, edit);
    QFETCH(QStringList, unverified);
    // Built in memory with made-up sizes and checksums; no file has to exist, since signatures
    // cover the descriptor's values and not the files.
    UpdateSite::Descriptor d;
    d.newVersion = "3";
    d.size = "1 KB";
    d.sha256 = QByteArray(64, '1');
    d.packageSize = 1000;
    d.patch = "update-from-2.zip";
    d.patchSize = 100;
    d.patchSha256 = QByteArray(64, '2');
    d.files = "files.json";
    d.filesSize = 300;
    d.filesSha256 = QByteArray(64, '3');
    d.published = "2026-12-18T08:00:00Z";
    d.notes = UpdateSite::Descriptor::encodeNotes("Faster loading.\n");
    SigningKey key(keys.filePath("author.key"));
    // Every field has to be set before the first signing, because the time and the note are signed
    // together with the package's values.
    QVERIFY(key.sign(d.signedMessage("Demo"), &d.signature));
    // The "2" is the installed version and has to match the one passed to unverifiedSignatures()
    // below.
    QVERIFY(key.sign(d.patchSignedMessage("Demo", "2"), &d.patchSignature));
    QVERIFY(key.sign(d.filesSignedMessage("Demo"), &d.filesSignature));
    QVERIFY(key.sign(d.publishedSignedMessage("Demo"), &d.publishedSignature));
    QVERIFY(key.sign(d.notesSignedMessage("Demo"), &d.notesSignature));
    // The edit comes after signing; done before, it would be signed along and nothing would fail.
    edit(d);
    QCOMPARE(d.unverifiedSignatures(authorKey, "Demo", "2"), unverified);
    // Another mod, another installed version or another key verifies nothing of it.
    QVERIFY(d.unverifiedSignatures(authorKey, "Beta", "2").contains("Signature"));
    // The row that leaves out the optional parts has no patch, so there is nothing to be named for
    // version 1.
    if (!d.patch.isEmpty())
        QVERIFY(d.unverifiedSignatures(authorKey, "Demo", "1").contains("PatchSignature"));
    QVERIFY(d.unverifiedSignatures(otherKey, "Demo", "2").contains("Signature"));
}

void TestSigning::mirrorCanWithholdNotForge_data()
{
    // The forger serves a copy of the author's site changed by forgery; URL is the forger, or else a closed port
    // with the forger as the one mirror.
    QTest::addColumn<Tamper>("forgery");
    QTest::addColumn<bool>("forgerAtUrl");
    QTest::addColumn<QString>("refusal"); // how the forger's answer is refused
    QTest::addColumn<bool>("installed");

    // Changes a signed value and keeps the signature, so this forgery is refused at Search, before
    // anything is offered.
    const Tamper forgedDescriptor = [](const QString &site) {
        return editOffer(site, [](UpdateSite::Descriptor &d) { d.newVersion = "5"; });
    };
    // Leaves the descriptor alone, so the forger's offer is accepted and the refusal comes only
    // when the package has been downloaded.
    const Tamper forgedPackage = [](const QString &site) {
        const QString path = sitePath(site, UpdateSite::packagePath("4"));
        QByteArray package = TestFiles::read(path);
        package[package.size() / 2] = char(package.at(package.size() / 2) ^ 1);
        return TestFiles::write(path, package);
    };
    QTest::newRow("forged descriptor at URL, the author's on the mirror")
        << forgedDescriptor << true << wrongSignature << true;
    QTest::newRow("forged package at URL, the author's on the mirror")
        << forgedPackage << true << ExpectedText::checksumMismatch << true;
    QTest::newRow("URL dead, only a forger left") << forgedDescriptor << false << wrongSignature << false;
    // Untouched, the copy is the author's site: Search, Download and Install go through on the mirror alone.
    QTest::newRow("URL dead, a copy of the site on the mirror")
        << Tamper([](const QString &) { return true; }) << false << ExpectedText::serverUnreachable << true;
}

void TestSigning::mirrorCanWithholdNotForge()
{
    QFETCH(Tamper, forgery);
    QFETCH(bool, forgerAtUrl);
    QFETCH(QString, refusal);
    QFETCH(bool, installed);

    QVERIFY(publish("4", "3", "author.key"));
    QTemporaryDir forgedSite;
    QVERIFY(forgedSite.isValid());
    // Copied after publishing and before forging: both sites then differ in the forgery alone, and
    // the author's stays whole on server.
    QVERIFY(TestFiles::copyFolder(site->path(), forgedSite.path()));
    QVERIFY(forgery(forgedSite.path()));
    StaticServer forger(forgedSite.path());
    QVERIFY(forger.start());
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    // The port is read while the socket still listens, as it is 0 after close(). From then on a
    // connection to it fails.
    const QString deadUrl = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    // If the forger is at URL, the author's own server is the mirror. Otherwise URL is dead, the
    // forger is the mirror, and server is named nowhere in the settings.
    const QString url = forgerAtUrl ? forger.baseUrl() : deadUrl;
    const QString mirror = forgerAtUrl ? server->baseUrl() : forger.baseUrl();

    TestWindow test(settings(authorKey, "3", url) + "Mirrors=" + mirror.toUtf8() + "\n");
    QVERIFY(test.isValid());
    // Looks for a line beginning with the text anywhere in the log, so it says nothing about the
    // order of the lines.
    const auto says = [&test](const QString &line) {
        const QStringList shown = test.logLines();
        return std::any_of(shown.cbegin(), shown.cend(), [&line](const QString &one) { return one.startsWith(line); });
    };
    if (!installed) {
        test.button("btnSearch")->click();
        // URL's failure, the move to the mirror, and the forger's refusal last: nothing is offered.
        QTRY_VERIFY_WITH_TIMEOUT(test.logLines().last() == refusal, 10000);
        QVERIFY2(says(ExpectedText::serverUnreachable) && says(ExpectedText::failedOver(url, mirror)),
                 qPrintable(test.logLines().join('\n')));
        // Leaves time for a late offer, so that the button and the folder are checked after things
        // have settled.
        QTest::qWait(TestWindow::quietMs);
        QVERIFY(!test.button("btnDownload")->isEnabled());
        QCOMPARE(test.entries(), QStringList("settings.ini"));
        return;
    }
    // Two addresses, each asked in turn: a loaded machine may take longer than one answer does.
    test.button("btnSearch")->click();
    QVERIFY(test.waitUntil([&test] { return test.button("btnDownload")->isEnabled(); }, 20000, "the offer"));
    test.button("btnDownload")->click();
    QVERIFY(test.waitUntil([&test] { return test.button("btnInstall")->isEnabled(); }, 20000, "the download"));
    // The forger's answer is refused where it showed, and the author's release taken from the mirror.
    QVERIFY2(says(refusal) && says(ExpectedText::failedOver(url, mirror)) && says(ExpectedText::answeredBy(mirror)),
             qPrintable(test.logLines().join('\n')));
    test.button("btnInstall")->click();
    // This release has no note, so the line about the installed version is the last one.
    QVERIFY(test.waitUntil([&test] { return test.logLines().last() == ExpectedText::installedVersion("4"); }, 20000,
                           "the install"));
    // The forged package could not have given this text, so the contents come from a package that
    // matches the author's checksum.
    QCOMPARE(test.readFile("readme.txt"), QByteArray("version 4"));
}

UPDATER_TEST_MAIN(TestSigning)
#include "tst_signing.moc"
