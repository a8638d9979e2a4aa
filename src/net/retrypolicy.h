#ifndef RETRYPOLICY_H
#define RETRYPOLICY_H

#include <QByteArray>
#include <QNetworkReply>

// When a failed transfer is worth another try, and how long to wait first:
// only for passing trouble (a dropped or refused connection, a stall, a busy
// server), a few times, with waits that grow and are spread at random so
// that many players hit by one outage do not all come back at once. A
// server's Retry-After is honoured up to a minute.
//
// A server that sheds load on release day (a 503 or 429 with Retry-After) is
// saying when to come back, not that the connection is broken: such waits are
// taken from a budget of their own, bounded in total time, so a crowd does not
// use up the few tries meant for broken connections.
class RetryPolicy
{
public:
    static const int maxRetries = 3;
    // All of a transfer's waits on a busy server together; beyond it, its answers count as ordinary retries.
    static const int longestBusyWaitMs = 5 * 60 * 1000;

    // What one transfer has spent of its tries.
    struct Budget
    {
        int retries = 0;      // ordinary retries, up to maxRetries
        int busyWaitedMs = 0; // waited on a busy server's Retry-After, up to longestBusyWaitMs
    };

    // The wait in milliseconds before retry number `retry` (1 for the first),
    // or -1 when this failure is not retried.
    static int delayMs(int retry, QNetworkReply::NetworkError error, int httpStatus, const QByteArray &retryAfter);

    // The wait before asking a busy server (a 503 or 429 whose Retry-After asks for a wait) again: what it
    // asked for, up to a minute and at least a second, plus a spread of up to a quarter of that, so that a
    // crowd told the same comes back over a while. Taken from budget; -1 for any other answer, and when
    // the wait would pass longestBusyWaitMs, which spends what is left of the budget.
    static int busyDelayMs(Budget &budget, int httpStatus, const QByteArray &retryAfter);

    // The wait before the next try of a transfer, taken from budget: a busy server's first, else an
    // ordinary retry's (delayMs()); -1 when it is not tried again.
    static int nextDelayMs(Budget &budget, QNetworkReply::NetworkError error, int httpStatus,
                           const QByteArray &retryAfter);

    // A wait as a line tells it, to the nearest second: a busy server's spread adds up to a quarter to
    // the seconds it asked for.
    static int secondsOf(int waitMs) { return (waitMs + 500) / 1000; }

    // Whether a reply ended because no data came for its transfer time-out:
    // the updater cancels no reply itself without saying why first.
    static bool isTimeout(QNetworkReply::NetworkError error);

private:
    static bool isPassing(QNetworkReply::NetworkError error, int httpStatus);
    static int retryAfterMs(const QByteArray &value);
};

#endif // RETRYPOLICY_H
