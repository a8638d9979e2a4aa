#ifndef TRUSTEDTESTCA_H
#define TRUSTEDTESTCA_H

#include <QSslConfiguration>
#include <QString>

// The test CA trusted while this object lives, as a CA the system trusts is, and no longer after.
// On Windows it goes into the current user's root store (Qt's Schannel backend reads that store, and
// under Wine the prefix's registry keeps it), so the programs a test starts trust it too; it leaves
// the store when this object ends, and a leftover of a killed test is replaced by the next one.
// Make it before the process's first TLS handshake, to last as long as the process: the chain engine
// Schannel's checks go through reads the trusted roots once a process, so a change after that shows
// only in the programs started after it (Wine's crypt32 has no CertResyncCertificateChainEngine). Qt's
// own list of CAs would not do there: Schannel takes that list through PFXImportCertStore, which
// Wine refuses for certificates without a key. Elsewhere the CA joins Qt's default configuration,
// for this process only: Qt's OpenSSL backend reads its own system folders, and SSL_CERT_FILE or
// SSL_CERT_DIR do not reach it.
class TrustedTestCa
{
public:
    TrustedTestCa();
    ~TrustedTestCa();
    TrustedTestCa(const TrustedTestCa &) = delete;
    TrustedTestCa &operator=(const TrustedTestCa &) = delete;

    [[nodiscard]] bool isValid() const { return error.isEmpty(); }
    // Whether the test CA is trusted now: in the user's root store on Windows, in Qt's default
    // configuration elsewhere.
    static bool isTrusted();
    // Why the CA could not be trusted.
    QString errorString() const { return error; }

private:
    QString error;
#ifndef Q_OS_WIN
    QSslConfiguration previous;
#endif
};

#endif // TRUSTEDTESTCA_H
