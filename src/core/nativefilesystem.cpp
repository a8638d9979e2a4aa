/*
 * Moves names between Qt and std::filesystem, and renames, classifies and deletes directory
 * entries, reporting failures as std::error_code values instead of exceptions. On Windows the
 * rename and the delete share one pattern: try, clear the read-only attribute if that may be the
 * obstacle, try once more, and put the attribute back if the second try fails too. The codes that
 * come out can be handed to errorText for display and to isHeldOpen to recognise a file in use.
 */
#include "nativefilesystem.h"

#include <QFile>

#include <optional>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace NativeFileSystem {

std::filesystem::path path(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString qtPath(const std::filesystem::path &path)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.generic_wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.generic_string()));
#endif
}

#ifdef Q_OS_WIN
namespace {

std::error_code lastError()
{
    // GetLastError holds only the latest failure of the thread, so this has to run before any
    // other system call that could overwrite it.
    return {int(GetLastError()), std::system_category()};
}

// Clears the read-only attribute; its attributes before, or nothing when it had none to clear.
std::optional<DWORD> makeWritable(const std::filesystem::path &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Only the read-only bit is taken out; others, such as hidden, stay as they are. Nothing is
    // returned when the bit was not set, which tells the callers that a second try would be
    // pointless.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)
        || !SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)))
        return std::nullopt;
    return attributes;
}

} // namespace
#endif

std::error_code renameOver(const std::filesystem::path &from, const std::filesystem::path &to)
{
#ifdef Q_OS_WIN
    // Without MOVEFILE_COPY_ALLOWED: a copy would not be one step.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return {};
    const std::error_code failure = lastError();
    // A read-only target shows up as "access denied"; any other failure would not be cured by
    // changing attributes.
    if (failure.value() != ERROR_ACCESS_DENIED)
        return failure;
    const std::optional<DWORD> attributes = makeWritable(to);
    if (!attributes)
        return failure;
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return {};
    // Taken before the attributes are restored, because that call may replace the thread's last
    // error.
    const std::error_code again = lastError();
    SetFileAttributesW(to.c_str(), *attributes);
    return again;
#else
    std::error_code code;
    std::filesystem::rename(from, to, code);
    return code;
#endif
}

std::error_code renameOver(const QString &from, const QString &to)
{
    return renameOver(path(from), path(to));
}

std::filesystem::file_status entryStatus(const std::filesystem::path &path)
{
#ifdef Q_OS_WIN
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // The tag says what kind of reparse point it is; the listing of its folder holds it.
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW(path.c_str(), &found);
        // When the entry cannot be looked up its tag is unknown, and it counts as a link, so a
        // caller that does not descend into links leaves it alone.
        const bool link = search == INVALID_HANDLE_VALUE || isLinkReparseTag(found.dwReserved0);
        if (search != INVALID_HANDLE_VALUE)
            FindClose(search);
        if (link)
            return std::filesystem::file_status(std::filesystem::file_type::symlink);
        // Read from the attributes: following the reparse point could fetch a placeholder's data.
        return std::filesystem::file_status((attributes & FILE_ATTRIBUTE_DIRECTORY)
                                                ? std::filesystem::file_type::directory
                                                : std::filesystem::file_type::regular);
    }
#endif
    // Ordinary entries end up here, and so do those whose attributes could not be read. The code
    // is not passed on: a missing entry comes back as file_type::not_found, other failures as
    // file_type::none.
    std::error_code code;
    return std::filesystem::symlink_status(path, code);
}

bool isLinkReparseTag(unsigned long tag)
{
    // IO_REPARSE_TAG_SYMLINK and IO_REPARSE_TAG_MOUNT_POINT, spelt out: the values are fixed
    // by the file system, and the test of this decision runs where no Windows header is.
    constexpr unsigned long symbolicLink = 0xA000000CUL;
    constexpr unsigned long mountPoint = 0xA0000003UL;
    return tag == symbolicLink || tag == mountPoint;
}

std::error_code removeEntry(const std::filesystem::path &path)
{
    std::error_code code;
    // remove returns false with a clear code when there was nothing to delete, and that counts as
    // success: the entry is gone either way.
    if (std::filesystem::remove(path, code) || !code)
        return {};
#ifdef Q_OS_WIN
    const std::optional<DWORD> attributes = makeWritable(path);
    if (attributes) {
        std::error_code again;
        if (std::filesystem::remove(path, again) || !again)
            return {};
        SetFileAttributesW(path.c_str(), *attributes);
    }
#endif
    // The first failure is reported, even when a second try was made.
    return code;
}

QString errorText(const std::error_code &code)
{
#ifdef Q_OS_WIN
    if (code.category() == std::system_category()) {
        wchar_t *buffer = nullptr;
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
        // in buffer, hence the cast and the LocalFree. Inserts are ignored because there are no
        // arguments to fill them with.
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            DWORD(code.value()), 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
        // System messages end in a line break and usually a full stop: "Access is denied." plus
        // the break becomes "Access is denied", ready to be put inside a longer sentence.
        const QString text = QString::fromWCharArray(buffer, int(length)).trimmed();
        LocalFree(buffer);
        if (!text.isEmpty())
            return text.endsWith(QLatin1Char('.')) ? text.chopped(1) : text;
    }
#endif
    return QString::fromLocal8Bit(code.message().c_str());
}

bool isHeldOpen(const std::error_code &code)
{
#ifdef Q_OS_WIN
    // The numbers mean this only in the system category; the same value in another category is a
    // different error.
    return code.category() == std::system_category()
           && (code.value() == ERROR_SHARING_VIOLATION || code.value() == ERROR_LOCK_VIOLATION);
#else
    Q_UNUSED(code)
    return false;
#endif
}

} // namespace NativeFileSystem
