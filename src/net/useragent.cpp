#include "useragent.h"

#include <QSysInfo>

namespace UserAgent {

QByteArray value(const char *program)
{
#if defined(Q_OS_WIN)
    const QByteArray system = "Windows";
#elif defined(Q_OS_MACOS)
    const QByteArray system = "macOS";
#elif defined(Q_OS_LINUX)
    const QByteArray system = "Linux";
#else
    // The kernel's name ("freebsd"): a product name would add the distribution, which says nothing here.
    const QByteArray system = QSysInfo::kernelType().toUtf8();
#endif
    return QByteArray(program) + QByteArrayLiteral("/" UPDATER_VERSION " (") + system + ')';
}

} // namespace UserAgent
