/*
 * Parses JSON and hands over its root object once the format number is one the caller accepts; on
 * failure *root stays untouched.
 */
#include "jsonroot.h"

#include <QJsonDocument>

#include <algorithm>

namespace JsonRoot {

bool read(const QByteArray &json, std::initializer_list<int> formats, QJsonObject *root, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (!document.isObject()) {
        *error = document.isNull() ? parseError.errorString() : QStringLiteral("not a JSON object");
        return false;
    }
    // toInt() gives 0 for a missing or non-integer "format", so a caller listing 0 would accept
    // those too.
    const int format = document.object().value(QStringLiteral("format")).toInt();
    if (std::find(formats.begin(), formats.end(), format) == formats.end()) {
        *error = QStringLiteral("unknown format");
        return false;
    }
    *root = document.object();
    return true;
}

} // namespace JsonRoot
