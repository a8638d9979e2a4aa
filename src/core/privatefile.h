#ifndef PRIVATEFILE_H
#define PRIVATEFILE_H

#include <QString>
#include <QStringList>

#include <cstdio>

// A file for its owner's eyes only, such as the author's private key: whoever reads it can
// sign releases the players accept. On Unix that is mode 0600; on Windows an access list
// holding the current user alone, inheriting nothing from the folder, whose entries often
// let every user of the machine read.
namespace PrivateFile {

// Creates fileName, which must not exist yet, for writing; null with the system's reason otherwise.
FILE *create(const QString &fileName, QString *error);

#ifdef Q_OS_WIN
// The accounts, by name, whom fileName's access list lets read it besides its owner, the current
// user, SYSTEM and the Administrators; empty too when the list cannot be read.
QStringList otherReaders(const QString &fileName);
#endif

} // namespace PrivateFile

#endif // PRIVATEFILE_H
