/*
 * Converts paths between Qt and std::filesystem and wraps renaming, entry types and error texts,
 * with a Windows branch and a portable one. Failures travel as std::error_code: on Windows
 * renameOver puts the GetLastError number into the system category, which errorText and isHeldOpen
 * check before they treat the number as a Windows code.
 */
#include "nativefilesystem.h"

#include <QFile>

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

std::error_code renameOver(const std::filesystem::path &from, const std::filesystem::path &to)
{
#ifdef Q_OS_WIN
    // Without MOVEFILE_COPY_ALLOWED: a copy would not be one step.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return {};
    // Read straight after the failed call, before another system call can replace the number.
    return {int(GetLastError()), std::system_category()};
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
    // INVALID_FILE_ATTRIBUTES has all bits set, so it must be ruled out before the reparse bit is
    // tested; a failed query goes on to symlink_status.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::filesystem::file_status(std::filesystem::file_type::symlink);
#endif
    std::error_code code;
    return std::filesystem::symlink_status(path, code);
}

QString errorText(const std::error_code &code)
{
#ifdef Q_OS_WIN
    if (code.category() == std::system_category()) {
        wchar_t *buffer = nullptr;
        // The system allocates the text, so LocalFree must release it. On failure length is 0 and
        // buffer stays null: the text is empty and the generic message below is used.
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            DWORD(code.value()), 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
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
    return code.category() == std::system_category()
           && (code.value() == ERROR_SHARING_VIOLATION || code.value() == ERROR_LOCK_VIOLATION);
#else
    Q_UNUSED(code)
    return false;
#endif
}

} // namespace NativeFileSystem
