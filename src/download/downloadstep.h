#ifndef DOWNLOADSTEP_H
#define DOWNLOADSTEP_H

#include "certificatefault.h"
#include "networkfailure.h"

#include <QObject>
#include <QString>

// What starting a download, or a finished reply of one, led to: the package's, a patch's or a repair's range.
struct DownloadStep
{
    // The names show in test failures and debug output.
    Q_GADGET

public:
    enum class Kind {
        Started,   // start(): the transfer is under way, and decided() follows
        Completed, // the file (update.zip, a range) holds all its bytes, verified where they can be
        Retrying,  // another try follows after waitSeconds
        Failed,    // the download is over; what was in place (update.zip) is as it was
    };
    Q_ENUM(Kind)
    enum class Failure {
        None,
        Network,     // network says where; reason: ServerAnswer::failureReason()
        NotFound,    // the server has no such file (HTTP 404); reason: ServerAnswer::failureReason()
        Stalled,     // no data came for the time-out
        TooSlow,     // less than HttpTransfer::minimumBytesPerSecond came over the time-out
        Headers,     // the reply's headers are over ReplyHeaders' limits
        Incomplete,  // the body ended early: received of expected bytes
        Checksum,    // the whole file does not match the descriptor's SHA256, or a range is another's
        Damaged,     // a resumed package without a checksum failed the archiver's test
        Size,        // the whole file (received bytes) is not the descriptor's size (expected)
        Encoded,     // the body came compressed although the plain bytes were asked for; reason: the encoding's
                     // ServerAnswer::encodingName(), empty when it is not to be shown
        Write,       // reason: the file system's text
        DiskFull,    // the disk ran out of room, available bytes free; reason: the file system's text
        DiskReserve, // a package of unknown size stopped before it left less than reserve bytes free (available)
    };
    Q_ENUM(Failure)

    Kind kind = Kind::Failed;
    Failure failure = Failure::None;
    QString reason;
    NetworkFailure network = NetworkFailure::Other;
    CertificateFault certificate = CertificateFault::Unknown; // network Secure: why
    int waitSeconds = 0;
    qint64 received = 0;
    qint64 expected = -1;
    qint64 available = -1;
    qint64 reserve = -1;

    // A Failed step for failure, with the system's or library's reason.
    static DownloadStep failed(Failure failure, const QString &reason = QString())
    {
        DownloadStep step;
        step.failure = failure;
        step.reason = reason;
        return step;
    }
    static DownloadStep of(Kind kind)
    {
        DownloadStep step;
        step.kind = kind;
        return step;
    }
};

#endif // DOWNLOADSTEP_H
