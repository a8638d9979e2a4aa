/*
 * Tests the rules that decide whether the paths in an archive can be created on Windows. Each row
 * of the table gives a list of paths, the length of the folder path in front of them and the one
 * finding expected; firstProblem() turns the list into an ArchiveListing and compares the finding
 * field by field. A second test fixes how long that folder path is taken to be, which the length
 * rows of the table build on.
 */
#include "testmain.h"
#include "archivelisting.h"
#include "testfiles.h"
#include "windowsnames.h"

#include <QTest>

// Lets the enum travel through addColumn() and QFETCH, which store values by registered type. It
// must stand at file scope, ahead of the first use.
Q_DECLARE_METATYPE(WindowsNames::Defect)

namespace {

// No prefix: the caller does not know where the package is unpacked.
const int noPrefix = -1;

} // namespace

class TestWindowsNames : public QObject
{
    Q_OBJECT

private slots:
    void firstProblem_data();
    void firstProblem();
    void stagingPrefixLength();
};

void TestWindowsNames::firstProblem_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<int>("prefixLength");
    QTest::addColumn<WindowsNames::Defect>("defect");
    QTest::addColumn<QString>("path");
    // What this holds depends on the defect: the earlier spelling for twins, the one path
    // component at fault for device names and trailing characters, the character itself when
    // forbidden, and nothing for a path that is too long.
    QTest::addColumn<QString>("detail");
    // Counts the prefix as well as the path, and is 0 for defects other than TooLong.
    QTest::addColumn<int>("length");

    using D = WindowsNames::Defect;
    const int shortest = WindowsNames::shortestStagingPrefixLength();
    // 100 + 1 + 136 + 4 = 241. Behind the shortest prefix of 18 characters that makes 259, the
    // longest full path accepted; one character more makes 260, which is refused.
    const QString longest = QString(100, 'a') + '/' + QString(136, 'b') + ".txt"; // 241 characters

    // Names only close to those Windows refuses.
    QTest::newRow("near misses")
        << QStringList{"console.txt", "com10.txt",       "com0.txt",   "nul-free.txt", "auxiliary/a.txt",
                       "lpt.cfg",     "Data/map.v2.txt", "Data/a.txt", "Data/b.txt",   ".hidden",
                       longest}
        << shortest << D::None << QString() << QString() << 0;
    // Twins must differ in spelling, so an exact repeat is not one.
    QTest::newRow("one path listed twice")
        << QStringList{"data/a.txt", "data/a.txt"} << noPrefix << D::None << QString() << QString() << 0;

    // Two spellings of one path: the later entry is named, with the earlier.
    QTest::newRow("case twins") << QStringList{"Data/a.txt", "data/A.txt"} << noPrefix << D::CaseTwin << "data/A.txt"
                                << "Data/a.txt" << 0;
    // Shows that the position in the listing decides which spelling is reported, not the alphabet.
    QTest::newRow("case twins, listed the other way")
        << QStringList{"data/A.txt", "Data/a.txt"} << noPrefix << D::CaseTwin << "Data/a.txt"
        << "data/A.txt" << 0;
    // The files differ; the clash is between the folders, and it must be seen beyond the Latin
    // letters too.
    QTest::newRow("Cyrillic case twins") << QStringList{"Моды/a.lua", "моды/b.lua"} << noPrefix << D::CaseTwin
                                         << "моды/b.lua"
                                         << "Моды/a.lua" << 0;
    // The entries in between must not hide the clash, so comparing neighbours in listing order
    // would not be enough.
    QTest::newRow("twin folders apart in the listing")
        << QStringList{"Data/a.txt", "other.txt", "data.txt", "data/b.txt"} << noPrefix << D::CaseTwin << "data/b.txt"
        << "Data/a.txt" << 0;
    // Sorted plainly, "textures.txt" would lie between the two.
    QTest::newRow("a folder and a file in its twin")
        << QStringList{"Textures", "textures.txt", "textures/x.dds"} << noPrefix << D::CaseTwin << "textures/x.dds"
        << "Textures" << 0;
    // The finding gives both paths with forward slashes, whichever separator the listing used.
    QTest::newRow("twins with Windows separators")
        << QStringList{"Data\\a.txt", "data\\A.txt"} << noPrefix << D::CaseTwin << "data/A.txt"
        << "Data/a.txt" << 0;

    // Device names, with any extension, in any letter case, in any folder.
    QTest::newRow("con") << QStringList{"con"} << noPrefix << D::DeviceName << "con"
                         << "con" << 0;
    QTest::newRow("Aux.txt") << QStringList{"Aux.txt"} << noPrefix << D::DeviceName << "Aux.txt"
                             << "Aux.txt" << 0;
    // The path names the whole entry, the detail only the component that Windows refuses.
    QTest::newRow("nul in a folder") << QStringList{"data/nul.dds"} << noPrefix << D::DeviceName << "data/nul.dds"
                                     << "nul.dds" << 0;
    QTest::newRow("a folder named prn") << QStringList{"PRN/readme.txt"} << noPrefix << D::DeviceName
                                        << "PRN/readme.txt"
                                        << "PRN" << 0;
    QTest::newRow("com1.ini") << QStringList{"com1.ini"} << noPrefix << D::DeviceName << "com1.ini"
                              << "com1.ini" << 0;
    // A superscript digit counts as a port number just as a plain one does.
    QTest::newRow("LPT³") << QStringList{"LPT³.cfg"} << noPrefix << D::DeviceName << "LPT³.cfg"
                          << "LPT³.cfg" << 0;
    // The space before the extension does not save the name: what is left in front of it is still
    // a device.
    QTest::newRow("space before the extension") << QStringList{"nul .txt"} << noPrefix << D::DeviceName << "nul .txt"
                                                << "nul .txt" << 0;

    QTest::newRow("trailing dot") << QStringList{"readme."} << noPrefix << D::TrailingDotOrSpace << "readme."
                                  << "readme." << 0;
    // The rule holds for each component, not just the last, and the detail keeps the space that is
    // at fault.
    QTest::newRow("folder with a trailing space")
        << QStringList{"data /x.txt"} << noPrefix << D::TrailingDotOrSpace << "data /x.txt"
        << "data " << 0;

    QTest::newRow("colon") << QStringList{"notes:draft.txt"} << noPrefix << D::ForbiddenCharacter << "notes:draft.txt"
                           << ":" << 0;
    QTest::newRow("question mark") << QStringList{"what?.txt"} << noPrefix << D::ForbiddenCharacter << "what?.txt"
                                   << "?" << 0;
    QTest::newRow("pipe in a folder") << QStringList{"a|b/c.txt"} << noPrefix << D::ForbiddenCharacter << "a|b/c.txt"
                                      << "|" << 0;
    // The loop covers the rest of the forbidden characters; its first row has the path "x<y" and
    // expects the detail "<". addRow() is used because it formats the row's name.
    for (const char *character : {"<", ">", "\"", "*"})
        QTest::addRow("character %s", character)
            << QStringList{QStringLiteral("x%1y").arg(QLatin1String(character))} << noPrefix << D::ForbiddenCharacter
            << QStringLiteral("x%1y").arg(QLatin1String(character)) << QString::fromLatin1(character) << 0;
    // The character is what keeps the entry from being made at all.
    QTest::newRow("forbidden character in a device name")
        << QStringList{"con:"} << noPrefix << D::ForbiddenCharacter << "con:"
        << ":" << 0;
    // Listing order decides, not the kind of defect: "con" is also refused, but stands later.
    QTest::newRow("first problem in the listing")
        << QStringList{"ok.txt", "x|y.txt", "con"} << noPrefix << D::ForbiddenCharacter << "x|y.txt"
        << "|" << 0;

    // Under "C:\update.staging\", the shortest place a mod's file passes through.
    QTest::newRow("longest path that fits")
        << QStringList{longest} << shortest << D::None << QString() << QString() << 0;
    // 18 + 242 = 260. The short entry ahead of it shows that the search goes on past paths that
    // fit.
    QTest::newRow("path one character too long")
        << QStringList{"readme.txt", longest + "x"} << shortest << D::TooLong << longest + "x" << QString() << 260;
    QTest::newRow("long path where the prefix is unknown")
        << QStringList{longest + "x"} << noPrefix << D::None << QString() << QString() << 0;
}

