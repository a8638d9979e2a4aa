#ifndef DISKWRITE_H
#define DISKWRITE_H

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Writing a transfer's bytes to disk so that a failure says why.
namespace DiskWrite {

struct Failure
{
    QString reason;        // the system's text
    bool diskFull = false; // the disk ran out of room
    qint64 available = -1; // its free bytes then; -1 when the system does not say
};

// Writes all of data into file. A write the disk cuts short is carried on, so
// that the call that fails leaves the system's reason in the file rather than
// "Unknown error". On failure *failure says what happened.
bool writeAll(QFileDevice &file, const QByteArray &data, const QString &folder, Failure *failure);

// What a failed write (or flush) of `pending` more bytes to file, in folder, came to.
Failure failureOf(const QFileDevice &file, const QString &folder, qint64 pending);

} // namespace DiskWrite

#endif // DISKWRITE_H
