#include "archives.h"
#include "staticserver.h"
#include "testwindow.h"

#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

// The whole update, through the window's buttons, against a real web server.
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

    // Version 4: a package with a new settings.ini, a changed file and nested folders.
    QTemporaryDir source;
    const QByteArray newSettings = TestWindow::settingsIni("Demo", "4", server.baseUrl());
    QVERIFY(Archives::writeTree(source.path(), {{"settings.ini", newSettings},
                                                {"readme.txt", "version 4"},
                                                {"data/maps/level1.txt", "a new map"},
                                                {"data/sounds/intro.txt", "a new sound"}}));
    QVERIFY(Archives::makeZip(source.path(), site.filePath("update/4/update.zip")));
    QVERIFY(Archives::writeTree(site.path(), {{"update/3/version.ini", TestWindow::descriptorIni("4", "1 KB")},
                                              {"update/4/version.ini", TestWindow::descriptorIni("4", "1 KB")}}));

    TestWindow test(TestWindow::settingsIni("Demo", "3", server.baseUrl()));
    test.writeFile("readme.txt", "version 3");
    QVERIFY(Archives::writeTree(test.path("."), {{"data/maps/level1.txt", "the old map"},
                                                 {"saves/game1.sav", "the player's save"}}));

    test.searchUntilOffered();
    QCOMPARE(test.logLines(), QStringList({QString::fromUtf8("Доступна новая версия!!! 4"),
                                           QString::fromUtf8("Размер: 1 KB")}));

    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 10000);
    QCOMPARE(test.logLines().mid(1), QStringList({QString::fromUtf8("Загрузка Завершена!"),
                                                  QString::fromUtf8("Файл: update.zip")}));

    test.button("btnInstall")->click();
    QVERIFY(!test.button("btnInstall")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 10000);
    QVERIFY2(test.log()->toPlainText().contains("Everything is Ok"), qPrintable(test.log()->toPlainText()));

    QCOMPARE(test.readFile("settings.ini"), newSettings);
    QCOMPARE(test.readFile("readme.txt"), QByteArray("version 4"));
    QCOMPARE(test.readFile("data/maps/level1.txt"), QByteArray("a new map"));
    QCOMPARE(test.readFile("data/sounds/intro.txt"), QByteArray("a new sound"));
    QCOMPARE(test.readFile("saves/game1.sav"), QByteArray("the player's save"));
    QCOMPARE(test.entries(), QStringList({"data", "readme.txt", "saves", "settings.ini"}));

    // The window now checks for updates to the version it just installed.
    test.button("btnSearch")->click();
    QTRY_COMPARE_WITH_TIMEOUT(test.logLines(), QStringList(QString::fromUtf8("Обновлений нет!")), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(server.requests().contains("GET /update/4/version.ini"), 5000);
}

QTEST_MAIN(TestCycle)
#include "tst_cycle.moc"
