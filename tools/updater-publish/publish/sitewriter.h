#ifndef SITEWRITER_H
#define SITEWRITER_H

#include "sitefolder.h"
#include "updatesite.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <utility>

class QFile;
class SigningPolicy;

// Puts a checked publication on a site folder. Every file is written in full under a temporary
// name first and then renamed into place, packages and patches before the descriptors naming
// them, so players never meet a descriptor naming bytes that are not there. A note naming the
// version goes in first and leaves last: a run cut short makes the next publication of another
// version refuse until this one is run again and finishes.
class SiteWriter
{
public:
    // A patch built in a work folder on the site's file system, renamed into place.
    struct Patch
    {
        QString file;
        QByteArray sha256;
        qint64 size = 0;
        bool inPlace = false; // already on the site with these bytes: file is the site's own
    };
    // An older version whose descriptor offers the new one.
    struct Offer
    {
        QString version;
        QString modName; // what its players' settings.ini calls the mod: their signatures bind it
        bool patched = false;
        Patch patch;
    };
    struct Release
    {
        QString version;
        QString package;
        QString modName;
        QByteArray notes;            // as descriptors carry them; empty without
        QByteArray filesManifest;    // the list of the package's files, as it goes on the site
        bool packageInPlace = false; // the site holds these very bytes already
        // The notes of the releases before it, newest first, as ReleaseNotesHistory::before() gathers them:
        // each older version's descriptor carries those after that version.
        QVector<UpdateSite::EncodedNote> earlierNotes;
    };

    SiteWriter(const SiteFolder &site, SigningPolicy *signing);

    // Each returns false with errorString() saying why.
    // What a killed run left: its work folder and files written under temporary names.
    bool removeLeftovers();
    // Makes the folders filePath lies in, remembering them for removeCreatedFolders().
    bool makeFolders(const QString &filePath);
    // The empty ones among them: a refused first release leaves no empty site behind.
    void removeCreatedFolders();
    bool write(const Release &release, const QVector<Offer> &offers);
    // Removes what was written under temporary names and not renamed into place.
    void discardStaged();

    QStringList writtenFiles() const { return written; }
    QStringList removedFiles() const { return removed; }
    QString errorString() const { return error; }

private:
    bool stagePackage(const Release &release, UpdateSite::Descriptor *descriptor);
    bool placePatch(const QString &newVersion, const Offer &offer);
    // Signed with keyFile for players of the mod named modName; offer gives the patch, if any.
    bool stageDescriptor(const QString &version, const QString &modName, UpdateSite::Descriptor descriptor,
                         const Offer *offer, const QString &keyFile);
    // A file beside target under a leftover's name, to be renamed into place by placeStaged().
    bool openStaged(const QString &target, QFile *file);
    bool stageText(const QString &target, const QByteArray &content);
    // Nothing is staged when target holds content already: an upload then has nothing to send again.
    bool stageChangedText(const QString &target, const QByteArray &content);
    bool renameStaged(int index);
    bool placeStaged(int index); // renamed, and counted as written
    bool writeVersionIndex();
    bool removeUnnamedPatches();
    bool placed(const QString &file);
    // A failure once the site is being written: says how to finish.
    bool interrupted();
    bool fail(const QString &message);

    SiteFolder site;
    SigningPolicy *signing;
    QStringList createdFolders;
    QVector<std::pair<QString, QString>> staged; // temporary file, target: written in full, not yet in place
    QStringList written;
    QStringList removed;
    bool stopped = false; // by a PublicationStop
    QString error;
};

#endif // SITEWRITER_H
