#include "expectedtexts.h"
#include "modsettings.h"
#include "testfiles.h"
#include "testwindow.h"
#include "updater.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void startLines_data();
    void startLines();
    void rereadSeesChangeOfSameSizeAndTime();
};

void TestSettings::startLines_data()
{
    QTest::addColumn<QByteArray>("settingsIni");
    QTest::addColumn<QString>("modName");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("problems");

    const QStringList none;
    const QStringList noUrl = {ExpectedText::settingsWithoutUrl};
    QTest::newRow("general group") << QByteArray("[%General]\nModName=Demo\nVersion=10\nURL=http://h\n") << "Demo"
                                   << "10" << none;
    // "[General]" holds top-level keys, not the group General: nothing is found.
    QTest::newRow("plain section") << QByteArray("[General]\nModName=Demo\nVersion=10\nURL=http://h\n") << ""
                                   << "" << QStringList{ExpectedText::settingsWithoutGeneral};
    QTest::newRow("missing file") << QByteArray() << ""
                                  << "" << QStringList{ExpectedText::settingsMissing};
    QTest::newRow("empty file") << QByteArray("") << ""
                                << "" << QStringList{ExpectedText::settingsWithoutGeneral};
    QTest::newRow("utf-8 cyrillic") << QByteArray("[%General]\nModName=Моя Сборка\nVersion=2\n")
                                    << QString::fromUtf8("Моя Сборка") << "2" << noUrl;
    QTest::newRow("markup shown as text")
        << QByteArray("[%General]\nModName=<b>Mod</b> & co\nVersion=1.2\n") << "<b>Mod</b> & co"
        << "1.2" << noUrl;
    QTest::newRow("timeout in range") << QByteArray("[%General]\nModName=Demo\nVersion=1\nURL=http://h\nTimeout=3600\n")
                                      << "Demo"
                                      << "1" << none;
    QTest::newRow("every problem of a read file, in order")
        << QByteArray("[%General]\nModName=Demo\nVersion=1\nURL=http://h/mod#top\nTimeout=3601\n") << "Demo"
        << "1" << QStringList{ExpectedText::urlWithQueryOrFragment, ExpectedText::timeoutOutOfRange("3601")};
}

void TestSettings::startLines()
{
    QFETCH(QByteArray, settingsIni);
    QFETCH(QString, modName);
    QFETCH(QString, version);
    QFETCH(QStringList, problems);

    TestWindow test(settingsIni);
    QVERIFY(test.isValid());
    QCOMPARE(test.window().getModName(), modName);
    QCOMPARE(test.logLines(), ExpectedText::startLines(modName, version) + problems);
}

void TestSettings::rereadSeesChangeOfSameSizeAndTime()
{
    // As an install leaves it: one digit changed, and the time the package gave the file.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("settings.ini");
    const QDateTime packed = QDateTime::fromSecsSinceEpoch(1700000000);
    const auto writeVersion = [&](const QByteArray &version) {
        QFile file(path);
        return TestFiles::write(path, "[%General]\nVersion=" + version + "\n") && file.open(QIODevice::ReadWrite)
               && file.setFileTime(packed, QFileDevice::FileModificationTime);
    };
    QVERIFY(writeVersion("3"));
    QCOMPARE(ModSettings::read(path).version, QStringLiteral("3"));
    QVERIFY(writeVersion("4"));
    QCOMPARE(ModSettings::read(path).version, QStringLiteral("4"));
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
