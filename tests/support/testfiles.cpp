#include "testfiles.h"

#include "archiverprogram.h"
#include "updatefiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <optional>
#include <QVector>

#include <zlib.h>

#ifdef Q_OS_WIN
#include <qt_windows.h>
// Windows 10 1703 and later: links without the administrator's privilege, in Developer Mode.
#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif
#endif

#include <algorithm>

namespace TestFiles {

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

bool copyFolder(const QString &from, const QString &to)
{
    QDirIterator files(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (!write(QDir(to).filePath(QDir(from).relativeFilePath(file)), read(file)))
            return false;
    }
    return true;
}

bool write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
           && file.write(content) == content.size();
}

bool writeTree(const QString &root, const QMap<QString, QByteArray> &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!write(QDir(root).filePath(it.key()), it.value()))
            return false;
    }
    return true;
}

QMap<QString, QByteArray> inFolder(const QString &folder, const QMap<QString, QByteArray> &files)
{
    QMap<QString, QByteArray> wrapped;
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        wrapped.insert(folder + QLatin1Char('/') + file.key(), file.value());
    return wrapped;
}

namespace {

// Runs the program to its end, or for 30 s at most, so a hung one fails the test instead of blocking it.
bool runs(const QString &program, const QStringList &arguments, const QString &workingFolder = QString())
{
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The entries of craftArchive(), as written: a kind and a name.
struct CraftedEntry
{
    QString kind;
    QString name;
    std::optional<QByteArray> content = std::nullopt; // a file's own content, instead of its name
};

const QStringList craftedKinds = {"file", "folder", "link", "hardlink", "fifo", "device", "encrypted", "cp866"};

// "kind:name" for a known kind; anything else (such as "C:\outside.txt") names a file.
CraftedEntry craftedEntry(const QString &entry)
{
    const int colon = entry.indexOf(QLatin1Char(':'));
    const QString kind = entry.left(colon);
    if (colon >= 0 && craftedKinds.contains(kind))
        return {kind, entry.mid(colon + 1)};
    return {QStringLiteral("file"), entry};
}

// Files hold their own name, in UTF-8, unless given a content.
QByteArray craftedContent(const CraftedEntry &entry)
{
    if (entry.content)
        return *entry.content;
    const bool named = entry.kind == QLatin1String("file") || entry.kind == QLatin1String("encrypted")
                       || entry.kind == QLatin1String("cp866");
    return named ? entry.name.toUtf8() : QByteArray();
}

bool isAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

// The name in DOS code page 866, as Windows Explorer writes it for Russian Windows: ASCII and
// the Cyrillic alphabet, which is all the tests need; false for anything else.
bool cp866(const QString &name, QByteArray *encoded)
{
    encoded->clear();
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u < 0x80)
            *encoded += char(u);
        else if (u >= 0x0410 && u <= 0x043F) // А..Я, а..п
            *encoded += char(0x80 + (u - 0x0410));
        else if (u >= 0x0440 && u <= 0x044F) // р..я
            *encoded += char(0xE0 + (u - 0x0440));
        else if (u == 0x0401) // Ё
            *encoded += char(0xF0);
        else if (u == 0x0451) // ё
            *encoded += char(0xF1);
        else
            return false;
    }
    return true;
}

void putLittleEndian(QByteArray *bytes, quint64 value, int size)
{
    for (int i = 0; i < size; ++i)
        *bytes += char((value >> (8 * i)) & 0xFF);
}

