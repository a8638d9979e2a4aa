#ifndef SMALLDISK_H
#define SMALLDISK_H

#include <QString>

// A tmpfs of a given size mounted over a folder for as long as it lives, so that
// a test runs out of disk quickly. Mounting needs root, and Linux: a test skips,
// saying whyNotMounted(), when isMounted() is false. Anything the folder held is
// hidden while it is mounted.
class SmallDisk
{
public:
    SmallDisk(const QString &folder, int mebibytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return mounted; }
    // Why a disk may not be mounted here, for a test's skip message.
    static QString whyNotMounted();
    // Mounts it again read-only, keeping what was written; false when that fails.
    [[nodiscard]] bool makeReadOnly();

private:
    QString folder;
    bool mounted = false;
};

#endif // SMALLDISK_H
