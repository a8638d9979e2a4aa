/*
 * Blocks until a child process announces itself on standard output, gathering what arrives in
 * pieces.
 */
#include "readyline.h"

#include <QDeadlineTimer>
#include <QProcess>

bool waitForReadyLine(QProcess &process, int timeoutMs, QByteArray *before)
{
    const QByteArray ready = "ready\n";
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray output;
    // The line must be "ready" alone: in "already\n" the byte before the match is "l", so waiting
    // goes on.
    while (!(output.endsWith(ready)
             && (output.size() == ready.size() || output.at(output.size() - ready.size() - 1) == '\n'))) {
        if (!process.waitForReadyRead(int(deadline.remainingTime())))
            return false;
        output += process.readAllStandardOutput();
        // Done over the whole buffer, as a CR LF pair may be split between two reads.
        output.replace("\r\n", "\n");
    }
    if (before)
        *before = output.chopped(ready.size());
    return true;
}
