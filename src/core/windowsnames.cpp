#include "windowsnames.h"

#include "updatefiles.h"

#include <QDir>
#include <QStringView>

#include <algorithm>
#include <numeric>
#include <vector>

namespace WindowsNames {

namespace {

// Windows opens a device for these names whatever extension follows, in any letter case.
bool isDeviceName(QStringView part)
{
    // The name before the first dot, without the spaces Windows drops there: "nul .txt" is NUL too.
    const qsizetype dot = part.indexOf(QLatin1Char('.'));
    QStringView name = dot < 0 ? part : part.left(dot);
    while (name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    const auto is = [&](const char *device) { return name.compare(QLatin1String(device), Qt::CaseInsensitive) == 0; };
    if (name.size() == 3)
        return is("CON") || is("PRN") || is("AUX") || is("NUL");
    if (name.size() != 4)
        return false;
    const char16_t number = name.at(3).unicode();
    name.chop(1);
    // Superscript one, two and three count as the digits.
    return (is("COM") || is("LPT"))
           && ((number >= u'1' && number <= u'9') || number == u'\u00b9' || number == u'\u00b2' || number == u'\u00b3');
}

// Control characters are refused before, with backslashes, on every system (ArchiveListing::firstProblem()).
bool isForbidden(QChar c)
{
    return QLatin1String("<>:\"|?*").contains(c);
}

// What keeps one entry's path, with "/" between its parts, from being made as it is on Windows.
Finding ofParts(const QString &entryPath, const QString &path)
{
    for (qsizetype start = 0; start < path.size();) {
        qsizetype end = path.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = path.size();
        const QStringView part = QStringView(path).mid(start, end - start);
        start = end + 1;
        const auto forbidden = std::find_if(part.cbegin(), part.cend(), isForbidden);
        if (forbidden != part.cend())
            return {Defect::ForbiddenCharacter, entryPath, QString(*forbidden), 0};
        if (isDeviceName(part))
            return {Defect::DeviceName, entryPath, part.toString(), 0};
        if (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' ')))
            return {Defect::TrailingDotOrSpace, entryPath, part.toString(), 0};
    }
    return {};
}

// Windows matches names by its own upper-case table, one UTF-16 unit at a time; Unicode case
// folding, the same in every locale, pairs letters as it does, Cyrillic ones among them. Folded
// unit by unit, ASCII straight away, a hundred thousand paths sort without a folded copy of each.
char16_t folded(QChar c)
{
    const char16_t unit = c.unicode();
    if (unit < 0x80)
        return unit >= u'A' && unit <= u'Z' ? char16_t(unit + (u'a' - u'A')) : unit;
    return c.toCaseFolded().unicode();
}

// Where two paths stop being the same path to Windows.
qsizetype foldedMismatch(const QString &a, const QString &b)
{
    const qsizetype common = std::min(a.size(), b.size());
    const QChar *const x = a.constData();
    const QChar *const y = b.constData();
    qsizetype i = 0;
    while (i < common && (x[i] == y[i] || folded(x[i]) == folded(y[i])))
        ++i;
    return i;
}

// Orders paths part by part, as Windows compares them: whatever lies in a folder directly
// follows the folder itself, before any name that merely begins like it ("data", "data/a",
// "data.txt"). Equal paths keep the listing's order, so a package is always refused alike.
bool partsBefore(const QString &a, int aEntry, const QString &b, int bEntry)
{
    const qsizetype i = foldedMismatch(a, b);
    if (i == b.size())
        return i == a.size() && aEntry < bEntry;
    if (i == a.size())
        return true;
    const auto rank = [](QChar c) { return c == QLatin1Char('/') ? 0 : int(folded(c)) + 1; };
    return rank(a.at(i)) < rank(b.at(i));
}

// Whether two paths pass through a folder or file that Windows takes for one, spelt differently.
bool caseTwins(const QString &a, const QString &b)
{
    qsizetype common = foldedMismatch(a, b);
    const bool atPartEnd = (common == a.size() || a.at(common) == QLatin1Char('/'))
                           && (common == b.size() || b.at(common) == QLatin1Char('/'));
    // Back to the end of the last part both have whole.
    if (!atPartEnd)
        common = common > 0 ? std::max<qsizetype>(a.lastIndexOf(QLatin1Char('/'), int(common - 1)), 0) : 0;
    return QStringView(a).left(common) != QStringView(b).left(common);
}

} // namespace

int stagingPrefixLength(const QString &modFolder)
{
    // A separator is one character on Windows as here.
    return int(QDir(modFolder).filePath(UpdateFiles::staging).size()) + 1;
}

int shortestStagingPrefixLength()
{
    return int(QStringLiteral("C:\\").size() + UpdateFiles::staging.size()) + 1;
}

Finding firstProblem(const ArchiveListing &listing, std::optional<int> prefixLength)
{
    const QVector<ArchiveEntry> &entries = listing.entries();
    std::vector<QString> paths;
    paths.reserve(size_t(entries.size()));
    for (const ArchiveEntry &entry : entries) {
        paths.push_back(ArchiveListing::unpackedPath(entry.path));
        const Finding finding = ofParts(ArchiveListing::shownPath(entry.path), paths.back());
        if (!finding.ok())
            return finding;
        const int length = prefixLength.value_or(0) + int(paths.back().size());
        if (prefixLength && length > maxPathLength)
            return {Defect::TooLong, ArchiveListing::shownPath(entry.path), QString(), length, *prefixLength};
    }

    // Sorted so, the paths through any one folder or file lie together, and two spellings
    // of one of them meet somewhere as neighbours.
    std::vector<int> order(paths.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return partsBefore(paths[a], a, paths[b], b); });
    for (size_t i = 1; i < order.size(); ++i) {
        const int earlier = std::min(order[i - 1], order[i]);
        const int later = std::max(order[i - 1], order[i]);
        if (caseTwins(paths[earlier], paths[later]))
            return {Defect::CaseTwin, ArchiveListing::shownPath(entries.at(later).path),
                    ArchiveListing::shownPath(entries.at(earlier).path), 0};
    }
    return {};
}

} // namespace WindowsNames
