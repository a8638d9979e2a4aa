#include "packingfolder.h"

#include <QDir>
#include <QFileInfo>

PackingFolder::PackingFolder() = default;

PackingFolder::~PackingFolder()
{
    // Released before its folder goes: Windows deletes no file held open.
    lock.reset();
}

QString PackingFolder::nameTemplate()
{
    return QStringLiteral("updater-publish-XXXXXX");
}

QString PackingFolder::lockName()
{
    return QStringLiteral("packing.lock");
}

bool PackingFolder::make()
{
    removeLeftovers();
    folder = std::make_unique<QTemporaryDir>(QDir::temp().filePath(nameTemplate()));
    if (!folder->isValid()) {
        error = QStringLiteral("Cannot make a folder to pack in, in \"%1\": %2")
                    .arg(QDir::toNativeSeparators(QDir::tempPath()), folder->errorString());
        return false;
    }
    lock = std::make_unique<QLockFile>(QDir(folder->path()).filePath(lockName()));
    // Held however long packing takes: only a holder that is gone makes it stale.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        error = QStringLiteral("Cannot lock \"%1\".").arg(QDir::toNativeSeparators(folder->path()));
        return false;
    }
    return true;
}

void PackingFolder::removeLeftovers()
{
    const QString prefix = nameTemplate().left(nameTemplate().indexOf(QLatin1Char('X')));
    const QDir temp = QDir::temp();
    for (const QString &name : temp.entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        QDir leftover(temp.filePath(name));
        // A folder without its lock yet may be one being made this instant.
        const QString lockFile = leftover.filePath(lockName());
        if (!QFileInfo::exists(lockFile))
            continue;
        QLockFile held(lockFile);
        held.setStaleLockTime(0);
        if (!held.tryLock(0))
            continue;
        held.unlock();
        leftover.removeRecursively();
    }
}
