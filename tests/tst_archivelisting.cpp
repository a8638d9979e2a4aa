/*
 * Checks how the text of a 7za listing becomes an ArchiveListing and what that object then
 * reports: its entries, total size, first problem and first name in an old encoding. Most tests
 * make a real archive in a temporary folder, have 7za list it and parse the output, so they need
 * 7za, and python3 for the crafted entries. The forged sizes are parsed from text written in the
 * test instead, as no real archive is needed for them. The last test feeds one listing to
 * ArchiveListingReader piece by piece and expects the same result as from parsing it whole.
 */
#include "testmain.h"
#include "archivelisting.h"
#include "archiverprogram.h"
#include "testfiles.h"
#include "updatefiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <limits>

// Lets QTest keep the enum in a data column and QFETCH read it back; it has to stand outside any
// namespace.
Q_DECLARE_METATYPE(ArchiveListing::Problem)

namespace {

// The archive as the real 7za lists it, parsed as the updater and the publishing tool parse it.
bool list(const QString &archivePath, ArchiveListing *listing)
{
    // Empty output is the one sign of failure here. The listing is filled in either way, so its
    // content counts only when this returns true.
    const QByteArray output = TestFiles::archiverOutput(ArchiveListing::arguments(archivePath));
    *listing = ArchiveListing::parse(output);
    return !output.isEmpty();
}

// Lists an archive of these entries (see TestFiles::craftArchive), made in a temporary folder.
bool listCrafted(const QString &format, const QStringList &entries, ArchiveListing *listing)
{
    // The archive is deleted when this returns; only the parsed listing outlives it. The format
    // serves as the file's extension, which is what craftArchive() chooses the archive type by.
    QTemporaryDir folder;
    const QString archive = folder.filePath(QStringLiteral("package.") + format);
    return folder.isValid() && TestFiles::craftArchive(archive, entries) && list(archive, listing);
}

// One line per entry, so that a failed comparison shows the entry and field that differ.
QStringList describe(const QVector<ArchiveEntry> &entries)
{
    // A line holds path, size, checksum and flags, as in "secret.txt 7 E2EBB28C encrypted". An
    // entry without flags keeps the space before them, and one without a checksum has two spaces
    // in a row, so expected lines must have them too.
    QStringList lines;
    for (const ArchiveEntry &entry : entries) {
        QStringList flags;
        const std::pair<bool, const char *> fields[] = {{entry.folder, "folder"},
                                                        {entry.link, "link"},
                                                        {entry.special, "special"},
                                                        {entry.encrypted, "encrypted"},
                                                        {entry.utf8Name, "utf8Name"}};
        for (const auto &field : fields) {
            if (field.first)
                flags.append(QLatin1String(field.second));
        }
        lines.append(QStringLiteral("%1 %2 %3 %4")
                         .arg(ArchiveListing::shownPath(entry.path))
                         .arg(entry.size)
                         .arg(QString::fromLatin1(entry.crc), flags.join(QLatin1Char(','))));
    }
    // Sorted so that the order in which 7za lists the entries does not matter; lines to compare
    // with must be sorted the same way.
    lines.sort();
    return lines;
}

QString problemName(ArchiveListing::Problem problem)
{
    // There is no default case, so a compiler that checks enum switches can point out a new
    // Problem left out here. Comparing names instead of enum values makes a failed test print
    // them.
    switch (problem) {
    case ArchiveListing::Problem::None:
        return QStringLiteral("None");
    case ArchiveListing::Problem::Encrypted:
        return QStringLiteral("Encrypted");
    case ArchiveListing::Problem::Link:
        return QStringLiteral("Link");
    case ArchiveListing::Problem::Special:
        return QStringLiteral("Special");
    case ArchiveListing::Problem::OutsidePath:
        return QStringLiteral("OutsidePath");
    case ArchiveListing::Problem::ReservedName:
        return QStringLiteral("ReservedName");
    case ArchiveListing::Problem::UnsafeName:
        return QStringLiteral("UnsafeName");
    }
    return QString();
}

} // namespace

// Qt Test runs the private slots as tests, and calls the slot of the same name ending in _data
// first to fill the table that QFETCH reads row by row.
class TestArchiveListing : public QObject
{
    Q_OBJECT

private slots:
    void parsesEntries();
    void firstProblem_data();
    void firstProblem();
    void firstLegacyEncodedName_data();
    void firstLegacyEncodedName();
    void forgedSizesSaturate();
    void readerTakesOutputInAnyPieces_data();
    void readerTakesOutputInAnyPieces();
};

