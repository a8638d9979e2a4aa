#ifndef RELEASENOTESHISTORY_H
#define RELEASENOTESHISTORY_H

#include "sitefolder.h"
#include "updatesite.h"

#include <QVector>

// The notes of the releases already on a site, as its descriptors carry them. A release's note lives on
// only in the descriptors of the versions before it, so each publication gathers them there before it
// rewrites those descriptors, and hands them on to the players who skip those releases.
namespace ReleaseNotesHistory {

// The notes of the site's releases before beforeVersion, newest first, each version once: at most the
// UpdateSite::maxReleasesNoted - 1 newest, all a descriptor written for beforeVersion may carry.
QVector<UpdateSite::EncodedNote> before(const SiteFolder &site, const QString &beforeVersion);
// Of notes (newest first), those of the releases after fromVersion: what its players skip.
QVector<UpdateSite::EncodedNote> after(const QVector<UpdateSite::EncodedNote> &notes, const QString &fromVersion);

} // namespace ReleaseNotesHistory

#endif // RELEASENOTESHISTORY_H
