/*
 * Gathers the notes of releases already on a site and picks out those a given group of players has
 * skipped. before() pools each descriptor's own note with the earlier ones it carries, in a map
 * that sorts by version number; after() then filters such a list by the version the players start
 * from.
 */
#include "releasenoteshistory.h"

#include <functional>
#include <map>

namespace ReleaseNotesHistory {

QVector<UpdateSite::EncodedNote> before(const SiteFolder &site, const QString &beforeVersion)
{
    const int newest = UpdateSite::versionNumber(beforeVersion);
    // By version, newest first; a version's note is the same in every descriptor one publication wrote.
    std::map<int, QByteArray, std::greater<int>> found;
    const auto take = [&](const QString &version, const QByteArray &notes) {
        int number = 0;
        // The strict comparison leaves out beforeVersion itself, so publishing it again does not
        // bring back its old note. emplace() keeps the first note found for a number.
        if (!notes.isEmpty() && UpdateSite::isPublishableVersion(version, &number) && number < newest)
            found.emplace(number, notes);
    };
    for (const QString &version : UpdateSite::describedVersions(site.root())) {
        const UpdateSite::Descriptor descriptor = UpdateSite::Descriptor::read(site.descriptorFile(version));
        take(descriptor.newVersion, descriptor.notes);
        for (const QByteArray &entry : descriptor.earlierNotes.split(' ')) {
            // "12:abc" has its colon at 2 and gives version 12 with note abc; an empty
            // earlierNotes splits into one empty entry, skipped here.
            const int colon = entry.indexOf(':');
            if (colon > 0)
                take(QString::fromLatin1(entry.left(colon)), entry.mid(colon + 1));
        }
    }
    QVector<UpdateSite::EncodedNote> notes;
    for (auto note = found.cbegin(); note != found.cend() && notes.size() < UpdateSite::maxReleasesNoted - 1; ++note)
        notes.append({QString::number(note->first), note->second});
    return notes;
}

QVector<UpdateSite::EncodedNote> after(const QVector<UpdateSite::EncodedNote> &notes, const QString &fromVersion)
{
    const int from = UpdateSite::versionNumber(fromVersion);
    QVector<UpdateSite::EncodedNote> skipped;
    for (const UpdateSite::EncodedNote &note : notes) {
        if (UpdateSite::versionNumber(note.version) > from)
            skipped.append(note);
    }
    return skipped;
}

} // namespace ReleaseNotesHistory
