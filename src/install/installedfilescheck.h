#ifndef INSTALLEDFILESCHECK_H
#define INSTALLEDFILESCHECK_H

#include "filemanifest.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

class QThread;

// Checks the installed mod against its version's list of files, off the window's
// thread: a file that is missing, or whose size or SHA-256 differs, is damaged; the
// player's own files are never judged. Reading a large mod takes a while, so each
// file's size, time and SHA-256 are kept in the mod folder (UpdateFiles::checkCache):
// a file whose size and time have not changed since is not read again.
class InstalledFilesCheck : public QObject
{
    Q_OBJECT

public:
    // A check that takes longer than this reports its progress.
    static constexpr int quietMs = 1000;

    explicit InstalledFilesCheck(const QString &modFolder, QObject *parent = nullptr);
    // Stops a check under way and waits for it.
    ~InstalledFilesCheck() override;

    void start(const FileManifest &manifest);
    bool isRunning() const { return running; }
    // The files of the last check that are missing or damaged, in the list's order.
    const QVector<FileManifest::File> &damagedFiles() const { return damaged; }

    // Files just put in place, with the size and SHA-256 read from them as they went in: the next check need
    // not read them while their size and time stay.
    static void remember(const QString &modFolder, const QVector<FileManifest::File> &files);

signals:
    // Bytes read of those to read; only once the check has taken quietMs, at most ten times a second.
    void progress(qint64 checked, qint64 total);
    // damagedFiles() holds the outcome.
    void finished();

private:
    void stop();

    QString modFolder;
    std::unique_ptr<QThread> worker;
    std::atomic<bool> stopping{false};
    bool running = false;
    QVector<FileManifest::File> damaged;
};

#endif // INSTALLEDFILESCHECK_H
