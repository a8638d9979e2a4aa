/*
 * Spaces out reports by a clock that admit() and takePending() share, keeping the newest one held
 * back.
 */
#include "progressthrottle.h"

ProgressThrottle::ProgressThrottle(qint64 intervalMs)
    : intervalMs(intervalMs)
{
}

bool ProgressThrottle::admit(qint64 received, qint64 total)
{
    if (received != total && clock.isValid() && clock.elapsed() < intervalMs) {
        pendingReceived = received;
        pendingTotal = total;
        return false;
    }
    clock.start();
    // Forgotten, or takePending() would later hand out an older count.
    pendingReceived = -1;
    return true;
}

bool ProgressThrottle::takePending(qint64 *received, qint64 *total)
{
    if (pendingReceived < 0)
        return false;
    *received = pendingReceived;
    *total = pendingTotal;
    pendingReceived = -1;
    clock.start();
    return true;
}
