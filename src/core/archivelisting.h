#ifndef ARCHIVELISTING_H
#define ARCHIVELISTING_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVector>

// One entry of an archive, as the 7-Zip console archiver lists it.
struct ArchiveEntry
{
    QString path;
    qint64 size = 0;
    QByteArray crc; // CRC-32 as the archiver prints it (hex); empty for folders
    bool folder = false;
    bool link = false;    // a symbolic or hard link
    bool special = false; // a device, pipe or socket
    bool encrypted = false;
    bool utf8Name = false; // zip: the name carries the UTF-8 flag
};

// What `7za l -slt` says about an archive: its entries and what makes it unsafe
// to unpack into a mod folder. Both the updater and the publishing tool judge
// packages by it, so a package the tool publishes is one the updater accepts.
class ArchiveListing
{
public:
    // The archiver's arguments that produce the listing parse() reads.
    static QStringList arguments(const QString &archivePath);
    // Reads the archiver's standard output; entries are empty when it holds none.
    static ArchiveListing parse(const QByteArray &output);
    // A listing of entries found elsewhere, such as a folder about to be packed, for the same checks.
    static ArchiveListing fromEntries(const QString &type, const QVector<ArchiveEntry> &entries);

    QString type() const { return archiveType; }
    const QVector<ArchiveEntry> &entries() const { return items; }
    // The bytes the entries take once unpacked.
    qint64 unpackedSize() const;

    // The path an entry unpacks to in the mod folder: "/" between folders (a
    // backslash is one on Windows), without the empty and "." parts the archiver drops.
    static QString unpackedPath(const QString &entryPath);
    // The entry's path as messages name it: with "/" whichever separator the archiver printed
    // (Windows' 7za prints "\\"), so that a package is named alike on every system.
    static QString shownPath(const QString &entryPath);
    // The entry's path as a message can show it: as shownPath(), with a backslash within a name as
    // one and control characters escaped ("\\n", "\\x01").
    static QString printablePath(const QString &entryPath);
    // Whether a name holds a backslash or a control character (0x00-0x1F, 0x7F): where "/" alone
    // separates folders, such a file would be made with that character in its name.
    static bool holdsUnsafeCharacter(QStringView name);
    // The file entry that unpacks to this path, or null when there is none.
    const ArchiveEntry *fileAt(const QString &path) const;

    enum class Problem {
        None,
        Encrypted,    // needs a password
        Link,         // a symbolic or hard link
        Special,      // neither a file nor a folder
        OutsidePath,  // absolute, or climbs out with ".."
        ReservedName, // a top-level name the updater keeps for its own files
        UnsafeName,   // a backslash within a name, or a control character (see holdsUnsafeCharacter())
    };
    struct Finding
    {
        Problem problem = Problem::None;
        QString path;
    };
    // The first entry that must not be unpacked into a mod folder. Reserved
    // names are compared without regard to case, as Windows does. The path found
    // is shownPath(), or printablePath() for an UnsafeName. unsafeNames off leaves those to a package
    // that is only read, never unpacked, such as an earlier release a patch is built from.
    Finding firstProblem(const QStringList &reservedNames, bool unsafeNames = true) const;

    // The first zip entry whose non-ASCII name lacks the UTF-8 flag: such names
    // unpack differently on machines with another code page. Empty when none.
    QString firstLegacyEncodedName() const;

private:
    friend class ArchiveListingReader;

    QString archiveType;
    QVector<ArchiveEntry> items;
};

// Reads the archiver's listing a piece at a time as it arrives, so that a
// listing of a hundred thousand files is never held as text nor read in one go.
class ArchiveListingReader
{
public:
    void add(const QByteArray &output);
    // The listing of everything added; the reader starts over.
    ArchiveListing take();

private:
    void readLine(const QByteArray &line);
    void flush();

    QByteArray partialLine;
    ArchiveListing listing;
    ArchiveEntry entry;
    bool inEntries = false;
    bool haveEntry = false;
};

#endif // ARCHIVELISTING_H
