#include "stageddeltas.h"

#include "filedelta.h"
#include "sha256.h"
#include "updatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

StagedDeltas::Result failure(StagedDeltas::Failure kind, const QString &path, const QString &detail = QString())
{
    return {kind, path, detail};
}

// The SHA-256 of a file as it is read, a buffer at a time; empty when it cannot be read.
QByteArray sha256OfFile(const QString &fileName, QString *error)
{
    QFile file(fileName);
    Sha256 hash;
    if (!file.open(QIODevice::ReadOnly) || !hash.addFile(&file)) {
        *error = file.errorString();
        return QByteArray();
    }
    return hash.hexResult();
}

} // namespace

StagedDeltas::Result StagedDeltas::apply(const QString &modFolder, const QVector<PatchManifest::Delta> &deltas)
{
    const QDir mod(modFolder);
    const QDir staging(mod.filePath(UpdateFiles::staging));
    for (const PatchManifest::Delta &delta : deltas) {
        const QString base = mod.filePath(delta.path);
        if (!QFileInfo(base).isFile())
            return failure(Failure::BaseDiffers, delta.path);
        const QString output = staging.filePath(delta.path);
        if (!QDir().mkpath(QFileInfo(output).path()))
            return failure(Failure::Broken, delta.path, QStringLiteral("cannot create its folder"));
        // The base is not hashed first: the result's check below catches any base that makes a
        // wrong file, and a base edited only where the delta does not look still makes the right one.
        FileDelta fileDelta;
        const bool applied = fileDelta.apply(base, staging.filePath(delta.name), output, delta.size);
        if (applied && fileDelta.resultSha256() == delta.sha256)
            continue;
        QFile::remove(output);
        // Which of the two it was decides what the player is told; worth a read only when it failed.
        QString error;
        const QByteArray baseSha256 = sha256OfFile(base, &error);
        if (baseSha256.isEmpty())
            return failure(Failure::Broken, delta.path, error);
        if (baseSha256 != delta.baseSha256)
            return failure(Failure::BaseDiffers, delta.path);
        return failure(Failure::Broken, delta.path,
                       applied ? QStringLiteral("the result's SHA-256 differs") : fileDelta.errorString());
    }
    QDir deltaFolder(staging.filePath(UpdateFiles::patchDeltas));
    if (!deltaFolder.removeRecursively())
        return failure(Failure::Broken, UpdateFiles::patchDeltas, QStringLiteral("cannot be removed"));
    return Result();
}
