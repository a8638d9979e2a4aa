#ifndef REPLYSAVER_H
#define REPLYSAVER_H

#include <QByteArray>
#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QTemporaryFile>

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
    // A maxSize of -1 means no limit.
    ReplySaver(QNetworkReply *reply, const QString &fileName, qint64 maxSize = -1);

    static ReplySaver *of(QNetworkReply *reply);

    // Call once the reply has finished. Returns an empty string when the file
    // now holds the body, otherwise the line that tells the user what failed.
    QString finish();
    // Whether the reply ended because no data came for its transfer time-out.
    bool timedOut() const { return stalled; }

    // Removes the temporary files that killed runs left beside fileName
    // where the file system could not keep them unnamed.
    static void removeStrays(const QString &fileName);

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
    qint64 maxSize;
    qint64 saved = 0;
    QString failure;
    bool stalled = false;
};

#endif // REPLYSAVER_H
