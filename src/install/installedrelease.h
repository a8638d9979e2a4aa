#ifndef INSTALLEDRELEASE_H
#define INSTALLEDRELEASE_H

#include <QDateTime>
#include <QString>

// The release the updater last installed in the mod folder: its version, and when the
// publication whose descriptor offered it ran. An answer published before that is an old
// copy of the site, or a replay, however validly it is signed.
class InstalledRelease
{
public:
    // What the folder's record says; empty when there is none, it cannot be read, or it names
    // another version than the one installed (a mod copied over by hand).
    static InstalledRelease read(const QString &modFolder, const QString &installedVersion);
    // Replaces the record whole. Not forced to disk: a record lost to a power cut only means
    // one check without the comparison.
    bool write(const QString &modFolder) const;

    QString version;
    QDateTime published; // invalid when the offering descriptor gave no time
};

#endif // INSTALLEDRELEASE_H
