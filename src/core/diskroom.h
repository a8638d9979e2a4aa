#ifndef DISKROOM_H
#define DISKROOM_H

#include <QtGlobal>

// Room an install keeps free on the mod's disk beyond the unpacked size: file system overhead
// and other programs' needs. A download of unknown size stops before eating into it.
namespace DiskRoom {

inline qint64 margin(qint64 unpackedSize)
{
    return 32 * 1024 * 1024 + unpackedSize / 20;
}

} // namespace DiskRoom

#endif // DISKROOM_H
