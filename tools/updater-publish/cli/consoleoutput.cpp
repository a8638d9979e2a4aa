/*
 * Picks the C stream and, on Windows, looks up its console handle once in the constructor; each
 * write then goes to the console as UTF-16 or, where there is no handle, to the stream as flushed
 * UTF-8.
 */
#include "consoleoutput.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

ConsoleOutput::ConsoleOutput(Stream stream)
    : file(stream == Stream::Output ? stdout : stderr)
{
#ifdef Q_OS_WIN
    const HANDLE handle = GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    // Only a console has a console mode: a file or a pipe fails the call.
    if (handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode))
        console = handle;
#endif
}

ConsoleOutput &ConsoleOutput::operator<<(const QString &text)
{
#ifdef Q_OS_WIN
    if (console) {
        const auto *left = reinterpret_cast<const wchar_t *>(text.utf16());
        DWORD leftLength = DWORD(text.size());
        DWORD written = 0;
        // One call may take only part of the text. Stopping when nothing was written keeps the
        // loop from running forever.
        while (leftLength > 0 && WriteConsoleW(console, left, leftLength, &written, nullptr) && written > 0) {
            left += written;
            leftLength -= written;
        }
        return *this;
    }
#endif
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file);
    std::fflush(file);
    return *this;
}
