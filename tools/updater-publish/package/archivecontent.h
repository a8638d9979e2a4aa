#ifndef ARCHIVECONTENT_H
#define ARCHIVECONTENT_H

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

class Archiver;
class ArchiveListing;

// What each file of a package holds, as a mod folder gets it: its SHA-256, read in one run of
// the archiver that streams every file's data in listing order. Each file's CRC-32 is checked
// against the listing on the way, so data that does not line up with its entry is caught
// rather than hashed under the wrong name.
class ArchiveContent
{
public:
    struct File
    {
        QString entry; // the name as the archive stores it, for asking the archiver for it
        qint64 size = 0;
        quint32 crc = 0;   // CRC-32 of the data, to recognise it in another archive's listing
        QByteArray sha256; // lower-case hex
        QByteArray head;   // the first bytes (up to headSize), to tell what kind of file it is
    };
    static constexpr int headSize = 64;

    // Reads the package whose listing is given. False, with errorString(), when the archiver
    // fails or its data does not match the listing.
    bool read(Archiver *archiver, const QString &archive, const ArchiveListing &listing);
    QString errorString() const { return error; }

    // By path in the mod folder; a path stored twice holds what the later entry brings, as unpacking leaves it.
    const QMap<QString, File> &files() const { return fileMap; }
    // Every folder the package makes, named by an entry or holding a file.
    const QSet<QString> &folders() const { return folderSet; }
    // Folder entries with nothing below them.
    const QStringList &emptyFolders() const { return emptyFolderPaths; }

private:
    void addFolders(const QString &path);

    QMap<QString, File> fileMap;
    QSet<QString> folderSet;
    QStringList emptyFolderPaths;
    QString error;
};

#endif // ARCHIVECONTENT_H
