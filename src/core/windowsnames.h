#ifndef WINDOWSNAMES_H
#define WINDOWSNAMES_H

#include "archivelisting.h"

#include <QString>

#include <optional>

// Names a package may hold in a zip but not on Windows, where players unpack it
// with 7-Zip: there such an entry cannot be made, lands under another name, or
// overwrites another entry, and the mod is left incomplete. The updater and the
// publishing tool both refuse them.
namespace WindowsNames {

enum class Defect {
    None,
    CaseTwin,           // differs from another entry's path only in letter case
    DeviceName,         // a part is a device name such as CON, NUL.txt or COM1
    TrailingDotOrSpace, // a part ends in a dot or a space, which Windows strips
    ForbiddenCharacter, // a part holds < > : " | ? *
    TooLong,            // the whole path, where it is unpacked, exceeds what Windows takes
};

struct Finding
{
    Defect defect = Defect::None;
    QString path; // the entry, as listed
    // CaseTwin: the other entry, listed before it; DeviceName and TrailingDotOrSpace:
    // the part of the path at fault; ForbiddenCharacter: the character.
    QString detail;
    int length = 0;       // TooLong: the whole path's characters, the folder it is unpacked into included
    int folderLength = 0; // TooLong: the characters of that folder's part

    bool ok() const { return defect == Defect::None; }
};

// The characters Windows takes in a path: MAX_PATH, 260, less the terminating NUL.
inline constexpr int maxPathLength = 259;

// The characters in front of an entry's path when the updater unpacks it in modFolder: its
// staging folder there is the deepest place a mod's file passes through on its way in.
int stagingPrefixLength(const QString &modFolder);
// The same for the shortest mod folder there can be, a drive's root ("C:\update.staging\"):
// an entry longer than the rest of maxPathLength fits under no mod folder at all.
int shortestStagingPrefixLength();

// The first entry that cannot be unpacked whole on Windows. With prefixLength, the characters in
// front of every entry's path, a path too long for Windows is one too. Meant for a listing that
// ArchiveListing::firstProblem() passed: a ".." part has already been refused there.
Finding firstProblem(const ArchiveListing &listing, std::optional<int> prefixLength);

} // namespace WindowsNames

#endif // WINDOWSNAMES_H