// A zip of stored entries, made by Unix ("version made by" 3.0, external attributes holding
// the Unix mode), dated 1980-01-01 00:00, with no extra fields.
bool writeCraftedZip(const QString &path, const QVector<CraftedEntry> &entries)
{
    // The Unix mode of each kind; zips hold no hard links.
    static const QMap<QString, quint32> modes = {{"file", 0100644}, {"folder", 0040755}, {"link", 0120777},
                                                 {"fifo", 0010644}, {"device", 0020644}, {"encrypted", 0100644},
                                                 {"cp866", 0100644}};
    const quint32 version = 20; // 2.0: stored entries and folders
    const quint32 madeBy = (3 << 8) | version;
    const quint32 dosDate = (1 << 5) | 1; // 1980-01-01
    const quint32 dosTime = 0;
    const quint32 utf8Flag = 0x800;
    const quint32 encryptedFlag = 0x1;

    QByteArray zip;
    QByteArray centralDirectory;
    for (const CraftedEntry &entry : entries) {
        if (!modes.contains(entry.kind))
            return false;
        const QString name = entry.kind == QLatin1String("folder") ? entry.name + QLatin1Char('/') : entry.name;
        QByteArray encodedName;
        quint32 flags = 0;
        if (entry.kind == QLatin1String("cp866")) {
            if (!cp866(name, &encodedName))
                return false;
        } else if (isAscii(name)) {
            encodedName = name.toLatin1();
        } else {
            encodedName = name.toUtf8();
            flags |= utf8Flag;
        }
        if (entry.kind == QLatin1String("encrypted"))
            flags |= encryptedFlag; // the flag alone: the data stays plain
        const QByteArray data = entry.kind == QLatin1String("link") ? QByteArray("readme.txt") : craftedContent(entry);
        const quint32 crc = quint32(
            crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        const quint32 offset = quint32(zip.size());

        // Local file header, then the data.
        putLittleEndian(&zip, 0x04034b50, 4);
        putLittleEndian(&zip, version, 2);
        putLittleEndian(&zip, flags, 2);
        putLittleEndian(&zip, 0, 2); // stored
        putLittleEndian(&zip, dosTime, 2);
        putLittleEndian(&zip, dosDate, 2);
        putLittleEndian(&zip, crc, 4);
        putLittleEndian(&zip, quint32(data.size()), 4);
        putLittleEndian(&zip, quint32(data.size()), 4);
        putLittleEndian(&zip, quint32(encodedName.size()), 2);
        putLittleEndian(&zip, 0, 2); // extra field
        zip += encodedName + data;

        putLittleEndian(&centralDirectory, 0x02014b50, 4);
        putLittleEndian(&centralDirectory, madeBy, 2);
        putLittleEndian(&centralDirectory, version, 2);
        putLittleEndian(&centralDirectory, flags, 2);
        putLittleEndian(&centralDirectory, 0, 2); // stored
        putLittleEndian(&centralDirectory, dosTime, 2);
        putLittleEndian(&centralDirectory, dosDate, 2);
        putLittleEndian(&centralDirectory, crc, 4);
        putLittleEndian(&centralDirectory, quint32(data.size()), 4);
        putLittleEndian(&centralDirectory, quint32(data.size()), 4);
        putLittleEndian(&centralDirectory, quint32(encodedName.size()), 2);
        putLittleEndian(&centralDirectory, 0, 2); // extra field
        putLittleEndian(&centralDirectory, 0, 2); // comment
        putLittleEndian(&centralDirectory, 0, 2); // disk
        putLittleEndian(&centralDirectory, 0, 2); // internal attributes
        putLittleEndian(&centralDirectory, modes.value(entry.kind) << 16, 4);
        putLittleEndian(&centralDirectory, offset, 4);
        centralDirectory += encodedName;
    }
    const quint32 directoryOffset = quint32(zip.size());
    zip += centralDirectory;
    // More entries than the end record's 16 bits count: a Zip64 end record and its locator before it.
    const bool zip64 = entries.size() > 0xFFFF;
    if (zip64) {
        const quint64 zip64EndOffset = quint64(zip.size());
        putLittleEndian(&zip, 0x06064b50, 4);
        putLittleEndian(&zip, 44, 8); // the record's size after this field
        putLittleEndian(&zip, madeBy, 2);
        putLittleEndian(&zip, 45, 2); // 4.5: Zip64
        putLittleEndian(&zip, 0, 4);  // this disk
        putLittleEndian(&zip, 0, 4);  // the directory's disk
        putLittleEndian(&zip, quint64(entries.size()), 8);
        putLittleEndian(&zip, quint64(entries.size()), 8);
        putLittleEndian(&zip, quint64(centralDirectory.size()), 8);
        putLittleEndian(&zip, directoryOffset, 8);
        putLittleEndian(&zip, 0x07064b50, 4);
        putLittleEndian(&zip, 0, 4); // the disk of the Zip64 end record
        putLittleEndian(&zip, zip64EndOffset, 8);
        putLittleEndian(&zip, 1, 4); // disks
    }
    // End of central directory.
    putLittleEndian(&zip, 0x06054b50, 4);
    putLittleEndian(&zip, 0, 2); // this disk
    putLittleEndian(&zip, 0, 2); // the directory's disk
    putLittleEndian(&zip, zip64 ? 0xFFFF : quint32(entries.size()), 2);
    putLittleEndian(&zip, zip64 ? 0xFFFF : quint32(entries.size()), 2);
    putLittleEndian(&zip, quint32(centralDirectory.size()), 4);
    putLittleEndian(&zip, directoryOffset, 4);
    putLittleEndian(&zip, 0, 2); // comment
    return write(path, zip);
}

const int tarBlock = 512;

// A field of the header: the bytes, cut to its length and padded with NUL.
void putTarField(QByteArray *header, int offset, int length, const QByteArray &value)
{
    header->replace(offset, qMin(length, value.size()), value.left(length));
}

// A number in octal, zero-padded, ending in NUL.
QByteArray tarNumber(qint64 value, int length)
{
    return QByteArray::number(value, 8).rightJustified(length - 1, '0') + '\0';
}

// A POSIX ustar header block, owned by root with mode 644 and time 0, without user or group names.
QByteArray tarHeader(const QByteArray &name, char type, qint64 size, const QByteArray &linkName, quint32 mode)
{
    QByteArray header(tarBlock, '\0');
    putTarField(&header, 0, 100, name);
    putTarField(&header, 100, 8, tarNumber(mode, 8));
    putTarField(&header, 108, 8, tarNumber(0, 8)); // uid
    putTarField(&header, 116, 8, tarNumber(0, 8)); // gid
    putTarField(&header, 124, 12, tarNumber(size, 12));
    putTarField(&header, 136, 12, tarNumber(0, 12)); // mtime
    header[156] = type;
    putTarField(&header, 157, 100, linkName);
    putTarField(&header, 257, 8,
                QByteArray("ustar\0"
                           "00",
                           8));
    // Only devices give their major and minor numbers.
    if (type == '3' || type == '4') {
        putTarField(&header, 329, 8, tarNumber(0, 8));
        putTarField(&header, 337, 8, tarNumber(0, 8));
    }
    // The checksum counts its own field as spaces.
    putTarField(&header, 148, 8, QByteArray(8, ' '));
    quint32 sum = 0;
    for (const char byte : header)
        sum += quint8(byte);
    putTarField(&header, 148, 7, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0');
    return header;
}

QByteArray tarPadded(const QByteArray &data)
{
    const int remainder = data.size() % tarBlock;
    return remainder == 0 ? data : data + QByteArray(tarBlock - remainder, '\0');
}

// A pax record, "LENGTH KEY=VALUE\n", where LENGTH counts the whole record, its own digits too.
QByteArray paxRecord(const QByteArray &key, const QByteArray &value)
{
    const int rest = key.size() + value.size() + 3; // the space, "=" and the line end
    int length = rest;
    while (length != rest + QByteArray::number(length).size())
        length = rest + QByteArray::number(length).size();
    return QByteArray::number(length) + ' ' + key + '=' + value + '\n';
}

// A POSIX (pax) tar: a name that is not ASCII, or longer than the ustar field, goes in an
// extended header before its entry, in UTF-8, with "?" for each other character in the entry.
bool writeCraftedTar(const QString &path, const QVector<CraftedEntry> &entries)
{
    static const QMap<QString, char> types = {{"file", '0'},   {"hardlink", '1'}, {"link", '2'},
                                              {"device", '3'}, {"folder", '5'},   {"fifo", '6'}};
    QByteArray tar;
    for (const CraftedEntry &entry : entries) {
        if (!types.contains(entry.kind))
            return false;
        const char type = types.value(entry.kind);
        const QString name = type == '5' && !entry.name.endsWith(QLatin1Char('/')) ? entry.name + QLatin1Char('/')
                                                                                   : entry.name;
        const QByteArray linkName = type == '1' || type == '2' ? QByteArray("readme.txt") : QByteArray();
        QByteArray asciiName;
        for (const QChar c : name)
            asciiName += c.unicode() < 0x80 ? char(c.unicode()) : '?';
        if (!isAscii(name) || name.size() > 100) {
            const QByteArray records = paxRecord("path", name.toUtf8());
            tar += tarHeader("././@PaxHeader", 'x', records.size(), QByteArray(), 0) + tarPadded(records);
        }
        const QByteArray data = craftedContent(entry);
        tar += tarHeader(asciiName, type, data.size(), linkName, 0644) + tarPadded(data);
    }
    // Two empty blocks end the archive, which fills whole records of 20 blocks.
    tar += QByteArray(2 * tarBlock, '\0');
    const int record = 20 * tarBlock;
    if (tar.size() % record != 0)
        tar += QByteArray(record - tar.size() % record, '\0');
    return write(path, tar);
}

} // namespace

bool makeZip(const QString &sourceFolder, const QString &zipPath, const QStringList &switches)
{
    // A -t switch among them packs another format instead.
    const bool otherType = !switches.filter(QRegularExpression(QStringLiteral("^-t"))).isEmpty();
    return runs(archiverProgram(),
                QStringList{"a", "-bso0", "-bsp0"} + (otherType ? QStringList() : QStringList{"-tzip"}) + switches
                    + QStringList{QFileInfo(zipPath).absoluteFilePath(), "."},
                sourceFolder);
}

QByteArray archiverOutput(const QStringList &arguments)
{
    QProcess archiver;
    archiver.setStandardInputFile(QProcess::nullDevice());
    archiver.start(archiverProgram(), arguments);
    if (!archiver.waitForFinished(60000)) {
        archiver.kill();
        archiver.waitForFinished(5000);
        return QByteArray();
    }
    if (archiver.exitStatus() != QProcess::NormalExit || archiver.exitCode() != 0)
        return QByteArray();
    return archiver.readAllStandardOutput();
}

QMap<QString, QByteArray> unpackedFiles(const QString &archive)
{
    QTemporaryDir folder;
    if (!folder.isValid()
        || !runs(archiverProgram(), {QStringLiteral("x"), QStringLiteral("-bso0"), QStringLiteral("-bsp0"),
                                     QStringLiteral("-o") + folder.path(), QStringLiteral("--"), archive}))
        return {};
    QMap<QString, QByteArray> files;
    QDirIterator it(folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder.path()).relativeFilePath(path), read(path));
    }
    return files;
}

