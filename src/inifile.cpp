#include "inifile.h"

namespace Ini {

std::unique_ptr<QSettings> open(const QString &fileName)
{
    auto settings = std::make_unique<QSettings>(fileName, QSettings::IniFormat);
    settings->setIniCodec("UTF-8");
    return settings;
}

} // namespace Ini
