#ifndef PEAKMEMORY_H
#define PEAKMEMORY_H

#include <QtGlobal>

// The process's peak resident memory in KiB, as the system counts it (Linux: VmHWM; Windows:
// the peak working set); -1 where it cannot be read.
qint64 peakMemoryKib();

// Starts the peak over from the memory in use now, where the system allows it: Linux does,
// Windows keeps a process's peak working set for its life, so there this does nothing.
void restartPeakMemory();

#endif // PEAKMEMORY_H