bool craftArchive(const QString &archivePath, const QStringList &entries)
{
    QVector<CraftedEntry> crafted;
    for (const QString &entry : entries)
        crafted.append(craftedEntry(entry));
    return archivePath.endsWith(QLatin1String(".tar")) ? writeCraftedTar(archivePath, crafted)
                                                       : writeCraftedZip(archivePath, crafted);
}

QByteArray craftedZip(const QStringList &entries)
{
    QTemporaryDir folder;
    const QString zip = folder.filePath(QStringLiteral("crafted.zip"));
    return folder.isValid() && craftArchive(zip, entries) ? read(zip) : QByteArray();
}

bool makeSymbolicLink(const QString &target, const QString &linkPath)
{
#ifdef Q_OS_WIN
    // QFile::link() makes a shortcut (.lnk) there, a plain file to everything but the Explorer.
    const DWORD flags = (QFileInfo(target).isDir() ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0)
                        | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    const QString link = QDir::toNativeSeparators(linkPath);
    const QString linked = QDir::toNativeSeparators(target);
    if (!CreateSymbolicLinkW(reinterpret_cast<const wchar_t *>(link.utf16()),
                             reinterpret_cast<const wchar_t *>(linked.utf16()), flags))
        return false;
    // Wine 8 reports success and makes nothing.
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t *>(link.utf16()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    return QFile::link(target, linkPath);
#endif
}

QString symbolicLinksRefused()
{
#ifdef Q_OS_WIN
    // To a file: a link to a file goes like any file when the folder is removed.
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("target.txt"));
    if (folder.isValid() && write(target, QByteArray())
        && makeSymbolicLink(target, folder.filePath(QStringLiteral("link"))))
        return QString();
    return QStringLiteral("no symbolic link could be made here (Windows makes them only for administrators or in "
                          "Developer Mode; Wine makes none)");
#else
    return QString();
#endif
}

