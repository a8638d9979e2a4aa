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
// a move that would need a copy fails instead.
std::error_code renameOver(const std::filesystem::path &from, const std::filesystem::path &to);
std::error_code renameOver(const QString &from, const QString &to);

// What an entry is, never following a link. On Windows a symbolic link or a junction (a
// reparse point) reads as a link: the MinGW C++ library's symlink_status follows them.
std::filesystem::file_status entryStatus(const std::filesystem::path &path);

// The system's text for a failure, in the language of the player's system.
QString errorText(const std::error_code &code);

// True when the failure means another program (the game, say) has the file open and
// does not let it be moved or deleted: a Windows sharing violation.
bool isHeldOpen(const std::error_code &code);

} // namespace NativeFileSystem

#endif // NATIVEFILESYSTEM_H
