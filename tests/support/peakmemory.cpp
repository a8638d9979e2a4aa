/*
 * Reads the process's peak resident memory from the system's own counters and, on Linux, starts it
 * over.
 */
#include "peakmemory.h"

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <psapi.h>
#else
#include <QByteArray>
#include <QFile>
#include <QList>
#endif

qint64 peakMemoryKib()
{
#ifdef Q_OS_WIN
    PROCESS_MEMORY_COUNTERS counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return qint64(counters.PeakWorkingSetSize / 1024);
#else
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // From a line such as "VmHWM:   1234 kB", the label and padding are dropped and the first
        // field, 1234, is returned.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
#endif
}

void restartPeakMemory()
{
#ifndef Q_OS_WIN
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    // Where the file cannot be opened, the peak keeps its old value.
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
#endif
}
