#include "inifile.h"

namespace Ini {

std::unique_ptr<QSettings> open(const QString &fileName)
{
    auto settings = std::make_unique<QSettings>(fileName, QSettings::IniFormat);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 reads and writes INI files as UTF-8 already, and has no codec setting.
    settings->setIniCodec("UTF-8");
#endif
    return settings;
}

} // namespace Ini