void TestArchiveListing::parsesEntries()
{
    // A package as an author makes it with 7za, then one file added with a password.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString content = folder.filePath(QStringLiteral("content"));
    const QString secret = folder.filePath(QStringLiteral("secret"));
    const QString zip = folder.filePath(QStringLiteral("package.zip"));
    QVERIFY(TestFiles::writeTree(
        content, {{QStringLiteral("readme.txt"), "Read me.\n"}, {QStringLiteral("Моды/скрипт.lua"), "print('hi')\n"}}));
    // Made by hand, since writeTree() creates folders only for the files in them.
    QVERIFY(QDir(content).mkdir(QStringLiteral("empty")));
    // Only the names outside ASCII are expected to carry the UTF-8 flag, even though -mcu=on is
    // given for the whole first packing. Folders have size 0 and no checksum.
    QStringList expected{"empty 0  folder", "readme.txt 9 314130BF ", "secret.txt 7 E2EBB28C encrypted",
                         "Моды 0  folder,utf8Name", "Моды/скрипт.lua 12 F89EA6AF utf8Name"};
    // The bytes of readme.txt, secret.txt and the script; folders add nothing.
    qint64 expectedSize = 9 + 7 + 12;
#ifdef Q_OS_UNIX
    // Unix only, because on Windows QFile::link() makes a shortcut file instead of a symbolic
    // link. The entry's content is the link's target, "readme.txt", hence 10 bytes and a total of
    // 38.
    QVERIFY(QFile::link(QStringLiteral("readme.txt"), QDir(content).filePath(QStringLiteral("shortcut"))));
    expected.append(QStringLiteral("shortcut 10 22598B08 link"));
    expectedSize += 10;
#endif
    QVERIFY(TestFiles::write(QDir(secret).filePath(QStringLiteral("secret.txt")), "secret\n"));
    QVERIFY(TestFiles::makeZip(content, zip, {QStringLiteral("-mcu=on")}));
    // The second call adds to the same zip, and its password covers only what it adds. Packing
    // from a folder of its own keeps secret.txt at the top level and the first files unencrypted.
    QVERIFY(TestFiles::makeZip(secret, zip, {QStringLiteral("-pSECRET")}));

    ArchiveListing listing;
    QVERIFY(list(zip, &listing));
    QCOMPARE(listing.type(), QStringLiteral("zip"));
    expected.sort();
    QCOMPARE(describe(listing.entries()), expected);
    QCOMPARE(listing.unpackedSize(), expectedSize);
}

void TestArchiveListing::firstProblem_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<ArchiveListing::Problem>("problem");
    QTest::addColumn<QString>("path");

    using Problem = ArchiveListing::Problem;
    // Near misses that must pass: two dots inside a name are no step to the parent folder,
    // "update.zip.txt" only begins like a reserved name, and "docs/update.zip" is not at the top
    // level.
    QTest::newRow("clean") << "zip" << QStringList{"folder:Моды", "Моды/скрипт.lua", "readme.txt",
                                                   "notes..txt",  "update.zip.txt",  "docs/update.zip"}
                           << Problem::None << "";
    QTest::newRow("encrypted") << "zip" << QStringList{"readme.txt", "encrypted:secret.txt"} << Problem::Encrypted
                               << "secret.txt";
    QTest::newRow("symlink in zip") << "zip" << QStringList{"readme.txt", "link:shortcut"} << Problem::Link
                                    << "shortcut";
    QTest::newRow("symlink in tar") << "tar" << QStringList{"readme.txt", "link:shortcut"} << Problem::Link
                                    << "shortcut";
    QTest::newRow("hard link in tar") << "tar" << QStringList{"readme.txt", "hardlink:copy"} << Problem::Link << "copy";
    QTest::newRow("pipe in zip") << "zip" << QStringList{"readme.txt", "fifo:pipe"} << Problem::Special << "pipe";
    QTest::newRow("pipe in tar") << "tar" << QStringList{"readme.txt", "fifo:pipe"} << Problem::Special << "pipe";
    QTest::newRow("device in tar") << "tar" << QStringList{"device:tty"} << Problem::Special << "tty";
    QTest::newRow("parent folder") << "zip" << QStringList{"readme.txt", "../outside.txt"} << Problem::OutsidePath
                                   << "../outside.txt";
    // One level down and two up: the path goes to depth 1, then 0, then -1, so it leaves the
    // folder although it starts inside it.
    QTest::newRow("up from a subfolder") << "zip" << QStringList{"mods/../../outside.txt"} << Problem::OutsidePath
                                         << "mods/../../outside.txt";
#ifdef Q_OS_WIN
    // Windows' 7za keeps a backslash in a name made on Unix as a character of it (U+F05C), not as a
    // separator: refused as a backslash in a name, as elsewhere.
    const QString unixBackslash(QChar(0xF05C));
    QTest::newRow("up with backslashes") << "zip" << QStringList{"mods\\..\\..\\outside.txt"} << Problem::UnsafeName
                                         << "mods\\..\\..\\outside.txt";
    QTest::newRow("drive letter") << "zip" << QStringList{"C:\\outside.txt"} << Problem::OutsidePath
                                  << "C:" + unixBackslash + "outside.txt";
    QTest::newRow("reserved before a backslash")
        << "zip" << QStringList{"update.backup\\readme.txt"} << Problem::UnsafeName << "update.backup\\readme.txt";
