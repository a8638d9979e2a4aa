#ifndef RETRYPOLICY_H
#define RETRYPOLICY_H

#include <QByteArray>
#include <QNetworkReply>

// When a failed transfer is worth another try, and how long to wait first:
// only for passing trouble (a dropped or refused connection, a stall, a busy
// server), a few times, with waits that grow and are spread at random so
// that many players hit by one outage do not all come back at once. A
// server's Retry-After is honoured up to a minute.
class RetryPolicy
{
public:
    static const int maxRetries = 3;

    // The wait in milliseconds before retry number `retry` (1 for the first),
    // or -1 when this failure is not retried.
    static int delayMs(int retry, QNetworkReply::NetworkError error, int httpStatus, const QByteArray &retryAfter);

    // Whether a reply ended because no data came for its transfer time-out:
    // the updater cancels no reply itself without saying why first.
    static bool isTimeout(QNetworkReply::NetworkError error);

private:
    static bool isPassing(QNetworkReply::NetworkError error, int httpStatus);
    static int retryAfterMs(const QByteArray &value);
};

#endif // RETRYPOLICY_H
