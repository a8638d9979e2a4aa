#ifndef PUBLISHSUPPORT_H
#define PUBLISHSUPPORT_H

#include "archiverstandin.h"
#include "publishtool.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

// A mod's files by path, with their content.
using Tree = QMap<QString, QByteArray>;

// What the tests of updater-publish share: releases of a test mod made once per test program, the
// author's key, archivers that hang or alter what they stream, and checks of what a site holds.
// A test class inherits it besides QObject, and makes it in its initTestCase().
class PublishFixture
{
public:
    // The archiver gets this long, so a hung one fails the test instead of blocking it.
    static constexpr int processTimeoutMs = 30000;
    // The mod the test packages are releases of.
    static inline const QString modName = QStringLiteral("Test mod");
    // Where the test releases send their players; no server answers there.
    static inline const QString nowhereUrl = QStringLiteral("http://127.0.0.1:1");

    // The packages, the key and the archivers below; false when one cannot be made.
    bool makeFixtures();

    static QString sha256Of(const QByteArray &bytes);
    static ToolRun keygen(const QString &keyFile);
#ifdef Q_OS_WIN
    // Who besides the current user may read file: empty when its access list allows no one else but
    // SYSTEM. Wine keeps no access lists: it makes one from the Unix mode, with SYSTEM always in it and
    // never protected from inheritance, so entries that the folder would pass on are looked for rather
    // than the flag.
    static QString accessBeyondOwner(const QString &file);
    // Lets Everyone read file as well, as the entries a shared folder passes on often do.
    static bool letEveryoneRead(const QString &file);
#endif
    // Checks that the descriptor offers version with exactly these package bytes, signed with
    // publicKey, or unsigned when there is none. Failures are reported through QTest.
    static void checkDescriptor(const QString &path, const QString &version, const QByteArray &package,
                                const QByteArray &publicKey);
    // The settings.ini of a release: what the publishing tool requires of a package.
    static QByteArray settingsIni(const QString &version, const QByteArray &key = QByteArray(),
                                  const QString &name = modName, const QString &url = nowhereUrl);
    // A zip of files with the release's settings.ini beside them.
    static QByteArray releaseZip(const QString &version, Tree files, const QByteArray &key = QByteArray());
    // Data that compresses about a thousandfold.
    static QByteArray zeros();
    // A release whose data.bin has one byte changed: 7za lists it whole, but its data fails the CRC-32.
    static QByteArray damagedReleaseZip();
    // Rows for a test that publishes without and with --key.
    static void addSigningRows();

    QString package(const QString &name) const
    {
        return packages.filePath(name);
    }
    // The files of the folder content in packages, as a release of version with its settings.ini,
    // made once; with a key, the settings.ini carries it.
    QString release(const QString &version, const QString &content = QStringLiteral("content"),
                    const QByteArray &key = QByteArray(), const QString &modName = QStringLiteral("Test mod"),
                    const QString &url = nowhereUrl);
    // A row's fixture: a file of these bytes, made as the row is declared, named after its content so
    // that rows sharing one share the file.
    QString fileOf(const QByteArray &bytes, const QString &extension = QStringLiteral("zip"));
    // The same, readable by its owner alone, as a key file must be.
    QString privateFileOf(const QByteArray &bytes);
    // A release of version with these files beside its settings.ini, as the package's path.
    QString releaseOf(const QString &version, const Tree &files);
    // A release of version whose settings.ini gives Mirrors=mirrors, as written; none when mirrors is null.
    QString mirroredRelease(const QString &version, const QByteArray &mirrors);

    QTemporaryDir packages;
    QByteArray zipBytes;
    QByteArray otherZipBytes;
    // A key made through the library, for tests about the site rather than keygen.
    QString signingKey;
    QByteArray publicKey;
    // Stand-ins for the archiver, given to the publisher by path.
    ArchiverStandIn hangingArchiver;
    ArchiverStandIn alteringArchiver;
};

#endif // PUBLISHSUPPORT_H
