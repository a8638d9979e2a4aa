// Prints what Qt reports for an https GET: the backend, each QSslError and the reply's error.
//   tlsprobe get URL [--ca FILE]          a GET, trusting FILE's CA in this process only when given
//   tlsprobe get URL --trust FILE         (Windows) the same with FILE in the user's root store meanwhile
//   tlsprobe serve PORT CERT KEY [SECONDS] a TLS server on 127.0.0.1:PORT answering "ok" to anything
//   tlsprobe trust FILE | untrust FILE   (Windows) add or remove a CA in the current user's root store
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <cstdio>
#ifdef Q_OS_WIN
#include <windows.h>
#include <wincrypt.h>
#endif

// Flushed line by line, so that a program reading the output through a pipe sees "listening on
// ..." while serve() is still running, not once it ends.
static void print(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Gives a null certificate when the file cannot be opened or holds no PEM certificate: serve()
// notices through isNull(), trust() through the empty toDer().
static QSslCertificate readCertificate(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QSslCertificate();
    return QSslCertificate(file.readAll(), QSsl::Pem);
}

// Runs its own event loop until the reply finishes or the time limit passes, so the
// QCoreApplication must exist already. A finished reply gives 0 without an error and 1 with one.
static int get(const QString &url, const QString &caFile)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    print(QStringLiteral("backend: %1 (available: %2)")
              .arg(QSslSocket::activeBackend(), QSslSocket::availableBackends().join(QLatin1Char(' '))));
#endif
    print(QStringLiteral("library: %1").arg(QSslSocket::sslLibraryVersionString()));
    if (!caFile.isEmpty()) {
        // Set before the request is made, since a request without a configuration of its own takes
        // the default one. The CA joins those already in the default list; it does not replace
        // them.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(readCertificate(caFile));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    QNetworkAccessManager manager;
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url)));
    // Only reports: without a call to ignoreSslErrors(), Qt drops the connection after this, and
    // finished follows with the handshake error. The sslError lines therefore come before the
    // "reply error" line.
    QObject::connect(reply, &QNetworkReply::sslErrors, [](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            print(QStringLiteral("sslError %1: %2 [certificate CN %3]")
                      .arg(int(error.error()))
                      .arg(error.errorString(),
                           error.certificate().subjectInfo(QSslCertificate::CommonName).join(QLatin1Char(','))));
    });
    int status = 2;
    // Captures locals by reference, which holds because it runs inside the exec() below, while
    // they are still alive.
    QObject::connect(reply, &QNetworkReply::finished, [&] {
        print(QStringLiteral("reply error %1: %2").arg(int(reply->error())).arg(reply->errorString()));
        print(QStringLiteral("body: %1").arg(QString::fromUtf8(reply->readAll())));
        print(QStringLiteral("elapsed: %1 ms").arg(timer.elapsed()));
        // HTTP errors count as well as TLS ones: a 404 arrives as ContentNotFoundError and gives
        // 1, though the handshake succeeded.
        status = reply->error() == QNetworkReply::NoError ? 0 : 1;
        QCoreApplication::quit();
    });
    QTimer::singleShot(20000, [] {
        print(QStringLiteral("no answer within 20 s"));
        QCoreApplication::exit(3);
    });
    QCoreApplication::exec();
    return status;
}

// Serves for the given number of seconds, then ends by itself with 0; 2 means that it never began
// to listen.
static int serve(quint16 port, const QString &certificateFile, const QString &keyFile, int seconds)
{
    QFile keyData(keyFile);
    if (!keyData.open(QIODevice::ReadOnly))
        return 2;
    // Read as an RSA key in PEM form; anything else leaves the key null, which is caught before
    // listen().
    const QSslKey key(keyData.readAll(), QSsl::Rsa, QSsl::Pem);
    const QSslCertificate certificate = readCertificate(certificateFile);
    // Connections are taken in incomingConnection(), where the descriptor is not yet a QTcpSocket's.
    class TlsServer : public QTcpServer
    {
    public:
        QSslKey key;
        QSslCertificate certificate;

    protected:
        // Replaces QTcpServer's own handling, so nothing waits in nextPendingConnection(): each
        // socket answers through the handlers connected here.
        void incomingConnection(qintptr descriptor) override
        {
            // The server as parent frees the sockets still open when serve() returns; the others
            // go through deleteLater below.
            auto *socket = new QSslSocket(this);
            socket->setSocketDescriptor(descriptor);
            socket->setLocalCertificate(certificate);
            socket->setPrivateKey(key);
            QObject::connect(socket, &QSslSocket::encrypted, [] { print(QStringLiteral("server: encrypted")); });
            // In Qt 5 sslErrors is also the name of a getter, so the signal has to be picked by
            // its argument.
            QObject::connect(socket, qOverload<const QList<QSslError> &>(&QSslSocket::sslErrors),
                             [](const QList<QSslError> &errors) {
                                 for (const QSslError &error : errors)
                                     print(QStringLiteral("server sslError: %1").arg(error.errorString()));
                             });
            // A client that closes the connection first is reported here too, as a remote close,
            // so this line alone does not mean a failed handshake.
            QObject::connect(socket, &QAbstractSocket::errorOccurred,
                             [socket] { print(QStringLiteral("server socket error: %1").arg(socket->errorString())); });
            QObject::connect(socket, &QIODevice::readyRead, [socket] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                // Content-Length is the two bytes of "ok" and must change with the body.
                // disconnectFromHost() closes only after the pending bytes are written.
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                socket->disconnectFromHost();
            });
            // Not deleted at once, as the socket is still emitting the signal.
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            // Last, because the handshake needs the descriptor, certificate and key set above, and
            // the handlers must be there to report it.
            socket->startServerEncryption();
        }
    };
    TlsServer tlsServer;
    tlsServer.key = key;
    tlsServer.certificate = certificate;
    // Tested from left to right: the port is opened only with a readable key and certificate.
    // LocalHost keeps other machines out.
    if (key.isNull() || certificate.isNull() || !tlsServer.listen(QHostAddress::LocalHost, port)) {
        print(QStringLiteral("cannot serve: %1").arg(tlsServer.errorString()));
        return 2;
    }
    // With PORT 0 the system picks a free port, and this line tells which.
    print(QStringLiteral("listening on %1").arg(tlsServer.serverPort()));
    QTimer::singleShot(seconds * 1000, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    return 0;
}

