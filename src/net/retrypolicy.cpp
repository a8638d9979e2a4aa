/*
 * Decides whether a failed transfer is tried again and after how many milliseconds, -1 meaning not
 * at all. nextDelayMs() asks busyDelayMs() first and falls back on delayMs(), which refuses
 * failures that isPassing() does not accept; both read the server's wish through retryAfterMs().
 * The caller's Budget carries the counts from one try to the next, so a transfer must keep using
 * the same one.
 */
#include "retrypolicy.h"

#include <QDateTime>
#include <QLocale>
#include <QRandomGenerator>

#include <algorithm>

namespace {

const int firstWaitMs = 1000;
const int longestRetryAfterMs = 60 * 1000;

} // namespace

int RetryPolicy::delayMs(int retry, QNetworkReply::NetworkError error, int httpStatus, const QByteArray &retryAfter)
{
    if (retry < 1 || retry > maxRetries || !isPassing(error, httpStatus))
        return -1;
    const int asked = retryAfterMs(retryAfter);
    if (asked >= 0)
        return std::min(asked, longestRetryAfterMs);
    // About 1, 2, 4 s, each somewhere between three quarters and one and a quarter of that.
    const int base = firstWaitMs << (retry - 1);
    // bounded() excludes its upper end, hence the + 1: for retry 3 base is 4000 and the wait 3000
    // to 5000.
    return base * 3 / 4 + int(QRandomGenerator::global()->bounded(base / 2 + 1));
}

int RetryPolicy::busyDelayMs(Budget &budget, int httpStatus, const QByteArray &retryAfter)
{
    if (httpStatus != 503 && httpStatus != 429)
        return -1;
    // "Now" is no pacing of a crowd: such an answer is an ordinary retry.
    const int asked = retryAfterMs(retryAfter);
    if (asked <= 0)
        return -1;
    const int wait = std::max(asked, firstWaitMs);
    const int total = wait + int(QRandomGenerator::global()->bounded(wait / 4 + 1));
    // A wait of 60000 with the largest spread totals 75000, so four of them fill the 300000
    // exactly and are still granted.
    if (budget.busyWaitedMs + total > longestBusyWaitMs) {
        // Spent: later answers are ordinary retries, whatever their draw would be.
        budget.busyWaitedMs = longestBusyWaitMs;
        return -1;
    }
    budget.busyWaitedMs += total;
    return total;
}

int RetryPolicy::nextDelayMs(Budget &budget, QNetworkReply::NetworkError error, int httpStatus,
                             const QByteArray &retryAfter)
{
    const int busy = busyDelayMs(budget, httpStatus, retryAfter);
    if (busy >= 0)
        return busy;
    // A try is counted only when granted; with 3 spent this asks for retry 4, which delayMs()
    // refuses.
    const int wait = delayMs(budget.retries + 1, error, httpStatus, retryAfter);
    if (wait >= 0)
        ++budget.retries;
    return wait;
}

bool RetryPolicy::isPassing(QNetworkReply::NetworkError error, int httpStatus)
{
    switch (httpStatus) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
        return true;
    default:
        break;
    }
    // Below 400, or 0 without an HTTP answer, the status settles nothing: a 200 cut part-way is
    // judged by its network error.
    if (httpStatus >= 400)
        return false;
    if (isTimeout(error))
        return true;
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}

bool RetryPolicy::isTimeout(QNetworkReply::NetworkError error)
{
    // The transfer time-out ends a reply as canceled; TimeoutError is the library's other name for it.
    return error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError;
}

int RetryPolicy::retryAfterMs(const QByteArray &value)
{
    // Either whole seconds or an HTTP date.
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return -1;
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    if (ok)
        return seconds < 0 ? -1 : int(std::min<qint64>(seconds * 1000, longestRetryAfterMs));
    QDateTime when = QLocale::c().toDateTime(QString::fromLatin1(text),
                                             QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!when.isValid())
        return -1;
    // The text was parsed as local time; this keeps the clock reading and declares it UTC, without
    // which the wait would be off by the local zone's offset.
    when.setTimeSpec(Qt::UTC);
    const qint64 wait = QDateTime::currentDateTimeUtc().msecsTo(when);
    // A date already past gives 0, which busyDelayMs() leaves to the ordinary retries.
    return int(std::clamp<qint64>(wait, 0, longestRetryAfterMs));
}
