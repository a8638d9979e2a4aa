/*
 * Reads and resets the peak that Linux keeps for this process under /proc/self.
 */
#include "peakmemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>

qint64 peakMemoryKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // "VmHWM:  2048 kB" loses its label, is trimmed to "2048 kB" and gives 2048.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void restartPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}
