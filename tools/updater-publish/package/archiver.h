#ifndef ARCHIVER_H
#define ARCHIVER_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// The 7-Zip console archiver as the publishing tool runs it: never waiting for input, and
// stopped when it takes longer than its time limit, so a hung archiver never blocks a publication.
class Archiver
{
public:
    struct Run
    {
        bool clean = false; // exited normally with code 0
        int exitCode = -1;
        QByteArray output; // standard output, unless a sink took it
        QString said;      // the start of its standard error, on one line

        // How it ended, to close a message: " (exit code 2): what it said".
        QString ending() const;
    };
    // Takes standard output as it arrives; returning false stops the archiver.
    using Sink = std::function<bool(const char *data, qint64 size)>;

    Archiver(const QString &program, int limitMs);

    QString program() const { return executable; }

    // Runs a command that reads an archive ("l", "t", "x"); an encrypted one fails at once.
    // workBytes, the bytes it unpacks, earn it time beyond the limit. Returns false, with
    // errorString(), only when the archiver could not run or ran out of time.
    bool read(QStringList arguments, qint64 workBytes, Run *run, const Sink &sink = Sink());
    // Runs "a" in workingFolder, which the names it packs are relative to.
    bool write(const QStringList &arguments, const QString &workingFolder, qint64 workBytes, Run *run);

    // The message for an archive that the archiver found errors in.
    QString damaged(const QString &archive, const Run &run) const;

    QString errorString() const { return error; }

private:
    bool execute(const QStringList &arguments, const QString &workingFolder, qint64 workBytes, const Sink &sink,
                 Run *run);

    QString executable;
    int timeoutMs;
    QString error;
};

#endif // ARCHIVER_H