QByteArray storedZipOf(const QMap<QString, QByteArray> &files)
{
    QVector<CraftedEntry> crafted;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        crafted.append({QStringLiteral("file"), it.key(), it.value()});
    QTemporaryDir folder;
    const QString zip = folder.filePath(QStringLiteral("package.zip"));
    return folder.isValid() && writeCraftedZip(zip, crafted) ? read(zip) : QByteArray();
}

QByteArray zipOf(const QMap<QString, QByteArray> &files, const QStringList &switches)
{
    QTemporaryDir folder;
    const QString content = folder.filePath(QStringLiteral("content"));
    const QString zip = folder.filePath(QStringLiteral("package.zip"));
    if (!folder.isValid() || !writeTree(content, files) || !makeZip(content, zip, switches))
        return QByteArray();
    return read(zip);
}

QByteArray zipWithCrcError(const QMap<QString, QByteArray> &files, const QString &damagedFile)
{
    const QByteArray data = files.value(damagedFile);
    QByteArray zip = zipOf(files, {QStringLiteral("-mx0")});
    const int at = zip.indexOf(data);
    if (data.isEmpty() || at < 0 || zip.indexOf(data, at + 1) >= 0)
        return QByteArray();
    zip[at + data.size() / 2] = char(zip.at(at + data.size() / 2) ^ 0x01);
    return zip;
}

