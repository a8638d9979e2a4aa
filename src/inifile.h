#ifndef INIFILE_H
#define INIFILE_H

#include <QSettings>
#include <QString>

#include <memory>

namespace Ini {

// Opens an INI file for reading. Values are decoded as UTF-8, so a mod name
// saved in Cyrillic by any modern editor shows as written. Keys under the
// group "General" live in the section "[%General]".
std::unique_ptr<QSettings> open(const QString &fileName);

} // namespace Ini

#endif // INIFILE_H
