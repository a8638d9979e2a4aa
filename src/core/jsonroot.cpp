#include "jsonroot.h"

#include <QJsonDocument>

#include <algorithm>

namespace JsonRoot {

bool withinBounds(const QByteArray &json, QString *error)
{
    // Every value but the first follows a comma or opens an array or object; a bracket inside a
    // string is text.
    qint64 values = 1;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : json) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            ++values;
            if (++depth > maximumDepth) {
                *error = QStringLiteral("nested deeper than the %1 levels of its format").arg(maximumDepth);
                return false;
            }
            break;
        case ']':
        case '}':
            --depth;
            break;
        case ',':
            ++values;
            break;
        default:
            break;
        }
        if (values > maximumValues) {
            *error = QStringLiteral("more than %1 JSON values, the most a list may hold").arg(maximumValues);
            return false;
        }
    }
    return true;
}

bool read(const QByteArray &json, std::initializer_list<int> formats, QJsonObject *root, QString *error)
{
    if (!withinBounds(json, error))
        return false;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (!document.isObject()) {
        *error = document.isNull() ? parseError.errorString() : QStringLiteral("not a JSON object");
        return false;
    }
    const int format = document.object().value(QStringLiteral("format")).toInt();
    if (std::find(formats.begin(), formats.end(), format) == formats.end()) {
        *error = QStringLiteral("unknown format");
        return false;
    }
    *root = document.object();
    return true;
}

} // namespace JsonRoot
