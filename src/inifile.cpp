#include "inifile.h"

namespace Ini {

QSettings *open(const QString &fileName)
{
    auto *settings = new QSettings(fileName, QSettings::IniFormat);
    settings->setIniCodec("UTF-8");
    return settings;
}

} // namespace Ini
