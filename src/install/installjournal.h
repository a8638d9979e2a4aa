#ifndef INSTALLJOURNAL_H
#define INSTALLJOURNAL_H

#include <QString>
#include <QStringList>
#include <QVector>

// What an install is about to do to the mod folder. Paths are relative to it,
// with "/" between folders.
struct InstallPlan
{
    struct File
    {
        QString path;
        bool replaces = false; // an older file is there and goes to the backup first
    };

    QStringList createdFolders; // folders the install adds, parents first
    QVector<File> files;        // in the order they move in
    QStringList removedFiles;   // files the new version drops: they go to the backup before anything moves in
};

// The plan on disk, written before the first file moves, so that a start after
// a crash or power cut knows what to finish or undo. The journal is the one
// file the updater forces to disk: recovery depends on it.
class InstallJournal
{
public:
    explicit InstallJournal(const QString &fileName);

    bool exists() const;
    // Writes the whole plan or nothing; on false, errorString() says why.
    bool write(const InstallPlan &plan);
    // False when the journal is missing or damaged.
    bool read(InstallPlan *plan);
    bool remove();

    QString errorString() const { return error; }

private:
    QString fileName;
    QString error;
};

#endif // INSTALLJOURNAL_H
