/*
 * Checks what settings.ini turns into, from its raw bytes to the lines the window logs and the
 * servers it does or does not ask. Qt Test fills a table from a function ending in _data and runs
 * the test of the same name once per row. Some tests start a TestWindow on the row's settings and
 * compare its log, others call ModSettings directly. The tests of unusable addresses also run a
 * local HttpServer with an answer ready, so an empty list of requests shows that the window itself
 * held back. Window, server and folder are locals of each test, so no row depends on another.
 */
#include "testmain.h"
#include "expectedtexts.h"
#include "httpserver.h"
#include "modsettings.h"
#include "testfiles.h"
#include "testwindow.h"
#include "updater.h"

#include <QDateTime>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

namespace {

// text as Notepad saves it as "Unicode": UTF-16 behind its byte order mark.
QByteArray utf16WithMark(const QString &text, bool bigEndian)
{
    // Neither mark contains a zero byte, so the constructor that stops at a NUL keeps both bytes.
    // The text itself does contain zeros, which is why it is appended char by char below.
    QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    // Goes by UTF-16 code units. "М" is U+041C: high is 0x04 and low 0x1C, so it becomes 1C 04 in
    // little-endian order and 04 1C in big-endian.
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void startLines_data();
    void startLines();
    void unusableUrlIsNeverAsked_data();
    void unusableUrlIsNeverAsked();
    void rereadSeesChangeOfSameSizeAndTime();
    void mirrorsAreSplitAtBlanks_data();
    void mirrorsAreSplitAtBlanks();
    void unusableMirrorIsNeverAsked_data();
    void unusableMirrorIsNeverAsked();
};

void TestSettings::startLines_data()
{
    // The last column holds the lines expected after the two start lines, in the order they are
    // logged.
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
    // A null array here and an empty one in the next row: they differ in isNull() alone, yet stand
    // for no file and for a file of no bytes. Swapping them would swap the expected problems.
    QTest::newRow("missing file") << QByteArray() << ""
                                  << "" << QStringList{ExpectedText::settingsMissing};
    QTest::newRow("empty file") << QByteArray("") << ""
                                << "" << QStringList{ExpectedText::settingsWithoutGeneral};
    // UTF-8 without a mark is read with no line about the encoding. The one problem expected comes
    // from the URL left out of the row.
    QTest::newRow("utf-8 cyrillic") << QByteArray("[%General]\nModName=Моя Сборка\nVersion=2\n")
                                    << QString::fromUtf8("Моя Сборка") << "2" << noUrl;
    // Notepad's other encodings read as written, with a line saying which was read.
    const QString cyrillicIni = QString::fromUtf8("[%General]\r\nModName=Моя Сборка\r\nVersion=2\r\nURL=http://h\r\n");
    QTest::newRow("utf-16 le with mark") << utf16WithMark(cyrillicIni, false) << QString::fromUtf8("Моя Сборка") << "2"
                                         << QStringList{ExpectedText::settingsEncoding("UTF-16 LE")};
    QTest::newRow("utf-16 be with mark") << utf16WithMark(cyrillicIni, true) << QString::fromUtf8("Моя Сборка") << "2"
                                         << QStringList{ExpectedText::settingsEncoding("UTF-16 BE")};
    // Two problems at once fix their order: the encoding is reported before the missing group.
    QTest::newRow("utf-16 with plain section")
        << utf16WithMark(QStringLiteral("[General]\r\nModName=Demo\r\nVersion=2\r\nURL=http://h\r\n"), false) << ""
        << "" << QStringList{ExpectedText::settingsEncoding("UTF-16 LE"), ExpectedText::settingsWithoutGeneral};
    // The escape \xBF ends at "[" because that is no hex digit; a letter from A to F there would
    // be taken into the escape. Unlike the UTF-16 marks, this one brings no line about the
    // encoding.
    const QByteArray utf8WithMark = "\xEF\xBB\xBF[%General]\nModName=Моя Сборка\nVersion=2\nURL=http://h\n";
    QTest::newRow("utf-8 with mark") << utf8WithMark << QString::fromUtf8("Моя Сборка") << "2" << none;
    // "Сборка «Ёж» № 2": letters and the signs between 0x80 and 0xBF.
    const QByteArray windows1251 =
        "[%General]\nModName=\xD1\xE1\xEE\xF0\xEA\xE0 \xAB\xA8\xE6\xBB \xB9 2\nVersion=2\nURL=http://h\n";
    // These bytes cannot pass for UTF-8: 0xD1 opens a two-byte sequence there and needs a byte
    // from 0x80 to 0xBF next, but 0xE1 follows.
    QTest::newRow("windows-1251") << windows1251 << QString::fromUtf8("Сборка «Ёж» № 2") << "2"
                                  << QStringList{ExpectedText::settingsEncoding("Windows-1251")};
    QTest::newRow("markup shown as text")
        << QByteArray("[%General]\nModName=<b>Mod</b> & co\nVersion=1.2\n") << "<b>Mod</b> & co"
        << "1.2" << noUrl;
    // The highest Timeout accepted without a line; the last row of the table gives 3601 and
    // expects one.
    QTest::newRow("timeout in range") << QByteArray("[%General]\nModName=Demo\nVersion=1\nURL=http://h\nTimeout=3600\n")
                                      << "Demo"
                                      << "1" << none;
    QTest::newRow("no version") << QByteArray("[%General]\nModName=Demo\nURL=http://h\n") << "Demo"
                                << "" << QStringList{ExpectedText::settingsWithoutVersion};
    // QSettings takes the last of a key written twice, on Qt 5 and 6 alike: the version shown is it.
    QTest::newRow("key written twice") << QByteArray("[%General]\nModName=Demo\nVersion=3\nURL=http://h\nVersion=4\n")
                                       << "Demo"
                                       << "4" << QStringList{ExpectedText::settingsDuplicateKey("Version", "4")};
    // Both sections count as one group. URL is given three times but reported once, with its last
    // value, and ModName is reported before it. "Version = 3" stands once, so it brings no line,
    // and the blanks around its sign do not reach the value.
    QTest::newRow("keys written twice, in a section given twice")
        << QByteArray("[%General]\nURL=http://a\nModName=Old\nVersion = 3\n[%General]\nModName=Demo\n"
                      "URL=http://h\nURL=http://b\n")
        << "Demo"
        << "3"
        << QStringList{ExpectedText::settingsDuplicateKey("ModName", "Demo"),
                       ExpectedText::settingsDuplicateKey("URL", "http://b")};
    // A repeated key counts within its group only: the 9 neither replaces the 3 nor is reported as
    // a duplicate.
    QTest::newRow("same key in another section") << QByteArray("[%General]\nModName=Demo\nVersion=3\nURL=http://h\n"
                                                               "[Other]\nVersion=9\n")
                                                 << "Demo"
                                                 << "3" << none;
    // Padded with a comment: a file at the bound is read, one byte more and nothing of it is.
    const QByteArray usable = "[%General]\nModName=Demo\nVersion=3\nURL=http://h\n;";
    // The 1 taken off makes room for the closing line feed. With a bound of 65536 bytes, as the
    // row is named, usable has 48, so 65487 times x and the line feed fill it exactly. The ";"
    // ending usable makes the padding a comment.
    const QByteArray atBound = usable + QByteArray(int(ModSettings::maxFileSize - usable.size() - 1), 'x') + '\n';
    QTest::newRow("64 KiB") << atBound << "Demo"
                            << "3" << none;
    QTest::newRow("one byte over 64 KiB") << atBound + '\n'
                                          << ""
                                          << "" << QStringList{ExpectedText::settingsTooLarge};
    // Both values are wrong in one way each, and the URL is reported before the timeout.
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
    // Comparing the log as one list makes an extra, a missing or a misplaced line fail the row,
    // not just a wrong one.
    QCOMPARE(test.logLines(), ExpectedText::startLines(modName, version) + problems);
}

void TestSettings::unusableUrlIsNeverAsked_data()
{
    QTest::addColumn<QString>("url"); // %1 stands for the local server's host and port
    QTest::addColumn<QString>("problem");

    QTest::newRow("no scheme") << "%1/mymod" << ExpectedText::urlNotHttp;
    QTest::newRow("misspelt scheme") << "htp://%1/mymod" << ExpectedText::urlNotHttp;
    QTest::newRow("ftp") << "ftp://%1/mymod" << ExpectedText::urlNotHttp;
    // This row has no %1, so arg() returns it unchanged and Qt prints a warning about the missing
    // marker.
    QTest::newRow("no host") << "http:///mymod" << ExpectedText::urlWithoutHost;
    QTest::newRow("query") << "http://%1/mymod?x=1" << ExpectedText::urlWithQueryOrFragment;
    QTest::newRow("fragment") << "http://%1/mymod#top" << ExpectedText::urlWithQueryOrFragment;
    QTest::newRow("space") << "http://%1/my mod" << ExpectedText::urlWithSpace;
}

void TestSettings::unusableUrlIsNeverAsked()
{
    QFETCH(QString, url);
    QFETCH(QString, problem);

    // A server that would answer every path as the address means it, were it asked.
    HttpServer server;
    QVERIFY(server.listen());
    // The authority is host and port without a scheme, so that each row can put its own scheme, or
    // none, in front.
    const QString hostAndPort = QUrl(server.baseUrl()).authority();
    for (const QString &path : {QStringLiteral("/mymod/update/3/version.ini"), QStringLiteral("/update/3/version.ini")})
        server.setBody(path, TestWindow::descriptorIni("4", "1 MB"));

    TestWindow test(TestWindow::settingsIni("Demo", "3", url.arg(hostAndPort)));
    QVERIFY(test.isValid());
    QCOMPARE(test.logLines(), ExpectedText::startLines("Demo", "3") + QStringList{problem});
    // The same address judged without a window: urlProblem() must find fault with it by itself.
    QVERIFY(ModSettings::urlProblem(url.arg(hostAndPort)).has_value());

    // Search says it again, and asks nothing.
    test.button("btnSearch")->click();
    // Four lines: two at the start, the problem reported with them, and the problem again from
    // Search.
    QTRY_COMPARE(test.logLines().size(), 4);
    // Gives a request that was sent after all the time to reach the server, without which the
    // empty list below would prove little.
    QTest::qWait(TestWindow::quietMs);
    QCOMPARE(test.logLines().last(), problem);
    QCOMPARE(server.requestedPaths(), QStringList());
    QVERIFY(!test.button("btnDownload")->isEnabled());
}

void TestSettings::rereadSeesChangeOfSameSizeAndTime()
{
    // As an install leaves it: one digit changed, and the time the package gave the file.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("settings.ini");
    const QDateTime packed = QDateTime::fromSecsSinceEpoch(1700000000);
    // The time is set after the write, since writing would move it to the present, and on a file
    // opened again because setFileTime() needs an open one. ReadWrite leaves the contents in
    // place. Both versions passed in have one digit, which keeps the size equal.
    const auto writeVersion = [&](const QByteArray &version) {
        QFile file(path);
        return TestFiles::write(path, "[%General]\nVersion=" + version + "\n") && file.open(QIODevice::ReadWrite)
               && file.setFileTime(packed, QFileDevice::FileModificationTime);
    };
    QVERIFY(writeVersion("3"));
    QCOMPARE(ModSettings::read(path).version, QStringLiteral("3"));
    // The first read must come before this write: a reader that kept its result and looked at size
    // and time alone would now still answer 3.
    QVERIFY(writeVersion("4"));
    QCOMPARE(ModSettings::read(path).version, QStringLiteral("4"));
}

void TestSettings::mirrorsAreSplitAtBlanks_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("mirrors");

