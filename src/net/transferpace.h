#ifndef TRANSFERPACE_H
#define TRANSFERPACE_H

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Notices a transfer that keeps sending, but too slowly to wait for: fewer than
// minimumBytes arrive in a window of windowMs from the request on. A transfer
// that has stopped sending is not judged: the request's transfer time-out ends it
// within windowMs of its last byte and says it stalled, which is the truer line.
class TransferPace : public QObject
{
    Q_OBJECT

public:
    // With minimumBytes -1 no amount is enough: whatever still arrives when the
    // first window ends is too slow, which makes the window a deadline.
    TransferPace(int windowMs, qint64 minimumBytes, QObject *parent = nullptr);

    void start();
    void stop();
    // Bytes came (0 for a reply's headers): the transfer is alive.
    void arrived(qint64 bytes);

signals:
    void tooSlow();

private:
    void judge();

    QTimer window;
    QElapsedTimer sinceArrival;
    qint64 minimumBytes;
    qint64 inWindow = 0;
};

#endif // TRANSFERPACE_H
