#include "diskwrite.h"

#include <QStorageInfo>

namespace DiskWrite {

bool writeAll(QFileDevice &file, const QByteArray &data, const QString &folder, Failure *failure)
{
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 written = file.write(data.constData() + done, data.size() - done);
        if (written <= 0) {
            *failure = failureOf(file, folder, data.size() - done);
            return false;
        }
        done += written;
    }
    return true;
}

Failure failureOf(const QFileDevice &file, const QString &folder, qint64 pending)
{
    Failure failure;
    failure.reason = file.errorString();
    const QStorageInfo storage(folder);
    if (storage.isValid())
        failure.available = storage.bytesAvailable();
    // Unix says ENOSPC as a resource error; Windows only in its text, so the free space decides there.
    failure.diskFull = file.error() == QFileDevice::ResourceError
                       || (failure.available >= 0 && failure.available < pending);
    return failure;
}

} // namespace DiskWrite
