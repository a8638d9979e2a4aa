#ifndef REPLYSAVER_H
#define REPLYSAVER_H

#include <QByteArray>
#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QTemporaryFile>

#include "sha256.h"

class QNetworkReply;

// Streams a reply's body into a temporary file beside the target as it
// arrives, and renames it over the target only when the whole transfer
// succeeded, so a failed, cut or refused transfer never touches the previous
// copy and leaves no temporary file behind. It lives as a child of the reply
// and goes away with it.
class ReplySaver : public QObject
{
    Q_OBJECT

public:
    // A maxSize of -1 means no limit; a non-empty expectedSha256 (hex) must
    // match the body's SHA-256 for the file to be put in place.
    ReplySaver(QNetworkReply *reply, const QString &fileName, qint64 maxSize = -1,
               const QByteArray &expectedSha256 = QByteArray());

    static ReplySaver *of(QNetworkReply *reply);

    // Call once the reply has finished. Returns an empty string when the file
    // now holds the body, otherwise the line that tells the user what failed.
    QString finish();

private:
    void checkAnnouncedSize();
    void saveAvailable();
    void putInPlace();
    QString writeErrorText(const QString &reason) const;
    QString tooLargeText() const;
    void fail(const QString &reason);

    QNetworkReply *reply;
    QString target;
    QScopedPointer<QTemporaryFile> file; // gone once the body is in place or refused
    Sha256 hash;
    QByteArray expectedSha256;
    qint64 maxSize;
    qint64 saved = 0;
    QString failure;
};

#endif // REPLYSAVER_H
