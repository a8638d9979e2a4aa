#ifndef SITECHECK_H
#define SITECHECK_H

#include "archiver.h"
#include "modsettings.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;

// Checks an update site as players meet it, a folder or an http(s) address (what was uploaded):
// every descriptor names a package, and a patch if any, that exist with the size, SHA-256 and
// signature it states; every package is a release of the mod with the version it is offered as;
// the newest version has its own descriptor; no publication was cut short. Signatures are checked
// with the key and mod name each version's players hold: those of its own package on the site.
class SiteCheck
{
public:
    explicit SiteCheck(const QString &site);
    ~SiteCheck();

    void setArchiver(const QString &program, int timeoutMs);

    // False when something is wrong, or the site cannot be read; findings() lists each.
    bool run();
    QStringList findings() const { return lines; }
    QString errorString() const { return error; }

private:
    struct Package
    {
        bool present = false;
        QString file; // local copy or the site's own file
        qint64 size = 0;
        QByteArray sha256;
        ModSettings settings;
        QString problem; // why it is not a release, when it is not
    };

    QStringList versions();
    bool fetch(const QString &path, QString *localFile, bool *missing);
    const Package &packageOf(const QString &version);
    bool fileFacts(const QString &path, Package *facts);
    void checkDescriptor(const QString &version, int *newest);
    void problem(const QString &text);

    QString site;
    QUrl base; // set for an http(s) site
    Archiver archiver;
    std::unique_ptr<QNetworkAccessManager> network;
    QTemporaryDir downloads;
    QMap<QString, Package> packages;
    QStringList lines;
    int problems = 0;
    QString error;
};

#endif // SITECHECK_H
