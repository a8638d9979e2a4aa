#ifndef PACKINGFOLDER_H
#define PACKINGFOLDER_H

#include <QLockFile>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// The folder in the system's temporary folder where a mod folder is packed before it is published:
// outside the mod folder, which would otherwise pack its own package, and off the site until the
// publication writes there. Removed with what it holds when destroyed. It holds a lock for as long
// as it lives, so that the next run can tell what a killed one left, a package of several GB
// perhaps, and removes it; a folder of a run under way is left alone.
class PackingFolder
{
public:
    PackingFolder();
    PackingFolder(const PackingFolder &) = delete;
    PackingFolder &operator=(const PackingFolder &) = delete;
    ~PackingFolder();

    // False, with errorString(), when no such folder can be made.
    bool make();
    QString path() const { return folder ? folder->path() : QString(); }
    QString errorString() const { return error; }

    // The names such folders have, and the lock inside each.
    static QString nameTemplate();
    static QString lockName();

private:
    static void removeLeftovers();

    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<QLockFile> lock;
    QString error;
};

#endif // PACKINGFOLDER_H
