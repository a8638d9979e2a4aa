#ifndef PEAKMEMORY_H
#define PEAKMEMORY_H

#include <QtGlobal>

// The process's peak resident memory in KiB, as the kernel counts it; -1 where it cannot be read.
qint64 peakMemoryKib();

// Starts the peak over from the memory in use now, where the kernel allows it.
void restartPeakMemory();

#endif // PEAKMEMORY_H
