#ifndef JSONROOT_H
#define JSONROOT_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <initializer_list>

// The updater's JSON files (a patch's list of removals, a version's list of files) are one
// object whose "format" says how to read the rest.
namespace JsonRoot {

// What a parse may be asked to build, besides the bytes each file is held to: QJsonDocument takes
// some 40 bytes a value, so 64 MiB of tiny array elements took over a gigabyte. A list of
// 200,000 files, twice what any mod ships, holds about 1,800,000 values.
constexpr qint64 maximumValues = 2000000;
// The root object, its arrays and their entries' objects: no format nests deeper.
constexpr int maximumDepth = 3;

// False, with *error naming the bound, when json holds more values or nests deeper than the above.
// A scan of the bytes, before anything is built.
bool withinBounds(const QByteArray &json, QString *error);
// False, with *error, unless json is within those bounds and an object whose "format" is one of formats.
bool read(const QByteArray &json, std::initializer_list<int> formats, QJsonObject *root, QString *error);

} // namespace JsonRoot

#endif // JSONROOT_H
