#ifndef FREESPACEGUARD_H
#define FREESPACEGUARD_H

#include <QStorageInfo>
#include <QString>

// Keeps a download whose size nobody announced from filling the disk: it
// admits more bytes only while the room an install keeps free beyond its data
// (DiskRoom::margin) would still be free. The file system is asked
// again only when the bytes written since its last answer could have used up
// the room that answer left, or after a while, since other programs write too:
// a download of a gigabyte asks a few dozen times, not once per chunk.
class FreeSpaceGuard
{
public:
    // Asks the file system right away: make one for each transfer.
    explicit FreeSpaceGuard(const QString &folder);

    // Whether `more` bytes may follow the `written` ones already in the file.
    bool admits(qint64 written, qint64 more);
    // Free bytes at the last answer of the file system; -1 when it gave none.
    qint64 available() const { return availableAtCheck; }
    // The room kept free once `written` bytes are in the file.
    static qint64 reserveFor(qint64 written);

private:
    QStorageInfo storage;
    qint64 availableAtCheck; // -1: the file system gave no answer
    qint64 writtenAtCheck = 0;
};

#endif // FREESPACEGUARD_H
