#include "httpserver.h"
#include "testwindow.h"

#include <QCryptographicHash>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextEdit>

#include <utility>

namespace {

const QStringList completionLines = {QString::fromUtf8("Загрузка Завершена!"), QString::fromUtf8("Файл: update.zip")};

QString progressLine(qint64 received, qint64 total)
{
    return QString::fromUtf8("Загружено: %1 / %2").arg(received).arg(total);
}

QByteArray package(int size, char fill)
{
    QByteArray bytes(size, fill);
    for (int i = 0; i < size; i += 7)
        bytes[i] = char(i);
    return bytes;
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

} // namespace

class TestDownload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void progressAndCompletion_data();
    void progressAndCompletion();
    void failureKeepsOldPackage_data();
    void failureKeepsOldPackage();
    void oneDownloadAtATime();
    void closingWindowMidDownloadLeavesNothing();

private:
    // A window that has found version 4 offered to its version 3.
    void offer(TestWindow &test, const QByteArray &sha256 = QByteArray());
    QStringList logSnapshots;
    QScopedPointer<HttpServer> server;
};

void TestDownload::init()
{
    server.reset(new HttpServer);
    QVERIFY(server->listen());
    logSnapshots.clear();
}

void TestDownload::offer(TestWindow &test, const QByteArray &sha256)
{
    server->setBody("/update/3/version.ini", TestWindow::descriptorIni("4", "1 KB", sha256));
    test.searchUntilOffered();
    connect(test.log(), &QTextEdit::textChanged, this, [this, &test] { logSnapshots << test.log()->toPlainText(); });
}

void TestDownload::progressAndCompletion_data()
{
    QTest::addColumn<bool>("contentLength");
    QTest::addColumn<QByteArray>("sha256");
    QTest::addColumn<bool>("redirected");
    const QByteArray body = package(1000, 'p');
    QTest::newRow("known length") << true << QByteArray() << false;
    QTest::newRow("unknown length") << false << QByteArray() << false;
    QTest::newRow("matching checksum, any case") << true << sha256Hex(body).toUpper() << false;
    QTest::newRow("moved to a mirror") << true << QByteArray() << true;
}

void TestDownload::progressAndCompletion()
{
    QFETCH(bool, contentLength);
    QFETCH(QByteArray, sha256);
    QFETCH(bool, redirected);

    HttpServer::Response response;
    response.body = package(1000, 'p');
    response.contentLength = contentLength;
    // Two chunks, the first one late enough to pass the network layer's own
    // progress throttle, so progress shows mid-transfer.
    response.delayMs = 150;
    response.pauseMs = 200;
    if (redirected) {
        HttpServer::Response moved;
        moved.status = 301;
        moved.location = server->baseUrl().toUtf8() + "/mirror/update.zip";
        server->setResponse("/update/4/update.zip", moved);
        server->setResponse("/mirror/update.zip", response);
    } else {
        server->setResponse("/update/4/update.zip", response);
    }

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    offer(test, sha256);
    test.button("btnDownload")->click();
    QCOMPARE(test.logLines().last(), QString::fromUtf8("Начало Загрузки..."));

    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 5000);
    QCOMPARE(test.readFile("update.zip"), response.body);
    QCOMPARE(test.entries(), QStringList({"settings.ini", "update.zip", "version.ini"}));

    // One progress line at a time, in the form "received / total".
    const qint64 total = contentLength ? 1000 : -1;
    const QRegularExpression progress(QString::fromUtf8("^Загружено: (\\d+) / (-?\\d+)$"));
    bool midTransferSeen = false;
    for (const QString &snapshot : std::as_const(logSnapshots)) {
        const QStringList lines = snapshot.split(QLatin1Char('\n'));
        const QRegularExpressionMatch match = progress.match(lines.first());
        if (!match.hasMatch())
            continue;
        if (match.captured(1).toLongLong() < 1000) {
            QCOMPARE(match.captured(2).toLongLong(), total);
            midTransferSeen = true;
        }
    }
    QVERIFY2(midTransferSeen, qPrintable(logSnapshots.join(QStringLiteral(" | "))));
    QCOMPARE(test.logLines(), QStringList({progressLine(1000, 1000)}) + completionLines);
}

void TestDownload::failureKeepsOldPackage_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("expectedError");
    QTest::newRow("http 404") << "404" << "server replied";
    QTest::newRow("checksum mismatch") << "checksum" << QString::fromUtf8("контрольная сумма");
    QTest::newRow("package cannot be written") << "unwritable" << QString::fromUtf8("Ошибка записи файла update.zip");
}

void TestDownload::failureKeepsOldPackage()
{
    QFETCH(QString, failure);
    QFETCH(QString, expectedError);

    HttpServer::Response response;
    response.body = package(4000, 'n');
    if (failure != "404")
        server->setResponse("/update/4/update.zip", response);

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    const QByteArray oldPackage = "the previous package";
    if (failure == "unwritable")
        QVERIFY(QDir().mkpath(test.path("update.zip")));
    else
        test.writeFile("update.zip", oldPackage);
    offer(test, failure == "checksum" ? sha256Hex("something else") : QByteArray());

    test.button("btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(test.logLines().last().contains(expectedError), 5000);
    QTest::qWait(100);
    QVERIFY2(test.logLines().last().contains(expectedError), qPrintable(test.logLines().join('\n')));
    for (const QString &line : completionLines)
        QVERIFY(!test.logLines().contains(line));
    QVERIFY(!test.button("btnInstall")->isEnabled());
    // Never retried: the download is over, and another press may start a new one.
    QVERIFY(test.button("btnDownload")->isEnabled());
    QCOMPARE(server->requestedPaths().count("/update/4/update.zip"), 1);
    if (failure != "unwritable")
        QCOMPARE(test.readFile("update.zip"), oldPackage);
    QCOMPARE(test.entries(), QStringList({"settings.ini", "update.zip", "version.ini"}));
}

void TestDownload::oneDownloadAtATime()
{
    HttpServer::Response slow;
    slow.body = package(2000, 's');
    slow.delayMs = 300;
    server->setResponse("/update/4/update.zip", slow);

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    offer(test);
    test.button("btnDownload")->click();
    // Both would write the same partial file.
    QVERIFY(!test.button("btnDownload")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(test.button("btnInstall")->isEnabled(), 5000);
    QVERIFY(test.button("btnDownload")->isEnabled());
    QCOMPARE(server->requestedPaths().count("/update/4/update.zip"), 1);
    QCOMPARE(test.logLines(), QStringList({progressLine(2000, 2000)}) + completionLines);
}

void TestDownload::closingWindowMidDownloadLeavesNothing()
{
    HttpServer::Response slow;
    slow.body = package(4000, 's');
    slow.pauseMs = 5000;
    server->setResponse("/update/4/update.zip", slow);

    TestWindow test(TestWindow::settingsIni("Demo", "3", server->baseUrl()));
    test.writeFile("update.zip", "the previous package");
    offer(test);
    test.button("btnDownload")->click();
    QTRY_COMPARE_WITH_TIMEOUT(server->requestedPaths().count("/update/4/update.zip"), 1, 5000);
    QTest::qWait(300); // the first half of the body is on its way to disk

    test.closeWindow();
    QCOMPARE(test.entries(), QStringList({"settings.ini", "update.zip", "version.ini"}));
    QCOMPARE(test.readFile("update.zip"), QByteArray("the previous package"));
}

QTEST_MAIN(TestDownload)
#include "tst_download.moc"
