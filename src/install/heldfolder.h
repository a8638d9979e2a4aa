#ifndef HELDFOLDER_H
#define HELDFOLDER_H

#include <QString>

#include <filesystem>

// The mod folder a switch works in, held for the switch's length. Every move names its
// entry by a path through the folder, so once the folder is renamed or moved each one
// fails, and a rollback would find nothing at the old paths: the switch asks whether the
// path still names the folder it began with before it says what became of the mod.
// On Windows a handle kept open without delete sharing stops the folder from being
// renamed at all; elsewhere the folder's device and inode tell it apart.
class HeldFolder
{
public:
    explicit HeldFolder(const std::filesystem::path &folder);
    ~HeldFolder();
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    // False once the path names another folder, or nothing.
    bool isStillThere() const;

private:
    std::filesystem::path folder;
#ifdef Q_OS_WIN
    void *handle;
    unsigned long volume = 0;
    unsigned long long index = 0;
#else
    unsigned long long device = 0;
    unsigned long long inode = 0;
#endif
    bool known = false;
};

#endif // HELDFOLDER_H