    QTest::newRow("none") << QByteArray() << QStringList();
    // A key without a value gives no mirrors, the same as no key, and not a list holding one empty
    // address.
    QTest::newRow("empty") << QByteArray("Mirrors=\n") << QStringList();
    QTest::newRow("one") << QByteArray("Mirrors=http://b.example/mod\n") << QStringList{"http://b.example/mod"};
    // Runs of blanks and tabs part two addresses without leaving empty ones between them, and the
    // slash at the end of the second is kept.
    QTest::newRow("blanks and tabs") << QByteArray("Mirrors=  http://b.example/mod \t https://c.example/x/  \n")
                                     << QStringList{"http://b.example/mod", "https://c.example/x/"};
    // Unquoted commas make QSettings read a list; they belong to the address as written.
    QTest::newRow("comma in a path") << QByteArray("Mirrors=http://b.example/a,b http://c.example\n")
                                     << QStringList{"http://b.example/a,b", "http://c.example"};
    // Judged later, as URL is: the reading keeps each as written.
    QTest::newRow("unusable kept") << QByteArray("Mirrors=ftp://b.example http://c.example\n")
                                   << QStringList{"ftp://b.example", "http://c.example"};
}

void TestSettings::mirrorsAreSplitAtBlanks()
{
    QFETCH(QByteArray, line);
    QFETCH(QStringList, mirrors);

    // The row's line follows URL inside the same group, so the check of url below also shows that
    // Mirrors leaves it alone.
    const ModSettings settings = ModSettings::parse("[%General]\nVersion=3\nURL=http://a.example/mod\n" + line);
    QVERIFY(settings.isRead());
    QCOMPARE(settings.url, QStringLiteral("http://a.example/mod"));
    QCOMPARE(settings.mirrors, mirrors);
}

