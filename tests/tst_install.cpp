#include "archiverpath.h"
#include "testfiles.h"
#include "httpserver.h"
#include "testwindow.h"

#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QUuid>

#include <cerrno>
#include <csignal>

namespace {

const QStringList downloadedFiles = {"settings.ini", "update.zip", "version.ini"};

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void extractsPackageAndRefreshesVersion();
    void failedExtractionKeepsPackage_data();
    void failedExtractionKeepsPackage();
    void oddArchivers_data();
    void oddArchivers();
    void windowStaysResponsive();
    void closingWindowStopsArchiver();
    void archiverAbsent();
    void entriesStayInsideFolder();

private:
    // The state after a download: a package and its descriptor in the folder, Install enabled.
    void downloaded(TestWindow &test, const QByteArray &package);
    // Presses Install and waits for the archiver to end.
    void install(TestWindow &test);
};

void TestInstall::downloaded(TestWindow &test, const QByteArray &package)
{
    test.writeFile("version.ini", TestWindow::descriptorIni("4", "1 MB"));
    if (!package.isNull())
        test.writeFile("update.zip", package);
    test.button("btnInstall")->setEnabled(true);
}

void TestInstall::install(TestWindow &test)
{
    test.button("btnInstall")->click();
    QVERIFY(!test.button("btnInstall")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 10000);
}

void TestInstall::extractsPackageAndRefreshesVersion()
{
    HttpServer server;
    QVERIFY(server.listen());
    server.setBody("/update/4/version.ini", TestWindow::descriptorIni("4", "1 MB"));

    QTemporaryDir source;
    const QByteArray newSettings = TestWindow::settingsIni("Demo", "4", server.baseUrl());
    QVERIFY(TestFiles::writeTree(source.path(), {{"settings.ini", newSettings},
                                                {"readme.txt", "version 4"},
                                                {"data/maps/level1.txt", "a new map"}}));
    QVERIFY(TestFiles::makeZip(source.path(), source.filePath("update.zip")));
    QFile package(source.filePath("update.zip"));
    QVERIFY(package.open(QIODevice::ReadOnly));

    TestWindow test(TestWindow::settingsIni("Demo", "3", server.baseUrl()));
    test.writeFile("readme.txt", "version 3");
    downloaded(test, package.readAll());
    install(test);

    QVERIFY2(test.log()->toPlainText().contains("Everything is Ok"), qPrintable(test.log()->toPlainText()));
    QVERIFY(test.log()->textCursor().atEnd());
    QCOMPARE(test.readFile("settings.ini"), newSettings);
    QCOMPARE(test.readFile("readme.txt"), QByteArray("version 4"));
    QCOMPARE(test.readFile("data/maps/level1.txt"), QByteArray("a new map"));
    QTRY_COMPARE_WITH_TIMEOUT(test.entries(), QStringList({"data", "readme.txt", "settings.ini"}), 5000);

    // The next check asks about the version just installed.
    test.button("btnSearch")->click();
    QTRY_COMPARE_WITH_TIMEOUT(test.logLines(), QStringList(QString::fromUtf8("Обновлений нет!")), 5000);
    QCOMPARE(server.requestedPaths(), QStringList("/update/4/version.ini"));
}

void TestInstall::failedExtractionKeepsPackage_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("expectedError");
    QTest::newRow("missing package") << QByteArray() << "No such file or directory";
    QTest::newRow("damaged package") << QByteArray("PK\x03\x04 not really a zip") << "Cannot open the file as";
}

void TestInstall::failedExtractionKeepsPackage()
{
    QFETCH(QByteArray, package);
    QFETCH(QString, expectedError);

    TestWindow test(TestWindow::settingsIni("Demo", "3", "http://127.0.0.1:1"));
    downloaded(test, package);
    const QStringList before = test.entries();
    install(test);

    const QString log = test.log()->toPlainText();
    QVERIFY2(log.contains(expectedError), qPrintable(log));
    QVERIFY2(test.logLines().last().startsWith(QString::fromUtf8("Ошибка установки: архиватор завершился с кодом ")),
             qPrintable(log));
    QCOMPARE(test.entries(), before);
    QCOMPARE(test.readFile("update.zip"), package);
}

