#ifndef INIFILE_H
#define INIFILE_H

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <memory>

namespace Ini {

// Opens an INI file for reading. Values are decoded as UTF-8, so a mod name
// saved in Cyrillic by any modern editor shows as written. Keys under the
// group "General" live in the section "[%General]".
std::unique_ptr<QSettings> open(const QString &fileName);

// How a file's bytes spell its text. Windows' Notepad saves "ANSI" (Windows-1251
// on a Russian system) and "Unicode" (UTF-16 with a byte order mark) as readily as UTF-8.
enum class Encoding { Utf8, Utf16LittleEndian, Utf16BigEndian, Windows1251 };

// content as UTF-8 without a byte order mark, as open() reads it; encoding says what it was.
// A UTF-16 byte order mark makes it UTF-16, and content that is not UTF-8 is taken as Windows-1251.
QByteArray toUtf8(const QByteArray &content, Encoding *encoding);
// Whether bytes are well-formed UTF-8.
bool isUtf8(const QByteArray &bytes);
// The encoding's usual name, as editors offer it: "UTF-16 LE", "Windows-1251".
QString encodingName(Encoding encoding);

} // namespace Ini

#endif // INIFILE_H
