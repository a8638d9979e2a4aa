#include "expectedtexts.h"
#include "testfiles.h"
#include "inifile.h"
#include "publisher.h"
#include "staticserver.h"
#include "testwindow.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSettings>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

// The whole update, from publishing to installing through the window's buttons, against a real web server.
class TestCycle : public QObject
{
    Q_OBJECT

private slots:
    void searchDownloadInstall();
};

void TestCycle::searchDownloadInstall()
{
    QTemporaryDir site;
    StaticServer server(site.path());
    QVERIFY(server.start());

    // Version 4: a package with a new settings.ini, a changed file and nested folders,
    // published for version 3 the way an author does it.
    QTemporaryDir source;
    QTemporaryDir packages;
    const QByteArray newSettings = TestWindow::settingsIni("Demo", "4", server.baseUrl());
    QVERIFY(TestFiles::writeTree(source.path(), {{"settings.ini", newSettings},
                                                {"readme.txt", "version 4"},
                                                {"data/maps/level1.txt", "a new map"},
                                                {"data/sounds/intro.txt", "a new sound"}}));
    const QString package = packages.filePath("update.zip");
    QVERIFY(TestFiles::makeZip(source.path(), package));
    Publisher publisher(site.path(), "4", package);
    publisher.setOlderVersions({"3"});
    QVERIFY2(publisher.publish(), qPrintable(publisher.errorString()));
    QFile packageFile(package);
    QVERIFY(packageFile.open(QIODevice::ReadOnly));
    const QByteArray sha256 = QCryptographicHash::hash(packageFile.readAll(), QCryptographicHash::Sha256).toHex();

    TestWindow test(TestWindow::settingsIni("Demo", "3", server.baseUrl()));
    QVERIFY(test.isValid());
    QVERIFY(test.writeFile("readme.txt", "version 3"));
    QVERIFY(TestFiles::writeTree(test.path("."), {{"data/maps/level1.txt", "the old map"},
                                                 {"saves/game1.sav", "the player's save"}}));

    QVERIFY(test.searchUntilOffered());
    QCOMPARE(test.logLines(), ExpectedText::offerLines("4", Publisher::sizeText(packageFile.size())));
    const auto descriptor = Ini::open(test.path("version.ini"));
    QCOMPARE(descriptor->value("General/SHA256").toByteArray(), sha256);

    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 10000);
    QCOMPARE(test.logLines().mid(1), ExpectedText::completionLines);

    test.button("btnInstall")->click();
    QVERIFY(!test.button("btnSearch")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnSearch")->isEnabled(), 10000);
    QVERIFY2(test.log()->toPlainText().contains("Everything is Ok"), qPrintable(test.log()->toPlainText()));
    QVERIFY(!test.button("btnInstall")->isEnabled());

    QCOMPARE(test.readFile("settings.ini"), newSettings);
    QCOMPARE(test.readFile("readme.txt"), QByteArray("version 4"));
    QCOMPARE(test.readFile("data/maps/level1.txt"), QByteArray("a new map"));
    QCOMPARE(test.readFile("data/sounds/intro.txt"), QByteArray("a new sound"));
    QCOMPARE(test.readFile("saves/game1.sav"), QByteArray("the player's save"));
    QTRY_COMPARE_WITH_TIMEOUT(test.entries(), QStringList({"data", "readme.txt", "saves", "settings.ini"}), 5000);

    // The window now checks for updates to the version it just installed,
    // for which nothing is published yet.
    test.button("btnSearch")->click();
    QTRY_VERIFY_WITH_TIMEOUT(server.requests().contains("GET /update/4/version.ini"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(test.logLines().last().contains("/update/4/version.ini"), 5000);
}

QTEST_MAIN(TestCycle)
#include "tst_cycle.moc"
