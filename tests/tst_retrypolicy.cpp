#include "testmain.h"
#include "retrypolicy.h"

#include <QDateTime>
#include <QLocale>
#include <QTest>

#include <algorithm>

class TestRetryPolicy : public QObject
{
    Q_OBJECT

private slots:
    void delays_data();
    void delays();
    void retryAfterDate();
    void busyServer_data();
    void busyServer();
    void busyBudget();
};

void TestRetryPolicy::delays_data()
{
    QTest::addColumn<int>("retry");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<int>("shortest");
    QTest::addColumn<int>("longest");

    const int none = QNetworkReply::NoError;
    const int http = QNetworkReply::ServiceUnavailableError;
    // Growing waits with jitter: about 1, 2 and 4 s.
    QTest::newRow("reset, first retry") << 1 << int(QNetworkReply::RemoteHostClosedError) << 0 << QByteArray() << 750
                                        << 1250;
    // The bounds are a quarter either way of the nominal wait: 2000 ms gives 1500 to 2500.
    QTest::newRow("refused, second retry")
        << 2 << int(QNetworkReply::ConnectionRefusedError) << 0 << QByteArray() << 1500 << 2500;
    QTest::newRow("stall, third retry") << 3 << int(QNetworkReply::OperationCanceledError) << 0 << QByteArray() << 3000
                                        << 5000;
    // With -1 as both bounds, only a result of exactly -1 passes.
    QTest::newRow("no fourth retry") << 4 << int(QNetworkReply::RemoteHostClosedError) << 0 << QByteArray() << -1 << -1;
    for (int status : {408, 429, 500, 502, 503, 504})
        QTest::newRow(qPrintable(QStringLiteral("HTTP %1").arg(status)))
            << 1 << http << status << QByteArray() << 750 << 1250;
    // The server's own wish, within a minute.
    QTest::newRow("Retry-After seconds") << 1 << http << 503 << QByteArray("7") << 7000 << 7000;
    // 3600 s is cut down to 60000 ms, not refused.
    QTest::newRow("Retry-After beyond a minute") << 1 << http << 429 << QByteArray("3600") << 60000 << 60000;
    // An unreadable value falls back to the growing wait, here that of the second retry.
    QTest::newRow("Retry-After unreadable") << 2 << http << 503 << QByteArray("soon") << 1500 << 2500;
    // Never retried: the answer will not change.
    QTest::newRow("HTTP 404") << 1 << int(QNetworkReply::ContentNotFoundError) << 404 << QByteArray() << -1 << -1;
    // The status outweighs the header: a 403 is final even when it names a wait.
    QTest::newRow("HTTP 403") << 1 << int(QNetworkReply::ContentAccessDenied) << 403 << QByteArray("1") << -1 << -1;
    QTest::newRow("host not found") << 1 << int(QNetworkReply::HostNotFoundError) << 0 << QByteArray() << -1 << -1;
    QTest::newRow("success") << 1 << none << 200 << QByteArray() << -1 << -1;
}

void TestRetryPolicy::delays()
{
    QFETCH(int, retry);
    QFETCH(int, error);
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    QFETCH(int, shortest);
    QFETCH(int, longest);

    // The jitter is random: every draw must stay within the bounds.
    for (int draw = 0; draw < 50; ++draw) {
        const int wait = RetryPolicy::delayMs(retry, QNetworkReply::NetworkError(error), status, retryAfter);
        QVERIFY2(wait >= shortest && wait <= longest, qPrintable(QString::number(wait)));
    }
}

