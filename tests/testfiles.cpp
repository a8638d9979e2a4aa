/*
 * Reads, writes and packs files for the tests, and records what a folder holds. Failure comes back
 * as false or as an empty result, so a test has to check what it gets. Packing goes through
 * external programs, 7za for ordinary packages and python3 for entries that need special types or
 * flags, and one helper starts both and judges them by how they exit. zipOf() chains the steps: it
 * writes a tree into a temporary folder, packs it and hands back the archive's bytes.
 */
#include "testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>

namespace TestFiles {

// An unreadable file and an empty one give the same empty result, so a caller that must tell them
// apart has to look for the file itself.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // The folder comes first, because opening a file creates the file but not the folders above
    // it. WriteOnly empties an existing file, so shorter content leaves no old tail.
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
           && file.write(content) == content.size();
}

bool writeTree(const QString &root, const QMap<QString, QByteArray> &files)
{
    // Stops at the first failure and leaves the files already written in place.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!write(QDir(root).filePath(it.key()), it.value()))
            return false;
    }
    return true;
}

// With folder "mod", the key "a.txt" becomes "mod/a.txt"; the contents stay as they are.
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
    // A program that reads an answer from standard input gets end of file at once instead of
    // waiting for one.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // Also false when the program could not be started, if it is not installed for one; kill()
    // then has nothing to end.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    // Both checks are needed, as the exit code means nothing after a crash. 7za exits with 1 for
    // mere warnings, and that counts as failure here too.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Builds the archives of craftArchive(); see its description for the entry kinds.
const char craftScript[] = R"(
import io, sys, tarfile, zipfile
path, entries = sys.argv[1], sys.argv[2:]
zipModes = {'file': 0o100644, 'folder': 0o040755, 'link': 0o120777, 'fifo': 0o010644,
            'device': 0o020644, 'encrypted': 0o100644, 'cp866': 0o100644}
tarTypes = {'file': tarfile.REGTYPE, 'folder': tarfile.DIRTYPE, 'link': tarfile.SYMTYPE,
            'hardlink': tarfile.LNKTYPE, 'fifo': tarfile.FIFOTYPE, 'device': tarfile.CHRTYPE}

def parse(entry):
    kind, _, name = entry.partition(':')
    return (kind, name) if kind in zipModes or kind in tarTypes else ('file', entry)

def content(kind, name):
    return name.encode() if kind in ('file', 'encrypted', 'cp866') else b''

# zipfile has no public way to set these flags; this is where it encodes the name.
class ZipEntry(zipfile.ZipInfo):
    kind = 'file'
    def _encodeFilenameFlags(self):
        name, flags = super()._encodeFilenameFlags()
        if self.kind == 'cp866':
            name, flags = self.filename.encode('cp866'), flags & ~0x800
        return name, flags | (0x1 if self.kind == 'encrypted' else 0)

if path.endswith('.tar'):
    with tarfile.open(path, 'w') as archive:
        for kind, name in map(parse, entries):
            info = tarfile.TarInfo(name)
            info.type = tarTypes[kind]
            info.linkname = 'readme.txt' if kind in ('link', 'hardlink') else ''
            data = content(kind, name)
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
else:
    with zipfile.ZipFile(path, 'w') as archive:
        for kind, name in map(parse, entries):
            info = ZipEntry(name + '/' if kind == 'folder' else name)
            info.kind = kind
            info.create_system = 3
            info.external_attr = zipModes[kind] << 16
            archive.writestr(info, b'readme.txt' if kind == 'link' else content(kind, name))
)";

} // namespace

bool makeZip(const QString &sourceFolder, const QString &zipPath, const QStringList &switches)
{
    // A -t switch among them packs another format instead.
    const bool otherType = !switches.filter(QRegularExpression(QStringLiteral("^-t"))).isEmpty();
    // Running in sourceFolder and packing "." keeps the entry names relative to it; the zip's own
    // path must then be absolute, or it would land in that folder. "a" adds to an archive that
    // already exists, so a second call with the same zipPath extends it.
    return runs(QStringLiteral("7za"),
                QStringList{"a", "-bso0", "-bsp0"} + (otherType ? QStringList() : QStringList{"-tzip"}) + switches
                    + QStringList{QFileInfo(zipPath).absoluteFilePath(), "."},
                sourceFolder);
}

bool craftArchive(const QString &archivePath, const QStringList &entries)
{
    // The script sees archivePath as its first argument and writes a tar only if that ends in
    // ".tar". An entry whose prefix is no known kind is a plain file under its full text, so
    // "C:\outside.txt" needs no escaping. A kind the chosen format lacks, such as "hardlink" in a
    // zip, raises an error in the script and so returns false.
    return runs(QStringLiteral("python3"), QStringList{"-c", QString::fromLatin1(craftScript), archivePath} + entries);
}

QByteArray zipOf(const QMap<QString, QByteArray> &files, const QStringList &switches)
{
    QTemporaryDir folder;
    const QString content = folder.filePath(QStringLiteral("content"));
    // Beside the content folder, not in it, so that the archive is not packed into itself.
    const QString zip = folder.filePath(QStringLiteral("package.zip"));
    if (!folder.isValid() || !writeTree(content, files) || !makeZip(content, zip, switches))
        return QByteArray();
    return read(zip);
}

QStringList snapshot(const QString &root)
{
    QStringList entries;
    const QDir rootDir(root);
    // Hidden takes in dot files and System takes in broken links on Unix, so leftovers of either
    // sort show up too. Linked folders are listed but not entered.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = rootDir.relativeFilePath(path);
        // Links are tested first, because isDir() follows a link and would report one to a folder
        // as the folder itself.
        if (it.fileInfo().isSymLink())
            entries.append(name + QStringLiteral(" -> ") + it.fileInfo().symLinkTarget());
        else if (it.fileInfo().isDir())
            entries.append(name + QLatin1Char('/'));
        else
            entries.append(name + QLatin1Char(' ')
                           + QCryptographicHash::hash(read(path), QCryptographicHash::Md5).toHex());
    }
    // The iterator promises no order, and two snapshots are compared line by line.
    entries.sort();
    return entries;
}

} // namespace TestFiles
