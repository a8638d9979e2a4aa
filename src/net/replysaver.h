#ifndef REPLYSAVER_H
#define REPLYSAVER_H

#include "certificatefault.h"
#include "diskwrite.h"
#include "networkfailure.h"
#include "serveranswer.h"
#include "transferpace.h"

#include <QByteArray>
#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QTemporaryFile>

class QNetworkReply;

// How saving a reply's body ended.
struct SaveResult
{
    enum class Failure {
        None,
        Network,  // network says where; reason: ServerAnswer::failureReason()
        Stalled,  // no data came for the transfer time-out; reason: the library's text
        TooSlow,  // data still came when the deadline passed
        Headers,  // the headers are over ReplyHeaders' limits
        TooLarge, // the body is bigger than limit bytes
        Encoded,  // the body came compressed although the plain bytes were asked for; reason: the encoding's
                  // ServerAnswer::encodingName(), empty when it is not to be shown
        Write,    // reason: the file system's text
        DiskFull, // the disk ran out of room, available bytes free; reason: the file system's text
    };

    Failure failure = Failure::None;
    QString reason;
    qint64 limit = -1;
    NetworkFailure network = NetworkFailure::Other;
    CertificateFault certificate = CertificateFault::Unknown; // network Secure: why
    qint64 available = -1;

    bool ok() const { return failure == Failure::None; }
};

// Streams a reply's body into a temporary file in the work folder beside the
// target as it arrives, and renames it over the target only when the whole transfer
// succeeded, so a failed, cut or refused transfer never touches the previous
// copy and leaves no temporary file behind. A body over the size limit is
// refused as it arrives, and the network layer never holds more than that.
class ReplySaver : public QObject
{
    Q_OBJECT

public:
    // A maxSize of -1 means no limit.
    ReplySaver(QNetworkReply *reply, const QString &fileName, qint64 maxSize = -1, QObject *parent = nullptr);
    ~ReplySaver() override;

    // Gives up on a transfer still running this long after now, unless it has
    // stopped sending: the transfer time-out reports that.
    void setDeadline(int milliseconds);
    // How much of the server's own text a failure's reason may repeat; Bounded unless set.
    void setQuoting(ServerAnswer::Quoting quoting) { this->quoting = quoting; }
    // Call once the reply has finished.
    SaveResult finish();

    // Removes the work folder in folder with the temporary files that killed runs
    // left in it where the file system could not keep them unnamed.
    static void removeLeftovers(const QString &folder);

private:
    void checkHeaders();
    void saveAvailable();
    void putInPlace();
    // The temporary file is gone or in place: the work folder goes with the last save.
    void finishSave();
    void fail(SaveResult::Failure failure, const QString &reason = QString());
    void failWriting(const DiskWrite::Failure &failure);

    QNetworkReply *reply;
    QString target;
    QScopedPointer<QTemporaryFile> file; // gone once the body is in place or refused
    QScopedPointer<TransferPace> deadline;
    qint64 maxSize;
    ServerAnswer::Quoting quoting = ServerAnswer::Quoting::Bounded;
    qint64 saved = 0;
    bool saving = true;
    CertificateFault certificate = CertificateFault::Unknown;
    SaveResult result;
};

#endif // REPLYSAVER_H
