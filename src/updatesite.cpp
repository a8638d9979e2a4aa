/*
 * Composes the relative paths and addresses of a version's files, parses version numbers, and
 * turns a descriptor into INI text and back. The URL functions put the base address before the
 * same relative paths, so both forms always agree. Descriptor::read undoes toIni, and
 * signedMessage is built from the fields as they stand, so their normalised form matters to
 * signatures.
 */
#include "updatesite.h"

#include "inifile.h"
#include "updatefiles.h"

#include <QFile>
#include <QSettings>
#include <QStringList>

namespace UpdateSite {

namespace {

const QString updateFolder = QStringLiteral("update/");

QUrl underBase(const QString &baseUrl, const QString &path)
{
    return QUrl(baseUrl + QLatin1Char('/') + path, QUrl::TolerantMode);
}

// A descriptor's value for key as written. QSettings reads an unquoted comma
// as a list separator, which would turn "12,4 МБ" into two values; the line
// itself is taken then.
QString valueAsWritten(const QString &fileName, const QSettings &ini, const QString &key)
{
    const QVariant value = ini.value(QStringLiteral("General/") + key);
    if (value.userType() != QMetaType::QStringList)
        return value.toString();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray prefix = key.toUtf8() + '=';
    // The raw scan ignores sections and takes the first matching line; trimming also drops the
    // "\r" of a Windows line ending.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith(prefix))
            return QString::fromUtf8(trimmed.mid(prefix.size())).trimmed();
    }
    return QString();
}

} // namespace

QString descriptorPath(const QString &version)
{
    return updateFolder + version + QLatin1Char('/') + UpdateFiles::descriptor;
}

QString packagePath(const QString &version)
{
    return updateFolder + version + QLatin1Char('/') + UpdateFiles::package;
}

QUrl descriptorUrl(const QString &baseUrl, const QString &version)
{
    return underBase(baseUrl, descriptorPath(version));
}

QUrl packageUrl(const QString &baseUrl, const QString &version)
{
    return underBase(baseUrl, packagePath(version));
}

int versionNumber(const QString &text)
{
    return text.toInt(nullptr, 10);
}

bool isPublishableVersion(const QString &text, int *value)
{
    // "0" itself passes, while "08" is refused.
    if (text.isEmpty() || (text.size() > 1 && text.startsWith(QLatin1Char('0'))))
        return false;
    // toInt alone would also take "+5" or "-5", so every character is checked first.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    // Digits can still overflow: "2147483648" fails here and leaves *value untouched.
    if (ok && value)
        *value = number;
    return ok;
}

QByteArray Descriptor::toIni() const
{
    // QSettings keeps [General] for keys without a group, so the "General/" keys that read() asks
    // for need "[%General]". Size goes out unquoted, commas included, which is why read() fetches
    // it through valueAsWritten.
    QByteArray ini = "[%General]\nnewVersion=" + newVersion.toUtf8() + "\nSize=" + size.toUtf8() + "\n";
    if (!sha256.isEmpty())
        ini += "SHA256=" + sha256 + "\n";
    if (packageSize >= 0)
        ini += "PackageSize=" + QByteArray::number(packageSize) + "\n";
    if (!signature.isEmpty())
        ini += "Signature=" + signature + "\n";
    return ini;
}

Descriptor Descriptor::read(const QString &fileName)
{
    const auto ini = Ini::open(fileName);
    Descriptor descriptor;
    descriptor.newVersion = ini->value(QStringLiteral("General/newVersion")).toString();
    descriptor.size = valueAsWritten(fileName, *ini, QStringLiteral("Size"));
    // Lower-cased because signedMessage() includes these bytes; the base64 signature is
    // case-sensitive and is only trimmed.
    descriptor.sha256 = ini->value(QStringLiteral("General/SHA256")).toString().trimmed().toLower().toLatin1();
    bool ok = false;
    const qint64 bytes = ini->value(QStringLiteral("General/PackageSize")).toString().toLongLong(&ok);
    // Missing, malformed and negative sizes all become -1, which toIni() leaves out.
    descriptor.packageSize = ok && bytes >= 0 ? bytes : -1;
    descriptor.signature = ini->value(QStringLiteral("General/Signature")).toString().trimmed().toLatin1();
    return descriptor;
}

// Changing any byte here invalidates signatures already made. An absent package size still gets
// its line, as "size=-1".
QByteArray Descriptor::signedMessage() const
{
    return "mod-updater release 1\nversion=" + newVersion.toUtf8() + "\nsha256=" + sha256 + "\nsize="
           + QByteArray::number(packageSize) + "\n";
}

} // namespace UpdateSite
