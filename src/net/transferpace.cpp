/*
 * Counts the bytes that arrive in each window of a repeating timer and emits tooSlow() at a
 * window's end when they are too few although something came lately.
 */
#include "transferpace.h"

TransferPace::TransferPace(int windowMs, qint64 minimumBytes, QObject *parent)
    : QObject(parent)
    , minimumBytes(minimumBytes)
{
    window.setInterval(windowMs);
    connect(&window, &QTimer::timeout, this, &TransferPace::judge);
}

void TransferPace::start()
{
    inWindow = 0;
    sinceArrival.start();
    window.start();
}

void TransferPace::stop()
{
    window.stop();
}

void TransferPace::arrived(qint64 bytes)
{
    inWindow += bytes;
    sinceArrival.restart();
}

void TransferPace::judge()
{
    const qint64 came = inWindow;
    inWindow = 0;
    // Silent for half a window: a stall, which the transfer time-out reports shortly.
    if (sinceArrival.elapsed() >= window.interval() / 2)
        return;
    if (minimumBytes < 0 || came < minimumBytes) {
        // Stopped before the signal, so it comes once per start() and a slot may call start()
        // again.
        window.stop();
        emit tooSlow();
    }
}
