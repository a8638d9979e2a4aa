#ifndef FILEHOLDER_H
#define FILEHOLDER_H

#include <QProcess>
#include <QString>

// Another process holding a file open, as the game does with its data while it runs
// (fileholdermain.cpp); it lets go when killed, at the latest when this object goes.
class FileHolder
{
public:
    ~FileHolder();

    // Starts holding the file, for holdMs or until released; false if the file could not be
    // opened in time.
    [[nodiscard]] bool hold(const QString &path, int holdMs = -1);
    [[nodiscard]] bool release();

private:
    QProcess process;
};

#endif // FILEHOLDER_H
