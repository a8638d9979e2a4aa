#include "heldfolder.h"

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#ifdef Q_OS_WIN
namespace {

// Read access makes the sharing mode count: a handle that only reads attributes would not
// keep the folder from being renamed.
HANDLE openFolder(const std::filesystem::path &folder)
{
    return CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool identify(HANDLE handle, unsigned long *volume, unsigned long long *index)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information))
        return false;
    *volume = information.dwVolumeSerialNumber;
    *index = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
}

} // namespace

HeldFolder::HeldFolder(const std::filesystem::path &folder)
    : folder(folder)
    , handle(openFolder(folder))
{
    known = identify(handle, &volume, &index);
}

HeldFolder::~HeldFolder()
{
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
}

bool HeldFolder::isStillThere() const
{
    const HANDLE again = openFolder(folder);
    unsigned long nowVolume = 0;
    unsigned long long nowIndex = 0;
    const bool found = identify(again, &nowVolume, &nowIndex);
    if (again != INVALID_HANDLE_VALUE)
        CloseHandle(again);
    // A folder that could not be told apart at the start is taken as staying put, as before.
    return !known || (found && nowVolume == volume && nowIndex == index);
}
#else
HeldFolder::HeldFolder(const std::filesystem::path &folder)
    : folder(folder)
{
    struct stat status;
    known = ::stat(folder.c_str(), &status) == 0;
    if (known) {
        device = status.st_dev;
        inode = status.st_ino;
    }
}

HeldFolder::~HeldFolder() = default;

bool HeldFolder::isStillThere() const
{
    struct stat status;
    // A folder that could not be told apart at the start is taken as staying put, as before.
    return !known || (::stat(folder.c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode);
}
#endif
