#ifndef JSONROOT_H
#define JSONROOT_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <initializer_list>

// The updater's JSON files (a patch's list of removals, a version's list of files) are one
// object whose "format" says how to read the rest.
namespace JsonRoot {

// False, with *error, unless json is an object whose "format" is one of formats.
bool read(const QByteArray &json, std::initializer_list<int> formats, QJsonObject *root, QString *error);

} // namespace JsonRoot

#endif // JSONROOT_H
