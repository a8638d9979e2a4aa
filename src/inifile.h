#ifndef INIFILE_H
#define INIFILE_H

#include <QSettings>
#include <QString>

namespace Ini {

// Opens an INI file for reading. Values are decoded as UTF-8, so a mod name
// saved in Cyrillic by any modern editor shows as written. Keys under the
// group "General" live in the section "[%General]".
QSettings *open(const QString &fileName);

// A version as a signed 32-bit whole number; anything that is not one
// (empty, "1.2", out of range) counts as 0.
int versionNumber(const QString &text);

} // namespace Ini

#endif // INIFILE_H