void TestWindowsNames::firstProblem()
{
    QFETCH(QStringList, paths);
    QFETCH(int, prefixLength);
    QFETCH(WindowsNames::Defect, defect);
    QFETCH(QString, path);
    QFETCH(QString, detail);
    QFETCH(int, length);

    const ArchiveListing listing = TestFiles::listingOf(paths);
    // Makes sure the listing kept each path, repeats included; a dropped entry would make the rows
    // about twins pass or fail for the wrong reason.
    QCOMPARE(listing.entries().size(), paths.size());
    // The table's column is a plain int, so -1 stands for "unknown" there and becomes an empty
    // optional here.
    const WindowsNames::Finding finding = WindowsNames::firstProblem(
        listing, prefixLength == noPrefix ? std::nullopt : std::optional<int>(prefixLength));
    QCOMPARE(finding.defect, defect);
    QCOMPARE(finding.ok(), defect == WindowsNames::Defect::None);
    QCOMPARE(finding.path, path);
    QCOMPARE(finding.detail, detail);
    QCOMPARE(finding.length, length);
    // The folder's length is reported only along with TooLong, where it explains the total.
    QCOMPARE(finding.folderLength, defect == WindowsNames::Defect::TooLong ? prefixLength : 0);
}

// For "C:/Games/Mod" that is 12 + 1 + 14 + 1 = 28 characters. A mod at the root of a drive gives
// the shortest case, 3 + 14 + 1 = 18, since the root already ends in a separator.
void TestWindowsNames::stagingPrefixLength()
{
    // What lies in front of an entry's path: the mod folder, the staging folder and a separator.
    QCOMPARE(WindowsNames::stagingPrefixLength(QStringLiteral("C:/Games/Mod")),
             QStringLiteral("C:/Games/Mod/update.staging/").size());
    QCOMPARE(WindowsNames::shortestStagingPrefixLength(), QStringLiteral("C:\\update.staging\\").size());
}

UPDATER_TEST_GUILESS_MAIN(TestWindowsNames)
#include "tst_windowsnames.moc"
