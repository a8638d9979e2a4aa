#ifndef FILESYSTEMPATH_H
#define FILESYSTEMPATH_H

#include <QFile>
#include <QString>

#include <filesystem>

// A Qt path as std::filesystem takes it: wide on Windows, so that no name is
// squeezed through the ANSI code page; the local 8-bit encoding elsewhere.
inline std::filesystem::path fileSystemPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

#endif // FILESYSTEMPATH_H
