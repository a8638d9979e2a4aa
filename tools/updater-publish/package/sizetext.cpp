/*
 * Turns a byte count into short text by picking a unit and rounding to it; a negative count reads
 * as 0 B.
 */
#include "sizetext.h"

#include <QtGlobal>

#include <algorithm>

namespace SizeText {

QString of(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(std::max<qint64>(bytes, 0)) + QStringLiteral(" B");
    const qint64 kilobytes = bytes / 1024 + (bytes % 1024 >= 512 ? 1 : 0);
    if (kilobytes < 1024)
        return QString::number(kilobytes) + QStringLiteral(" KB");

    static const char *const units[] = {"MB", "GB", "TB"};
    const int unitCount = int(sizeof units / sizeof *units);
    double value = double(bytes) / (1024.0 * 1024.0);
    qint64 tenths = 0;
    int unit = 0;
    for (;; ++unit) {
        tenths = qRound64(value * 10.0);
        // Tested after rounding: 1023.96 MB gives 10240 tenths, so it goes on and ends as 1.0 GB.
        if (tenths < 10240 || unit == unitCount - 1)
            break;
        value /= 1024.0;
    }
    return QStringLiteral("%1.%2 %3").arg(tenths / 10).arg(tenths % 10).arg(QLatin1String(units[unit]));
}

} // namespace SizeText
