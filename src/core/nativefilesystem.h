#ifndef NATIVEFILESYSTEM_H
#define NATIVEFILESYSTEM_H

#include <QString>

#include <filesystem>
#include <system_error>

// The few file operations Qt has no call for, done the way each system means them,
// with the system's own words when they fail. The C++ library's versions fall short on
// Windows: its rename may copy across drives and reports a file held open by another
// program as "Input/output error", and its error texts come in the ANSI code page.
namespace NativeFileSystem {

// A Qt path as std::filesystem takes it: wide on Windows, so that no name is squeezed
// through the ANSI code page; the local 8-bit encoding elsewhere.
std::filesystem::path path(const QString &path);
// ... and back, with '/' separators.
QString qtPath(const std::filesystem::path &path);

// Renames a file over another one (replacing it) in one step, on one volume only;
// a move that would need a copy fails instead. A read-only target is replaced too, as
// elsewhere: Windows refuses to rename over one until it is made writable.
std::error_code renameOver(const std::filesystem::path &from, const std::filesystem::path &to);
std::error_code renameOver(const QString &from, const QString &to);

// What an entry is, never following a link. On Windows a symbolic link or a junction reads
// as a link (the MinGW C++ library's symlink_status follows them), while a file or folder
// carrying another reparse point, such as a cloud provider's placeholder, reads as what it is.
std::filesystem::file_status entryStatus(const std::filesystem::path &path);

// True for the reparse tags that make an entry a link: symbolic links and mount points
// (junctions). Other tags mark ordinary files and folders that a driver serves, such as
// OneDrive's placeholders or deduplicated files.
bool isLinkReparseTag(unsigned long tag);

// Deletes a file or an empty folder. On Windows a read-only one is made writable first:
// the system refuses to delete it otherwise, and it would stay behind for good.
std::error_code removeEntry(const std::filesystem::path &path);

// The system's text for a failure, in the language of the player's system.
QString errorText(const std::error_code &code);

// True when the failure means another program (the game, say) has the file open and
// does not let it be moved or deleted: a Windows sharing violation.
bool isHeldOpen(const std::error_code &code);

} // namespace NativeFileSystem

#endif // NATIVEFILESYSTEM_H
