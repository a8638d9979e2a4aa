#ifndef DESCRIPTORCHECK_H
#define DESCRIPTORCHECK_H

#include "replysaver.h"

#include <QObject>
#include <QUrl>

#include <map>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// Fetches the version descriptor into version.ini: streamed, bounded in size,
// given up when the server stops sending or has not sent it all within the
// time-out, and put in place only whole. Checks
// may overlap; each reply is judged on its own.
class DescriptorCheck : public QObject
{
    Q_OBJECT

public:
    explicit DescriptorCheck(QNetworkAccessManager *manager, QObject *parent = nullptr);
    ~DescriptorCheck() override;

    void setTimeout(int milliseconds) { timeoutMs = milliseconds; }
    // Fetches url into fileName, refusing more than maxSize bytes; the reply is the one
    // the manager's finished() hands over, for finish().
    QNetworkReply *start(const QUrl &url, const QString &fileName, qint64 maxSize);
    // The descriptor itself, into version.ini.
    QNetworkReply *start(const QUrl &url);
    // Judges a finished reply of the manager; on success version.ini holds its body.
    SaveResult finish(QNetworkReply *reply);

private:
    QNetworkAccessManager *manager;
    int timeoutMs = 30000;
    std::map<QNetworkReply *, std::unique_ptr<ReplySaver>> savers;
};

#endif // DESCRIPTORCHECK_H
