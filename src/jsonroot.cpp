/*
 * Parses JSON whose root must be an object carrying the expected "format" number; *root is written
 * only on success.
 */
#include "jsonroot.h"

#include <QJsonDocument>

namespace JsonRoot {

bool read(const QByteArray &json, int format, QJsonObject *root, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (!document.isObject()) {
        *error = document.isNull() ? parseError.errorString() : QStringLiteral("not a JSON object");
        return false;
    }
    // A missing or non-numeric format reads as 0, so it fails for every non-zero format.
    if (document.object().value(QStringLiteral("format")).toInt() != format) {
        *error = QStringLiteral("unknown format");
        return false;
    }
    *root = document.object();
    return true;
}

} // namespace JsonRoot
