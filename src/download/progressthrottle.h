#ifndef PROGRESSTHROTTLE_H
#define PROGRESSTHROTTLE_H

#include <QElapsedTimer>
#include <QtGlobal>

// Thins out progress reports: redrawing the log for every chunk would cost
// more than the transfer itself. A report that is not drawn is kept, so the
// final count is never lost.
class ProgressThrottle
{
public:
    explicit ProgressThrottle(qint64 intervalMs = 100);

    // Whether this report should be drawn now; the last and the first always are.
    bool admit(qint64 received, qint64 total);
    // The newest report that was held back, if any; it is then forgotten.
    bool takePending(qint64 *received, qint64 *total);

private:
    qint64 intervalMs;
    QElapsedTimer clock;
    qint64 pendingReceived = -1;
    qint64 pendingTotal = -1;
};

#endif // PROGRESSTHROTTLE_H
