#ifndef OFFEREDFILES_H
#define OFFEREDFILES_H

#include "descriptorcheck.h"
#include "filemanifest.h"
#include "updatesite.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QNetworkAccessManager;

// The list of files of the version on offer, fetched through that version's own descriptor: it says
// which files the release leaves to the player, which an install must keep on every path. Taken only
// when it describes the offered package (the same SHA-256) and, for a signed mod, every signed part is
// the author's for the key the player holds; otherwise the install knows nothing more than before.
class OfferedFiles : public QObject
{
    Q_OBJECT

public:
    // The descriptor and list are saved in modFolder while they are fetched.
    OfferedFiles(QNetworkAccessManager *manager, const QString &modFolder, QObject *parent = nullptr);

    void setTimeout(int milliseconds) { check.setTimeout(milliseconds); }
    void setQuoting(ServerAnswer::Quoting quoting) { check.setQuoting(quoting); }
    // Fetches the list for offer from the site at the first of baseUrls, going on to the next one where an
    // address fails to give it; what was taken for an earlier offer is forgotten.
    void start(const QStringList &baseUrls, const UpdateSite::Descriptor &offer, const QString &modName,
               const QByteArray &publicKey);
    bool isRunning() const { return pendingChecks > 0 || check.isFetchingList(); }
    // The list taken for version, or nothing: not fetched yet, the site has none, or it did not pass.
    const FileManifest *manifestFor(const QString &version) const;

signals:
    void finished();

private:
    void onDescriptorChecked(const SaveResult &saved, const UpdateSite::Descriptor &descriptor);
    void onListFetched(const SaveResult &saved);
    // Asks the next of baseUrls for what the last one failed to give; false when none is left.
    bool moveOn();
    void end();

    QString descriptorFile;
    QString listFile;
    DescriptorCheck check;
    int pendingChecks = 0; // descriptors asked for and not answered yet: a Search may start one before the last ended
    QStringList baseUrls;
    int addressIndex = 0; // the one of baseUrls asked now
    UpdateSite::Descriptor offer;
    QString modName;
    QByteArray publicKey;
    UpdateSite::Descriptor own; // the offered version's own descriptor, once it passed
    std::optional<FileManifest> taken;
};

#endif // OFFEREDFILES_H
