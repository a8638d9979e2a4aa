#include "freespaceguard.h"

#include "diskroom.h"

namespace {

// However much room is left, the file system is asked again after this many bytes.
const qint64 recheckBytes = 64 * 1024 * 1024;

} // namespace

FreeSpaceGuard::FreeSpaceGuard(const QString &folder)
    : storage(folder)
    , availableAtCheck(storage.isValid() ? storage.bytesAvailable() : -1)
{
}

qint64 FreeSpaceGuard::reserveFor(qint64 written)
{
    return DiskRoom::margin(written);
}

bool FreeSpaceGuard::admits(qint64 written, qint64 more)
{
    if (availableAtCheck < 0)
        return true; // nothing to judge by; a full disk still ends in a write error
    const qint64 total = written + more;
    const qint64 sinceCheck = total - writtenAtCheck;
    if (availableAtCheck - sinceCheck < reserveFor(total) || sinceCheck > recheckBytes) {
        storage.refresh();
        availableAtCheck = storage.bytesAvailable();
        writtenAtCheck = written;
    }
    return availableAtCheck - (total - writtenAtCheck) >= reserveFor(total);
}