#else
    // Here backslashes count as separators, so the path is judged and shown as if written with
    // "/".
    QTest::newRow("up with backslashes") << "zip" << QStringList{"mods\\..\\..\\outside.txt"} << Problem::OutsidePath
                                         << "mods/../../outside.txt";
    QTest::newRow("drive letter") << "zip" << QStringList{"C:\\outside.txt"} << Problem::OutsidePath
                                  << "C:/outside.txt";
    QTest::newRow("reserved before a backslash")
        << "zip" << QStringList{"update.backup\\readme.txt"} << Problem::ReservedName << "update.backup/readme.txt";
    // Shown as stored, the control characters escaped.
    QTest::newRow("control character") << "zip" << QStringList{"readme.txt", "data/bell\x07.txt"} << Problem::UnsafeName
                                       << "data/bell\\x07.txt";
    // The escape \x7f ends before the "o", which is no hexadecimal digit. A letter from a to f
    // there would become part of the character's code.
    QTest::newRow("delete character") << "tar" << QStringList{"data/rub\x7fout.txt"} << Problem::UnsafeName
                                      << "data/rub\\x7fout.txt";
#endif
    // No parent step, drive or reserved name is involved, so the backslashes themselves are the
    // problem, and the path is shown with them.
    QTest::newRow("backslash in a name") << "zip" << QStringList{"readme.txt", "data\\sub\\x.txt"}
                                         << Problem::UnsafeName << "data\\sub\\x.txt";
    QTest::newRow("absolute") << "zip" << QStringList{"/tmp/outside.txt"} << Problem::OutsidePath << "/tmp/outside.txt";
    QTest::newRow("reserved file") << "zip" << QStringList{"readme.txt", "update.journal"} << Problem::ReservedName
                                   << "update.journal";
    // A reserved name also covers what lies below it: the first part of the path decides.
    QTest::newRow("the updater's work folder") << "zip" << QStringList{"update.work/version.ini.german"}
                                               << Problem::ReservedName << "update.work/version.ini.german";
    QTest::newRow("the window's lock") << "zip" << QStringList{"readme.txt", "update.lock"} << Problem::ReservedName
                                       << "update.lock";
    // Case must not matter, because on a file system that ignores it this would be the reserved
    // folder itself.
    QTest::newRow("reserved folder in another case")
        << "zip" << QStringList{"Update.Staging/readme.txt"} << Problem::ReservedName << "Update.Staging/readme.txt";
    // The leading "./" is skipped for the comparison but kept in the reported path.
    QTest::newRow("reserved after ./") << "zip" << QStringList{"./update.zip"} << Problem::ReservedName
                                       << "./update.zip";
}

void TestArchiveListing::firstProblem()
{
    QFETCH(QString, format);
    QFETCH(QStringList, entries);
    QFETCH(ArchiveListing::Problem, problem);
    QFETCH(QString, path);

    ArchiveListing listing;
    QVERIFY(listCrafted(format, entries, &listing));
    // An entry lost in crafting or parsing would otherwise let a row pass without being judged,
    // above all the one that expects no problem.
    QCOMPARE(listing.entries().size(), entries.size());

    const ArchiveListing::Finding finding = listing.firstProblem(UpdateFiles::reservedNames());
    QCOMPARE(problemName(finding.problem), problemName(problem));
    // Named with "/" whichever separator the package uses, as Windows' 7za lists every path with "\\".
    QCOMPARE(finding.path, path);
}

void TestArchiveListing::firstLegacyEncodedName_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("legacy");

    // Only the last entry counts as old encoding: "readme.txt" is plain ASCII, and the folder's
    // name, though Cyrillic, is stored with the UTF-8 flag. The script clears that flag for the
    // cp866 kind.
    QTest::newRow("DOS code page") << "zip" << QStringList{"readme.txt", "folder:Моды", "cp866:Моды/скрипт.lua"}
                                   << true;
    QTest::newRow("UTF-8 flag") << "zip" << QStringList{"readme.txt", "Моды/скрипт.lua"} << false;
    // Tar names carry no code page flag to judge by.
    QTest::newRow("tar") << "tar" << QStringList{"Моды/скрипт.lua"} << false;
}

