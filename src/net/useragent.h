#ifndef USERAGENT_H
#define USERAGENT_H

#include <QByteArray>

// What every request of the updater, or of the publishing tool, names itself with, so that an author can
// tell its traffic from browsers' in the host's logs and statistics: "PROGRAM/VERSION (SYSTEM)", VERSION
// being the project's (the top CMakeLists.txt's project(), as the Windows version information gives it).
namespace UserAgent {

// program: "updater-publish" for the tool.
QByteArray value(const char *program = "mod-updater");

} // namespace UserAgent

#endif // USERAGENT_H