void TestInstall::oddArchivers_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("expectedLog");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("arguments in order") << QByteArray("echo \"$@\"") << "x -aoa update.zip\n" << true;
    QTest::newRow("output ends at NUL") << QByteArray("printf 'before\\000after\\n'") << "before" << true;
    QTest::newRow("non-zero exit shows stderr")
        << QByteArray("echo out; echo err >&2; exit 2")
        << QString::fromUtf8("out\nerr\nОшибка установки: архиватор завершился с кодом 2") << false;
    QTest::newRow("crash") << QByteArray("kill -SEGV $$")
                           << QString::fromUtf8("Ошибка установки: архиватор завершился аварийно") << false;
    // A prompt must meet the end of input, not wait for an answer forever.
    QTest::newRow("prompt gets no input")
        << QByteArray("if read answer; then echo \"answered $answer\"; exit 0; fi; echo 'no input'; exit 3")
        << QString::fromUtf8("no input\nОшибка установки: архиватор завершился с кодом 3") << false;
}

void TestInstall::oddArchivers()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, expectedLog);
    QFETCH(bool, succeeds);

    ArchiverPath path;
    QVERIFY(path.useStandIn(script));
    TestWindow test(TestWindow::settingsIni("Demo", "3", "http://127.0.0.1:1"));
    downloaded(test, "package");
    install(test);

    QCOMPARE(test.log()->toPlainText(), expectedLog);
    QTRY_COMPARE_WITH_TIMEOUT(test.entries(), succeeds ? QStringList("settings.ini") : downloadedFiles, 5000);
}

void TestInstall::windowStaysResponsive()
{
    ArchiverPath path;
    QVERIFY(path.useStandIn("/bin/sleep 1; echo done"));
    TestWindow test(TestWindow::settingsIni("Demo", "3", "http://127.0.0.1:1"));
    downloaded(test, "package");

    // The press returns at once; the result arrives later through the event loop.
    test.button("btnInstall")->click();
    QVERIFY(!test.button("btnInstall")->isEnabled());
    QCOMPARE(test.logLines().size(), 2);
    QTest::qWait(300);
    QVERIFY(!test.button("btnInstall")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(test.log()->toPlainText(), QStringLiteral("done\n"), 10000);
    QVERIFY(test.button("btnInstall")->isEnabled());
}

void TestInstall::closingWindowStopsArchiver()
{
    ArchiverPath path;
    QVERIFY(path.useStandIn("echo $$ > archiver.pid; exec /bin/sleep 60"));
    TestWindow test(TestWindow::settingsIni("Demo", "3", "http://127.0.0.1:1"));
    downloaded(test, "package");
    test.button("btnInstall")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!test.readFile("archiver.pid").isEmpty(), 5000);
    const pid_t pid = test.readFile("archiver.pid").trimmed().toInt();
    QVERIFY(pid > 0);

    test.closeWindow();
    QCOMPARE(::kill(pid, 0), -1);
    QCOMPARE(errno, ESRCH);
    QVERIFY(test.exists("update.zip"));
}

void TestInstall::archiverAbsent()
{
    ArchiverPath path;
    path.hideArchiver();
    QProcess probe;
    probe.start(QStringLiteral("7za"), QStringList());
    QVERIFY(!probe.waitForStarted(5000));

    TestWindow test(TestWindow::settingsIni("Demo", "3", "http://127.0.0.1:1"));
    downloaded(test, "package");
    install(test);
    QCOMPARE(test.log()->toPlainText(), probe.errorString());
    QCOMPARE(test.entries(), downloadedFiles);
}

void TestInstall::entriesStayInsideFolder()
{
    QTemporaryDir elsewhere;
    const QString escapeName = "escape-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".txt";
    const QString absoluteEntry = elsewhere.filePath("absolute.txt");
    const QString zipPath = elsewhere.filePath("evil.zip");
    // The archiver itself cannot store such names, so the zip is written directly.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {"-c", "import sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "    for name in sys.argv[2:]: z.writestr(name, 'x')\n",
                  zipPath, "../" + escapeName, "../../" + escapeName, absoluteEntry, "inside/ok.txt"});
    QVERIFY(python.waitForFinished(30000));
    QCOMPARE(python.exitCode(), 0);
    QFile zip(zipPath);
    QVERIFY(zip.open(QIODevice::ReadOnly));

    TestWindow test(TestWindow::settingsIni("Demo", "3", "http://127.0.0.1:1"));
    downloaded(test, zip.readAll());
    install(test);

    QVERIFY(test.exists("inside/ok.txt"));
    QVERIFY(!QFile::exists(QDir(test.path("..")).filePath(escapeName)));
    QVERIFY(!QFile::exists(QDir(test.path("../..")).filePath(escapeName)));
    QVERIFY(!QFile::exists(absoluteEntry));
}

QTEST_MAIN(TestInstall)
#include "tst_install.moc"