void TestSettings::unusableMirrorIsNeverAsked_data()
{
    QTest::addColumn<QString>("mirror"); // %1 stands for the local server's host and port
    QTest::addColumn<QString>("why");

    // The reasons are spelled out here, while the problems of URL come from ExpectedText: a change
    // of their wording has to be made in this table too.
    const QString notHttp = QString::fromUtf8("он должен начинаться с http:// или https://");
    QTest::newRow("no scheme") << "%1/mymod" << notHttp;
    QTest::newRow("ftp") << "ftp://%1/mymod" << notHttp;
    QTest::newRow("no host") << "http:///mymod"
                             << QString::fromUtf8("в нём не указан сервер (его имя идёт сразу после http://)");
    QTest::newRow("query") << "http://%1/mymod?x=1" << QString::fromUtf8("он содержит «?» или «#»");
}

void TestSettings::unusableMirrorIsNeverAsked()
{
    QFETCH(QString, mirror);
    QFETCH(QString, why);

    // A server that would answer every path as the mirror means it, were it asked; URL itself is a closed port.
    HttpServer server;
    QVERIFY(server.listen());
    const QString hostAndPort = QUrl(server.baseUrl()).authority();
    for (const QString &path : {QStringLiteral("/mymod/update/3/version.ini"), QStringLiteral("/update/3/version.ini")})
        server.setBody(path, TestWindow::descriptorIni("4", "1 MB"));
    QTcpServer closed;
    // Listening for a moment gets a port that is free on this machine. The number has to be read
    // before close(), as a server that is not listening reports 0.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString deadUrl = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    const QString written = mirror.arg(hostAndPort);

    // Mirrors is appended as a last line, so it belongs to whatever group settingsIni() ends in,
    // which must be the one that holds URL.
    TestWindow test(TestWindow::settingsIni("Demo", "3", deadUrl) + "Mirrors=" + written.toUtf8() + "\n");
    QVERIFY(test.isValid());
    QCOMPARE(test.logLines(),
             ExpectedText::startLines("Demo", "3") + QStringList{ExpectedText::unusableMirror(written, why)});

    // Search fails at URL, as without mirrors, and asks the unusable one nothing.
    test.button("btnSearch")->click();
    // The log grows from three lines to four once the connection to the closed port has failed,
    // which gets 10 seconds instead of the macro's usual 5.
    QTRY_COMPARE_WITH_TIMEOUT(test.logLines().size(), 4, 10000);
    QVERIFY2(test.logLines().last().startsWith(ExpectedText::serverUnreachable), qPrintable(test.logLines().last()));
    QTest::qWait(TestWindow::quietMs);
    QCOMPARE(server.requestedPaths(), QStringList());
    QVERIFY(!test.button("btnDownload")->isEnabled());
}

// The class is declared in a .cpp, so the output of moc for its Q_OBJECT is included below, after
// the declaration.
UPDATER_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