void TestArchiveListing::firstLegacyEncodedName()
{
    QFETCH(QString, format);
    QFETCH(QStringList, entries);
    QFETCH(bool, legacy);

    ArchiveListing listing;
    QVERIFY(listCrafted(format, entries, &listing));

    const QString name = listing.firstLegacyEncodedName();
    if (!legacy) {
        QCOMPARE(name, QString());
        return;
    }
    // Shown as this machine's 7za reads the DOS bytes: not ASCII, and not the author's name.
    QVERIFY2(name.endsWith(QLatin1String(".lua")), qPrintable(name));
    QVERIFY2(std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() > 0x7f; }), qPrintable(name));
    // The reported name must match an entry's path exactly, so that a caller can find the entry by
    // it.
    const auto entry = std::find_if(listing.entries().cbegin(), listing.entries().cend(),
                                    [&](const ArchiveEntry &e) { return e.path == name; });
    QVERIFY(entry != listing.entries().cend());
    QVERIFY(!entry->utf8Name);
}

void TestArchiveListing::forgedSizesSaturate()
{
    // Sizes no real entry has, as a forged header claims them: they must not read as small.
    const qint64 largest = std::numeric_limits<qint64>::max();
    // The size is 2^64 - 1, which would turn into -1 if forced into a qint64. The total must also
    // stay at the largest value when the 5 bytes of the next entry are added. The Path above the
    // dashes names the archive itself, so two entries are expected, not three.
    const ArchiveListing beyondRange = ArchiveListing::parse("--\nPath = bomb.zip\nType = zip\n\n----------\n"
                                                             "Path = claimed.bin\nSize = 18446744073709551615\n\n"
                                                             "Path = small.txt\nSize = 5\n\n");
    QCOMPARE(beyondRange.entries().size(), 2);
    QCOMPARE(beyondRange.entries().at(0).size, largest);
    QCOMPARE(beyondRange.unpackedSize(), largest);

    // Each size is 3 * 2^61 and fits a qint64, but their sum, 3 * 2^62, is above the limit of 2^63
    // - 1. Plain 64-bit addition would wrap it to -2^62, and a total below zero would pass any
    // check for too large a package.
    const ArchiveListing wrapping = ArchiveListing::parse("--\nPath = bomb.zip\nType = zip\n\n----------\n"
                                                          "Path = a.bin\nSize = 6917529027641081856\n\n"
                                                          "Path = b.bin\nSize = 6917529027641081856\n\n");
    QCOMPARE(wrapping.unpackedSize(), largest);
}

void TestArchiveListing::readerTakesOutputInAnyPieces_data()
{
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<bool>("crlf");
    // Lines, and multi-byte names, cut anywhere; line ends as Windows writes them.
    for (const int size : {1, 2, 13, 4096})
        QTest::addRow("pieces of %d bytes", size) << size << false;
    QTest::newRow("CRLF in pieces of 7 bytes") << 7 << true;
}

void TestArchiveListing::readerTakesOutputInAnyPieces()
{
    QFETCH(int, pieceSize);
    QFETCH(bool, crlf);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString content = folder.filePath(QStringLiteral("content"));
    const QString zip = folder.filePath(QStringLiteral("package.zip"));
    QVERIFY(TestFiles::writeTree(content, {{QStringLiteral("readme.txt"), "Read me.\n"},
                                           {QStringLiteral("Моды/скрипт.lua"), "print('hi')\n"},
                                           {QStringLiteral("data/a.bin"), "a"}}));
    QVERIFY(TestFiles::makeZip(content, zip, {QStringLiteral("-mcu=on")}));
    QByteArray output = TestFiles::archiverOutput(ArchiveListing::arguments(zip));
    QVERIFY(!output.isEmpty());
    // Parsed before the line ends are changed, so the CRLF row also proves that they make no
    // difference to the result.
    const ArchiveListing whole = ArchiveListing::parse(output);
    // Line ends are first brought down to "\n", as replacing directly would turn an existing
    // "\r\n" into "\r\r\n".
    if (crlf)
        output.replace("\r\n", "\n").replace("\n", "\r\n"); // Windows' 7za writes them already

    ArchiveListingReader reader;
    // mid() stops at the end of the output, so the last piece may be shorter: 10 bytes in pieces
    // of 7 come as 7 and 3.
    for (int start = 0; start < output.size(); start += pieceSize)
        reader.add(output.mid(start, pieceSize));
    const ArchiveListing pieced = reader.take();
    QCOMPARE(pieced.type(), QStringLiteral("zip"));
    QCOMPARE(describe(pieced.entries()), describe(whole.entries()));
    // Without a fixed count, two listings that were both empty would compare as equal.
    QCOMPARE(pieced.entries().size(), 5); // two folders and three files
}

// The moc file included below holds the meta-object code for the test class; since the class is
// declared in a .cpp file, the code has to be compiled along with it.
UPDATER_TEST_GUILESS_MAIN(TestArchiveListing)
#include "tst_archivelisting.moc"
