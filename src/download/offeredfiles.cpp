/*
 * Fetches the file list of an offered version in two steps: its descriptor first, then the list
 * whose hash and size that descriptor gives. Both steps advance the same index through the base
 * URLs, so the list is asked first from the address whose descriptor passed. A step that sends no
 * further request goes through end().
 */
#include "offeredfiles.h"

#include "releasesignature.h"
#include "updatefiles.h"

#include <QDir>
#include <QFile>

OfferedFiles::OfferedFiles(QNetworkAccessManager *manager, const QString &modFolder, QObject *parent)
    : QObject(parent)
    , descriptorFile(QDir(modFolder).filePath(UpdateFiles::offeredDescriptor))
    , listFile(QDir(modFolder).filePath(UpdateFiles::offeredFilesManifest))
    , check(manager, descriptorFile)
{
    connect(&check, &DescriptorCheck::checked, this, &OfferedFiles::onDescriptorChecked);
    connect(&check, &DescriptorCheck::listFetched, this, &OfferedFiles::onListFetched);
}

void OfferedFiles::start(const QStringList &baseUrls, const UpdateSite::Descriptor &offer, const QString &modName,
                         const QByteArray &publicKey)
{
    this->baseUrls = baseUrls;
    addressIndex = 0;
    this->offer = offer;
    this->modName = modName;
    this->publicKey = publicKey;
    taken.reset();
    ++pendingChecks;
    // value() gives an empty string when baseUrls is empty, where indexing would be out of range.
    check.start(UpdateSite::descriptorUrl(baseUrls.value(addressIndex), offer.newVersion));
}

const FileManifest *OfferedFiles::manifestFor(const QString &version) const
{
    // Points into taken itself, so a later start() makes the pointer invalid.
    return taken && taken->version == version ? &*taken : nullptr;
}

void OfferedFiles::onDescriptorChecked(const SaveResult &saved, const UpdateSite::Descriptor &descriptor)
{
    --pendingChecks;
    QFile::remove(descriptorFile);
    // A newer Search may have offered another version since this answer was asked for.
    const bool ofThisOffer = descriptor.newVersion == offer.newVersion && descriptor.sha256 == offer.sha256;
    // Without a public key no signature is required; with one, a malformed key, a missing
    // signature or a single unverified part fails.
    const bool signedWell = publicKey.isEmpty()
                            || (ReleaseSignature::isPublicKey(publicKey) && !descriptor.signature.isEmpty()
                                && descriptor.unverifiedSignatures(publicKey, modName, offer.newVersion).isEmpty());
    if (!saved.ok() || !ofThisOffer || !signedWell || !descriptor.offersFiles()) {
        // Another copy of the site may hold what this one failed to give or forged; an answer to an earlier
        // offer steers nothing.
        const bool failedThisOffer = !saved.ok() || (ofThisOffer && !signedWell);
        // moveOn() comes last because it already sends the next request. A valid descriptor that
        // offers no files ends here.
        if (!(failedThisOffer && pendingChecks == 0 && moveOn()))
            end();
        return;
    }
    own = descriptor;
    check.fetchList(UpdateSite::filesManifestUrl(baseUrls.value(addressIndex), offer.newVersion), listFile,
                    own.filesSize);
}

void OfferedFiles::onListFetched(const SaveResult &saved)
{
    FileManifest manifest;
    // An intact list is still dropped if it names another version or package.
    if (saved.ok() && manifest.readFile(listFile, own.filesSha256, own.filesSize)
        && manifest.version == offer.newVersion && manifest.packageSha256 == own.sha256)
        taken = manifest;
    QFile::remove(listFile);
    // The descriptor passed: the next copy is asked only for the list it describes.
    if (!taken && addressIndex + 1 < baseUrls.size()) {
        // With three addresses and the descriptor from index 1, a bad list leads to index 2;
        // failing there ends the search.
        ++addressIndex;
        check.fetchList(UpdateSite::filesManifestUrl(baseUrls.value(addressIndex), offer.newVersion), listFile,
                        own.filesSize);
        return;
    }
    end();
}

bool OfferedFiles::moveOn()
{
    if (addressIndex + 1 >= baseUrls.size())
        return false;
    ++addressIndex;
    ++pendingChecks;
    check.start(UpdateSite::descriptorUrl(baseUrls.value(addressIndex), offer.newVersion));
    return true;
}

void OfferedFiles::end()
{
    // After two quick start() calls, a failed first answer leaves pendingChecks at 1, so
    // finished() waits.
    if (!isRunning())
        emit finished();
}
