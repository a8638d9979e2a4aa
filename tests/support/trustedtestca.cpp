#include "trustedtestca.h"

#include "testcertificates.h"

#include <QSslCertificate>

#ifdef Q_OS_WIN
#include <windows.h>
#include <wincrypt.h>

namespace {

// The current user's root store in the registry alone. CertOpenSystemStore's "ROOT" is a collection
// that also holds the machine's roots (under Wine, the host's /etc/ssl/certs read into memory), and
// under Wine 8 a deletion through that collection, though it reports success, leaves the registry as
// it was.
HCERTSTORE openUserRoots()
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
}

QString systemError()
{
    return QStringLiteral("error 0x%1").arg(quint32(GetLastError()), 8, 16, QLatin1Char('0'));
}

// The test CA in the user's root store, or null; the caller frees it, or deletes it from the store.
PCCERT_CONTEXT findInUserRoots(HCERTSTORE store)
{
    const QByteArray der = TestCertificates::ca().toDer();
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.constData()), DWORD(der.size()));
    if (!wanted)
        return nullptr;
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
    CertFreeCertificateContext(wanted);
    return found;
}

} // namespace

TrustedTestCa::TrustedTestCa()
{
    const QByteArray der = TestCertificates::ca().toDer();
    if (der.isEmpty()) {
        error = QStringLiteral("Cannot read the test CA from %1").arg(TestCertificates::caFile());
        return;
    }
    HCERTSTORE store = openUserRoots();
    if (!store) {
        error = QStringLiteral("Cannot open the user's root store: %1").arg(systemError());
        return;
    }
    // Replacing what a killed run may have left: the same certificate, under the same thumbprint.
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.constData()),
                                          DWORD(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
        error = QStringLiteral("Cannot add the test CA to the user's root store: %1").arg(systemError());
    CertCloseStore(store, 0);
}

TrustedTestCa::~TrustedTestCa()
{
    HCERTSTORE store = openUserRoots();
    if (!store)
        return;
    // CertDeleteCertificateFromStore frees the context it is given.
    if (PCCERT_CONTEXT found = findInUserRoots(store))
        CertDeleteCertificateFromStore(found);
    CertCloseStore(store, 0);
}

bool TrustedTestCa::isTrusted()
{
    HCERTSTORE store = openUserRoots();
    if (!store)
        return false;
    PCCERT_CONTEXT found = findInUserRoots(store);
    if (found)
        CertFreeCertificateContext(found);
    CertCloseStore(store, 0);
    return found != nullptr;
}

#else

TrustedTestCa::TrustedTestCa()
    : previous(QSslConfiguration::defaultConfiguration())
{
    const QSslCertificate ca = TestCertificates::ca();
    if (ca.isNull()) {
        error = QStringLiteral("Cannot read the test CA from %1").arg(TestCertificates::caFile());
        return;
    }
    QSslConfiguration configuration = previous;
    configuration.addCaCertificate(ca);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

TrustedTestCa::~TrustedTestCa()
{
    QSslConfiguration::setDefaultConfiguration(previous);
}

bool TrustedTestCa::isTrusted()
{
    return QSslConfiguration::defaultConfiguration().caCertificates().contains(TestCertificates::ca());
}

#endif
