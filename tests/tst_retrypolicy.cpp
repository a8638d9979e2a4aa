/*
 * Checks the wait RetryPolicy::delayMs gives for a retry number, a network error, an HTTP status
 * and a Retry-After value. The result is in milliseconds, and -1 means no retry. The rows of
 * delays_data() hold the shortest and longest wait allowed, and delays() tests repeated draws
 * against them. A header holding a date depends on the clock, so retryAfterDate() tests that form
 * apart, with a date computed at run time.
 */
#include "retrypolicy.h"

#include <QDateTime>
#include <QLocale>
#include <QTest>

class TestRetryPolicy : public QObject
{
    Q_OBJECT

private slots:
    void delays_data();
    void delays();
    void retryAfterDate();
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

QTEST_MAIN(TestRetryPolicy)
#include "tst_retrypolicy.moc"
