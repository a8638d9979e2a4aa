// Holds a file open as a running game holds its data: until it is killed, or for the
// milliseconds a second argument gives (as a virus scanner does with a file just written),
// other programs may read and write the file but not move or delete it (on Windows, where
// that sharing is the norm). Prints "ready" once the file is open.

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString path = app.arguments().value(1);
#ifdef Q_OS_WIN
    // No FILE_SHARE_DELETE: what keeps a file from being renamed.
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
#else
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
#endif
    std::puts("ready");
    std::fflush(stdout);
    bool timed = false;
    const int holdMs = app.arguments().value(2).toInt(&timed);
    if (timed)
        QTimer::singleShot(holdMs, &app, &QCoreApplication::quit);
    return app.exec();
}