void TestRetryPolicy::retryAfterDate()
{
    // The C locale keeps day and month names English, as the HTTP date format demands, whatever
    // the system's language.
    const QByteArray inTenSeconds = QLocale::c()
                                        .toString(QDateTime::currentDateTimeUtc().addSecs(10),
                                                  QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                                        .toLatin1();
    const int wait = RetryPolicy::delayMs(1, QNetworkReply::ServiceUnavailableError, 503, inTenSeconds);
    // The header has whole seconds, so up to 1000 ms is lost in formatting; the rest of the margin
    // is for a slow run.
    QVERIFY2(wait > 8000 && wait <= 10000, qPrintable(QString::number(wait)));
    const int past = RetryPolicy::delayMs(1, QNetworkReply::ServiceUnavailableError, 503,
                                          "Mon, 01 Jan 2001 00:00:00 GMT");
    // A date gone by means retry at once, which is 0 and not the -1 of giving up.
    QCOMPARE(past, 0);
}

void TestRetryPolicy::busyServer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<int>("shortest"); // -1: not a busy server's wait
    QTest::addColumn<int>("longest");

    // What the server asked for, spread by up to a quarter more so a crowd does not return in step.
    QTest::newRow("503, seconds") << 503 << QByteArray("4") << 4000 << 5000;
    QTest::newRow("429, seconds") << 429 << QByteArray(" 20 ") << 20000 << 25000;
    QTest::newRow("beyond a minute") << 503 << QByteArray("3600") << 60000 << 75000;
    const auto httpDate = [](qint64 fromNow) {
        return QLocale::c()
            .toString(QDateTime::currentDateTimeUtc().addSecs(fromNow),
                      QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
            .toLatin1();
    };
    // The date has whole seconds, and a little time passes before the draws.
    QTest::newRow("HTTP date") << 503 << httpDate(10) << 8000 << 12500;
    QTest::newRow("HTTP date past") << 429 << httpDate(-10) << -1 << -1;
    // Not a busy server's pacing: ordinary retries, or none.
    QTest::newRow("come back now") << 503 << QByteArray("0") << -1 << -1;
    QTest::newRow("no Retry-After") << 503 << QByteArray() << -1 << -1;
    QTest::newRow("unreadable") << 429 << QByteArray("soon") << -1 << -1;
    QTest::newRow("negative") << 503 << QByteArray("-5") << -1 << -1;
    QTest::newRow("500 with Retry-After") << 500 << QByteArray("4") << -1 << -1;
    QTest::newRow("200 with Retry-After") << 200 << QByteArray("4") << -1 << -1;
}

void TestRetryPolicy::busyServer()
{
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    QFETCH(int, shortest);
    QFETCH(int, longest);

    int lowest = longest;
    int highest = shortest;
    for (int draw = 0; draw < 200; ++draw) {
        RetryPolicy::Budget budget;
        const int wait = RetryPolicy::busyDelayMs(budget, status, retryAfter);
        QVERIFY2(wait >= shortest && wait <= longest, qPrintable(QString::number(wait)));
        // Taken from the busy budget alone, and only when it is a busy server's wait.
        QCOMPARE(budget.busyWaitedMs, std::max(wait, 0));
        QCOMPARE(budget.retries, 0);
        lowest = std::min(lowest, wait);
        highest = std::max(highest, wait);
    }
    // Spread, not one wait for everyone.
    if (shortest >= 0)
        QVERIFY2(highest - lowest > (longest - shortest) / 4,
                 qPrintable(QStringLiteral("%1..%2").arg(lowest).arg(highest)));
}

void TestRetryPolicy::busyBudget()
{
    RetryPolicy::Budget budget;
    const auto next = [&budget](int status, const QByteArray &retryAfter) {
        return RetryPolicy::nextDelayMs(budget, QNetworkReply::ServiceUnavailableError, status, retryAfter);
    };
    // A broken connection in between uses an ordinary retry, not the busy budget.
    QVERIFY(RetryPolicy::nextDelayMs(budget, QNetworkReply::RemoteHostClosedError, 0, QByteArray()) > 0);
    QCOMPARE(budget.retries, 1);
    QCOMPARE(budget.busyWaitedMs, 0);

    // A crowd's 503s are waited out far beyond the ordinary retries, up to the busy budget; then its
    // answers count as ordinary retries, until those run out.
    int busyTries = 0;
    int waited = 0;
    for (;;) {
        const int wait = next(503, "10");
        if (budget.retries > 1) {
            QCOMPARE(wait, 10000);
            break;
        }
        QVERIFY2(wait >= 10000 && wait <= 12500, qPrintable(QString::number(wait)));
        waited += wait;
        QVERIFY(++busyTries < 100);
    }
    QVERIFY2(busyTries > RetryPolicy::maxRetries, qPrintable(QString::number(busyTries)));
    QVERIFY(waited <= RetryPolicy::longestBusyWaitMs);
    QVERIFY(waited > RetryPolicy::longestBusyWaitMs - 12500);
    // The wait that did not fit spent the rest of the busy budget.
    QCOMPARE(budget.busyWaitedMs, RetryPolicy::longestBusyWaitMs);
    QCOMPARE(next(503, "10"), 10000);
    QCOMPARE(budget.retries, 3);
    QCOMPARE(next(503, "10"), -1);
    QCOMPARE(next(503, "1"), -1);
    QCOMPARE(RetryPolicy::nextDelayMs(budget, QNetworkReply::RemoteHostClosedError, 0, QByteArray()), -1);
}

UPDATER_TEST_MAIN(TestRetryPolicy)
#include "tst_retrypolicy.moc"