namespace {

const QLatin1String linkArrow(" -> ");

// A snapshot entry without its content: a file's without its digest.
QString withoutContent(const QString &entry)
{
    if (entry.endsWith(QLatin1Char('/')) || entry.contains(linkArrow))
        return entry;
    return entry.left(entry.lastIndexOf(QLatin1Char(' ')));
}

} // namespace

QStringList withoutFiles(QStringList entries, const QStringList &names)
{
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&names](const QString &entry) {
                                     return names.contains(withoutContent(entry).section(linkArrow, 0, 0));
                                 }),
                  entries.end());
    return entries;
}

QStringList snapshot(const QString &root)
{
    QStringList entries;
    const QDir rootDir(root);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = rootDir.relativeFilePath(path);
        if (it.fileInfo().isSymLink())
            entries.append(name + linkArrow + it.fileInfo().symLinkTarget());
        else if (it.fileInfo().isDir())
            entries.append(name + QLatin1Char('/'));
        else
            entries.append(name + QLatin1Char(' ')
                           + QCryptographicHash::hash(read(path), QCryptographicHash::Md5).toHex());
    }
    entries.sort();
    return entries;
}

bool settlesTo(const QString &root, const QStringList &expected, int timeoutMs, const QStringList &ignored)
{
    const QStringList wantedEntries = withoutFiles(expected, ignored);
    // The top-level names to come and the updater's working files to go, each looked up by name.
    QSet<QString> toCome;
    for (const QString &entry : wantedEntries)
        toCome.insert(withoutContent(entry).section(linkArrow, 0, 0).section(QLatin1Char('/'), 0, 0));
    QStringList toGo;
    for (const QString &name : UpdateFiles::reservedNames()) {
        if (!toCome.contains(name) && !ignored.contains(name))
            toGo.append(name);
    }
    const QDir folder(root);
    const auto settled = [&] {
        return std::all_of(toCome.cbegin(), toCome.cend(), [&](const QString &name) { return folder.exists(name); })
               && std::none_of(toGo.cbegin(), toGo.cend(), [&](const QString &name) { return folder.exists(name); });
    };
    const QDeadlineTimer deadline(timeoutMs);
    while (!settled() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    const QStringList found = withoutFiles(snapshot(root), ignored);
    if (found == wantedEntries)
        return true;
    for (const QString &entry : found) {
        if (!wantedEntries.contains(entry))
            qWarning("not expected: %s", qPrintable(entry));
    }
    for (const QString &entry : wantedEntries) {
        if (!found.contains(entry))
            qWarning("missing: %s", qPrintable(entry));
    }
    return false;
}

QStringList snapshotOf(const QMap<QString, QByteArray> &files)
{
    QTemporaryDir folder;
    return folder.isValid() && writeTree(folder.path(), files) ? snapshot(folder.path()) : QStringList();
}

ArchiveListing listingOf(const QStringList &paths)
{
    QByteArray output = "--\nPath = package.zip\nType = zip\n\n----------\n";
    for (const QString &path : paths)
        output += "Path = " + path.toUtf8() + "\nSize = 1\n\n";
    return ArchiveListing::parse(output);
}

} // namespace TestFiles
