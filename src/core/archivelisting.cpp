#include "archivelisting.h"

#include <QList>

#include <algorithm>
#include <limits>

namespace {

// Unix permission text as 7za prints it after the Windows attribute letters,
// e.g. "D drwxr-xr-x" or " lrwxrwxrwx": the first letter gives the type.
char unixType(const QByteArray &attributes)
{
    const int mode = attributes.lastIndexOf(' ') + 1;
    return attributes.size() - mode == 10 ? attributes.at(mode) : '\0';
}

// Backslashes separate folders wherever the package is unpacked on Windows, even when
// the listing comes from a system where they are ordinary name characters.
QString withForwardSlashes(const QString &path)
{
    return QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

bool leavesFolder(const QString &path)
{
    const QString normalized = withForwardSlashes(path);
    if (normalized.startsWith(QLatin1Char('/')) || (normalized.size() > 1 && normalized.at(1) == QLatin1Char(':')))
        return true;
    const QStringList parts = normalized.split(QLatin1Char('/'));
    return parts.contains(QStringLiteral(".."));
}

// A size beyond qint64 can only come from a forged header: it counts as the largest size,
// not as nothing, so that it cannot slip past a size check.
qint64 sizeValue(const QByteArray &text)
{
    if (text.isEmpty())
        return 0;
    const qint64 largest = std::numeric_limits<qint64>::max();
    bool ok = false;
    const qulonglong size = text.toULongLong(&ok);
    return ok && size < qulonglong(largest) ? qint64(size) : largest;
}

// Whether the path is written as unpackedPath() gives it: "/" alone between parts, none empty or ".".
bool isUnpackedForm(const QString &path)
{
    return !path.contains(QLatin1Char('\\')) && !path.startsWith(QLatin1Char('/')) && !path.endsWith(QLatin1Char('/'))
           && !path.contains(QLatin1String("//")) && path != QLatin1String(".") && !path.startsWith(QLatin1String("./"))
           && !path.endsWith(QLatin1String("/.")) && !path.contains(QLatin1String("/./"));
}

#ifdef Q_OS_WIN
// Windows' 7za lists "\\" between folders, and a backslash within a name made on Unix as U+F05C.
const QChar nameBackslash(0xF05C);
#else
const QChar nameBackslash(QLatin1Char('\\'));
#endif

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

} // namespace

QStringList ArchiveListing::arguments(const QString &archivePath)
{
    // Technical listing, names in UTF-8 whatever the locale; "--" so no path reads as a switch.
    return {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-sccUTF-8"), QStringLiteral("--"),
            archivePath};
}

ArchiveListing ArchiveListing::parse(const QByteArray &output)
{
    ArchiveListingReader reader;
    reader.add(output);
    return reader.take();
}

ArchiveListing ArchiveListing::fromEntries(const QString &type, const QVector<ArchiveEntry> &entries)
{
    ArchiveListing listing;
    listing.archiveType = type;
    listing.items = entries;
    return listing;
}

void ArchiveListingReader::add(const QByteArray &output)
{
    // A listing has some fifteen lines per entry; they are read in place, and
    // only the names become text. A line cut at the end waits for the rest.
    const char *const data = output.constData();
    int start = 0;
    if (!partialLine.isEmpty()) {
        const int end = output.indexOf('\n');
        if (end < 0) {
            partialLine += output;
            return;
        }
        partialLine += QByteArray::fromRawData(data, end);
        const QByteArray line = partialLine;
        partialLine.clear();
        readLine(line);
        start = end + 1;
    }
    while (start < output.size()) {
        const int end = output.indexOf('\n', start);
        if (end < 0) {
            partialLine = output.mid(start);
            return;
        }
        readLine(QByteArray::fromRawData(data + start, end - start));
        start = end + 1;
    }
}

ArchiveListing ArchiveListingReader::take()
{
    if (!partialLine.isEmpty()) {
        const QByteArray line = partialLine;
        partialLine.clear();
        readLine(line);
    }
    flush();
    ArchiveListing read = std::move(listing);
    *this = ArchiveListingReader();
    return read;
}

void ArchiveListingReader::flush()
{
    if (haveEntry)
        listing.items.append(entry);
    entry = ArchiveEntry();
    haveEntry = false;
}

void ArchiveListingReader::readLine(const QByteArray &rawLine)
{
    const QByteArray line = rawLine.endsWith('\r') ? QByteArray::fromRawData(rawLine.constData(), rawLine.size() - 1)
                                                   : rawLine;
    // The archive's own properties come first, the entries after a dashed line.
    if (!inEntries) {
        if (line.startsWith("----------"))
            inEntries = true;
        else if (line.startsWith("Type = "))
            listing.archiveType = QString::fromUtf8(line.mid(7));
        return;
    }
    if (line.isEmpty()) {
        flush();
        return;
    }
    const int equals = line.indexOf(" = ");
    const QByteArray name = equals < 0 ? line.trimmed() : QByteArray::fromRawData(line.constData(), equals);
    const QByteArray value = equals < 0
                                 ? QByteArray()
                                 : QByteArray::fromRawData(line.constData() + equals + 3, line.size() - equals - 3);
    if (name == "Path") {
        flush();
        entry.path = QString::fromUtf8(value);
        haveEntry = true;
    } else if (name == "Folder") {
        entry.folder = value == "+";
    } else if (name == "Size") {
        entry.size = sizeValue(value);
    } else if (name == "Attributes" || name == "Mode") {
        // Zip and 7z give the Unix mode after the attribute letters, tar as "Mode".
        const char type = unixType(value);
        entry.link = entry.link || type == 'l';
        entry.special = entry.special || type == 'c' || type == 'b' || type == 'p' || type == 's';
    } else if (name == "CRC") {
        // A deep copy: value points into the archiver's output, which may not outlive the listing.
        entry.crc = QByteArray(value.constData(), value.size()).toUpper();
    } else if (name == "Encrypted") {
        entry.encrypted = value == "+";
    } else if (name == "Characteristics") {
        entry.utf8Name = value.split(' ').contains("UTF8");
    } else if (name == "Symbolic Link" || name == "Hard Link") {
        entry.link = entry.link || !value.isEmpty();
    }
}

qint64 ArchiveListing::unpackedSize() const
{
    const qint64 largest = std::numeric_limits<qint64>::max();
    qint64 total = 0;
    // Saturates: forged sizes must not wrap around to a small total.
    for (const ArchiveEntry &entry : items)
        total = entry.size > largest - total ? largest : total + entry.size;
    return total;
}

QString ArchiveListing::unpackedPath(const QString &entryPath)
{
    // Most paths are written so already: shared rather than rebuilt, as a listing may hold a hundred thousand.
    if (isUnpackedForm(entryPath))
        return entryPath;
    QStringList parts = withForwardSlashes(entryPath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    return parts.join(QLatin1Char('/'));
}

QString ArchiveListing::shownPath(const QString &entryPath)
{
    return withForwardSlashes(entryPath);
}

QString ArchiveListing::printablePath(const QString &entryPath)
{
    QString shown;
    for (const QChar c : entryPath) {
        if (c == nameBackslash)
            shown += QLatin1Char('\\');
        else if (c == QLatin1Char('\\'))
            shown += QLatin1Char('/');
        else if (c == QLatin1Char('\n'))
            shown += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            shown += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            shown += QLatin1String("\\t");
        else if (isControl(c))
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

bool ArchiveListing::holdsUnsafeCharacter(QStringView name)
{
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c == nameBackslash || isControl(c); });
}

const ArchiveEntry *ArchiveListing::fileAt(const QString &path) const
{
    for (const ArchiveEntry &entry : items) {
        if (!entry.folder && unpackedPath(entry.path) == path)
            return &entry;
    }
    return nullptr;
}

ArchiveListing::Finding ArchiveListing::firstProblem(const QStringList &reservedNames, bool unsafeNames) const
{
    for (const ArchiveEntry &entry : items) {
        const auto found = [&entry](Problem problem) { return Finding{problem, shownPath(entry.path)}; };
        if (entry.encrypted)
            return found(Problem::Encrypted);
        if (entry.link)
            return found(Problem::Link);
        if (entry.special)
            return found(Problem::Special);
        if (leavesFolder(entry.path))
            return found(Problem::OutsidePath);
        // "./update.zip" lands as "update.zip".
        if (reservedNames.contains(unpackedPath(entry.path).section(QLatin1Char('/'), 0, 0), Qt::CaseInsensitive))
            return found(Problem::ReservedName);
        if (unsafeNames && holdsUnsafeCharacter(entry.path))
            return Finding{Problem::UnsafeName, printablePath(entry.path)};
    }
    return {};
}

QString ArchiveListing::firstLegacyEncodedName() const
{
    if (archiveType != QLatin1String("zip"))
        return QString();
    for (const ArchiveEntry &entry : items) {
        if (!entry.utf8Name && !isAscii(entry.path))
            return entry.path;
    }
    return QString();
}
