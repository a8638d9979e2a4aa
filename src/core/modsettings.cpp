#include "modsettings.h"

#include "inifile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace {

// The keys under "[%General]" that are written more than once, in the order they are repeated.
// QSettings keeps one value of each without a word, so the player is told which.
QStringList duplicatedGeneralKeys(const QByteArray &utf8)
{
    QStringList seen;
    QStringList duplicated;
    bool inGeneral = false;
    for (const QByteArray &rawLine : utf8.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inGeneral = line == "[%General]";
            continue;
        }
        const int equals = line.indexOf('=');
        if (!inGeneral || equals <= 0 || line.startsWith(';'))
            continue;
        const QString key = QString::fromUtf8(line.left(equals).trimmed());
        if (!seen.contains(key))
            seen << key;
        else if (!duplicated.contains(key))
            duplicated << key;
    }
    return duplicated;
}

ModSettings readIni(const QString &fileName, const QByteArray &utf8)
{
    ModSettings settings;
    settings.status = ModSettings::Status::Unreadable;
    const auto ini = Ini::open(fileName);
    if (ini->status() != QSettings::NoError)
        return settings;
    if (!ini->childGroups().contains(QStringLiteral("General"))) {
        settings.status = ModSettings::Status::NoGeneralSection;
        return settings;
    }
    settings.status = ModSettings::Status::Read;
    settings.modName = ini->value(QStringLiteral("General/ModName")).toString();
    settings.version = ini->value(QStringLiteral("General/Version")).toString();
    settings.url = ini->value(QStringLiteral("General/URL")).toString();
    // QSettings reads a value with commas as a list: the mirrors are joined back before they are split at blanks.
    const QVariant mirrors = ini->value(QStringLiteral("General/Mirrors"));
    const QString mirrorText = mirrors.userType() == QMetaType::QStringList
                                   ? mirrors.toStringList().join(QLatin1Char(','))
                                   : mirrors.toString();
    settings.mirrors = mirrorText.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    settings.publicKey = ini->value(QStringLiteral("General/PublicKey")).toString().trimmed().toLatin1();
    settings.timeout = ini->value(QStringLiteral("General/Timeout")).toString();
    for (const QString &key : duplicatedGeneralKeys(utf8))
        settings.duplicateKeys.append({key, ini->value(QStringLiteral("General/") + key).toString()});
    return settings;
}

// The seconds a Timeout text gives, when it is a whole number in range. Read as a 64-bit
// number, so a value whose milliseconds overflow an int is refused rather than wrapped.
bool readTimeout(const QString &text, int *seconds)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 1 || value > ModSettings::longestTimeoutSeconds)
        return false;
    if (seconds)
        *seconds = int(value);
    return true;
}

} // namespace

ModSettings ModSettings::read(const QString &fileName)
{
    ModSettings settings;
    const QFileInfo info(fileName);
    if (!info.exists())
        return settings;
    settings.status = Status::Unreadable;
    QFile file(fileName);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return settings;
    // Read through a copy: QSettings keeps what it read of a path and takes the file
    // again only when its size or time changed, and an installed settings.ini may
    // differ from the one before in a digit alone, with the time the package gave it.
    // One byte past the bound tells a file too large without holding it.
    const QByteArray content = file.read(maxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return settings;
    return parse(content);
}

QVector<ModSettings::Problem> ModSettings::problems() const
{
    QVector<Problem> found;
    if (!isRead())
        return found;
    if (version.isEmpty())
        found << Problem::NoVersion;
    if (const std::optional<Problem> urlDefect = urlProblem(url))
        found << *urlDefect;
    if (!timeout.isEmpty() && !readTimeout(timeout, nullptr))
        found << Problem::TimeoutOutOfRange;
    return found;
}

std::optional<ModSettings::Problem> ModSettings::urlProblem(const QString &url)
{
    if (url.trimmed().isEmpty())
        return Problem::NoUrl;
    if (std::any_of(url.cbegin(), url.cend(), [](QChar c) { return c.isSpace(); }))
        return Problem::UrlWithSpace;
    if (url.contains(QLatin1Char('?')) || url.contains(QLatin1Char('#')))
        return Problem::UrlQueryOrFragment;
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return Problem::UrlNotHttp;
    if (!parsed.isValid() || parsed.host().isEmpty())
        return Problem::UrlWithoutHost;
    return std::nullopt;
}

QVector<ModSettings::MirrorProblem> ModSettings::mirrorProblems() const
{
    QVector<MirrorProblem> found;
    if (!isRead())
        return found;
    for (const QString &mirror : mirrors)
        if (const std::optional<Problem> problem = urlProblem(mirror))
            found.append({mirror, *problem});
    return found;
}

QStringList ModSettings::usableMirrors() const
{
    QStringList usable;
    for (const QString &mirror : mirrors)
        if (!urlProblem(mirror))
            usable << mirror;
    return usable;
}

int ModSettings::timeoutSeconds() const
{
    int seconds = defaultTimeoutSeconds;
    readTimeout(timeout, &seconds);
    return seconds;
}

ModSettings ModSettings::parse(const QByteArray &content)
{
    if (content.size() > maxFileSize) {
        ModSettings settings;
        settings.status = Status::TooLarge;
        return settings;
    }
    Ini::Encoding encoding = Ini::Encoding::Utf8;
    const QByteArray utf8 = Ini::toUtf8(content, &encoding);
    // QSettings reads INI only from files.
    QTemporaryFile file;
    ModSettings settings;
    settings.status = Status::Unreadable;
    if (file.open() && file.write(utf8) == utf8.size() && file.flush()) {
        file.close();
        settings = readIni(file.fileName(), utf8);
    }
    settings.encoding = encoding;
    return settings;
}
