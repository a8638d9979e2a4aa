#ifndef UPDATEFILES_H
#define UPDATEFILES_H

#include <QString>

// The file names that the updater, its working folder and the update site
// share: the publishing tool must write what the updater fetches.
namespace UpdateFiles {

inline const QString settings = QStringLiteral("settings.ini");
inline const QString descriptor = QStringLiteral("version.ini");
inline const QString package = QStringLiteral("update.zip");

} // namespace UpdateFiles

#endif // UPDATEFILES_H