#ifdef Q_OS_WIN
// Returns 0 when the store was changed, 1 when the change failed, and 2 when there was no store or
// no certificate to work with.
static int trust(const QString &caFile, bool add)
{
    const QByteArray der = readCertificate(caFile).toDer();
    // The current user's registry store alone: CertOpenSystemStore's "ROOT" is a collection with the
    // machine's roots, through which a deletion does not reach the registry under Wine.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    if (!store || der.isEmpty()) {
        print(QStringLiteral("cannot open the root store"));
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    BOOL done = FALSE;
    if (add) {
        // Replacing makes a second add of the same CA succeed instead of failing because it
        // exists.
        done = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                reinterpret_cast<const BYTE *>(der.constData()), DWORD(der.size()),
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    } else {
        // Only a pattern for the search: a deletion needs the context found in the store itself.
        PCCERT_CONTEXT wanted = CertCreateCertificateContext(
            X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.constData()), DWORD(der.size()));
        PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted,
                                                          nullptr);
        // The deletion frees found even when it fails, so only wanted is freed after it. A CA that
        // is not in the store counts as failed.
        done = found && CertDeleteCertificateFromStore(found);
        CertFreeCertificateContext(wanted);
    }
    print(QStringLiteral("%1: %2 (error %3) in %4 ms")
              .arg(add ? QStringLiteral("add") : QStringLiteral("remove"))
              .arg(done ? QStringLiteral("done") : QStringLiteral("failed"))
              .arg(done ? 0 : GetLastError())
              .arg(timer.elapsed()));
    CertCloseStore(store, 0);
    return done ? 0 : 1;
}
#endif

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString command = arguments.value(1);
    if (command == QLatin1String("get") && arguments.size() >= 3) {
#ifdef Q_OS_WIN
        // --trust FILE: into the user's root store first, within this process, and out again after.
        const int trusted = arguments.indexOf(QStringLiteral("--trust"));
        if (trusted > 0) {
            if (trust(arguments.value(trusted + 1), true) != 0)
                return 2;
            const int status = get(arguments.at(2), QString());
            // The GET's status is what the caller gets; the removal only prints its own result.
            trust(arguments.value(trusted + 1), false);
            return status;
        }
#endif
        const int ca = arguments.indexOf(QStringLiteral("--ca"));
        // For "get URL --ca ca.pem", ca is 3 and the file is argument 4. With nothing after --ca,
        // value() gives an empty string and get() adds no CA.
        return get(arguments.at(2), ca > 0 ? arguments.value(ca + 1) : QString());
    }
    if (command == QLatin1String("serve") && arguments.size() >= 5)
        return serve(quint16(arguments.at(2).toUInt()), arguments.at(3), arguments.at(4),
                     arguments.size() > 5 ? arguments.at(5).toInt() : 60);
    if (command == QLatin1String("run") && arguments.size() >= 3) {
        // Whether this system can start the given program (under Wine: a Linux one, by its path).
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        process.start(arguments.at(2), arguments.mid(3));
        // The waitFor calls work without an event loop, each for at most 10 s.
        const bool started = process.waitForStarted(10000);
        process.waitForFinished(10000);
        print(QStringLiteral("started: %1, exit %2, %3 ms, output: %4 %5")
                  .arg(started)
                  .arg(process.exitCode())
                  .arg(timer.elapsed())
                  .arg(QString::fromUtf8(process.readAllStandardOutput()).trimmed(), process.errorString()));
        // Tells whether the program could start, not how it ended: one that starts and exits with
        // 5 still gives 0 here, with the 5 in the printed line.
        return started ? 0 : 1;
    }
#ifdef Q_OS_WIN
    if ((command == QLatin1String("trust") || command == QLatin1String("untrust")) && arguments.size() >= 3)
        return trust(arguments.at(2), command == QLatin1String("trust"));
#endif
    // Also reached by a known command with too few arguments, and by trust or untrust outside
    // Windows.
    print(QStringLiteral("usage: tlsprobe get URL [--ca FILE] | serve PORT CERT KEY [SECONDS] | run PROGRAM [ARGS] | "
                         "trust|untrust FILE"));
    return 2;
}
