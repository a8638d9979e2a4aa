// What Windows, Explorer and antivirus read from the programs an author ships, before any of their
// code runs: the manifest, the version information and the window's icon. Built for Windows only.
#include "testmain.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTest>
#include <QVersionNumber>
#include <QXmlStreamReader>

#include <algorithm>
#include <memory>
#include <type_traits>

#include <windows.h>

namespace {

// The id Windows 10 and 11 share in a manifest's supported systems.
const QString windows10 = QStringLiteral("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}");

// RT_ICON, RT_GROUP_ICON and RT_MANIFEST, which winuser.h gives in the build's character width only.
const LPCWSTR iconType = MAKEINTRESOURCEW(3);
const LPCWSTR iconGroupType = MAKEINTRESOURCEW(14);
const LPCWSTR manifestType = MAKEINTRESOURCEW(24);

struct ModuleRelease
{
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleRelease>;

// The program's resources, without running or resolving anything of it.
Module resourcesOf(const QString &program)
{
    return Module(LoadLibraryExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(program).utf16()), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

// The names of every resource of one type, numbers as digits.
QStringList resourceNames(HMODULE module, LPCWSTR type)
{
    QStringList names;
    EnumResourceNamesW(
        module, type,
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) -> BOOL {
            reinterpret_cast<QStringList *>(list)->append(IS_INTRESOURCE(name)
                                                              ? QString::number(reinterpret_cast<quintptr>(name))
                                                              : QString::fromWCharArray(name));
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&names));
    return names;
}

// How many languages a resource is given in: each is a resource of its own.
int resourceLanguages(HMODULE module, LPCWSTR type, WORD id)
{
    int count = 0;
    EnumResourceLanguagesW(
        module, type, MAKEINTRESOURCEW(id),
        [](HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR counter) -> BOOL {
            ++*reinterpret_cast<int *>(counter);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&count));
    return count;
}

QByteArray resourceBytes(HMODULE module, LPCWSTR type, LPCWSTR name)
{
    HRSRC found = FindResourceW(module, name, type);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void *data = loaded ? LockResource(loaded) : nullptr;
    return data ? QByteArray(static_cast<const char *>(data), int(SizeofResource(module, found))) : QByteArray();
}

// Each element's text, and each attribute as element@attribute, by local name.
QMap<QString, QString> manifestSettings(const QByteArray &manifest, QString *error)
{
    QMap<QString, QString> settings;
    QXmlStreamReader reader(manifest);
    while (reader.readNext() != QXmlStreamReader::Invalid && !reader.atEnd()) {
        if (!reader.isStartElement())
            continue;
        const QString element = reader.name().toString();
        for (const QXmlStreamAttribute &attribute : reader.attributes())
            settings.insert(element + '@' + attribute.name().toString(), attribute.value().toString());
        if (element == QLatin1String("longPathAware") || element == QLatin1String("dpiAwareness"))
            settings.insert(element, reader.readElementText());
    }
    *error = reader.errorString();
    return settings;
}

// One string of the version information, in the first language it lists.
QString versionString(const QByteArray &information, const QString &key)
{
    void *translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(information.constData(), L"\\VarFileInfo\\Translation", &translation, &length) || length < 4)
        return QString();
    const auto *languageAndCodePage = static_cast<const WORD *>(translation);
    const QString path = QStringLiteral("\\StringFileInfo\\%1%2\\%3")
                             .arg(languageAndCodePage[0], 4, 16, QLatin1Char('0'))
                             .arg(languageAndCodePage[1], 4, 16, QLatin1Char('0'))
                             .arg(key);
    void *value = nullptr;
    if (!VerQueryValueW(information.constData(), reinterpret_cast<LPCWSTR>(path.utf16()), &value, &length))
        return QString();
    // The length counts the terminating NUL.
    return QString::fromWCharArray(static_cast<const wchar_t *>(value), int(length) - 1);
}

#pragma pack(push, 2)
// An icon group's header and entries, as resources store them.
struct IconGroupHeader
{
    WORD reserved;
    WORD type;
    WORD count;
};
struct IconGroupEntry
{
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitsPerPixel;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

} // namespace

class TestShipping : public QObject
{
    Q_OBJECT

private slots:
    void manifest_data() { addPrograms(); }
    void manifest();
    void versionInformation_data() { addPrograms(); }
    void versionInformation();
    void updaterIcon();

private:
    static void addPrograms();
};

void TestShipping::addPrograms()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("description");
    QTest::newRow("updater") << QStringLiteral(UPDATER_PROGRAM) << "Mod Updater";
    QTest::newRow("updater-publish") << QStringLiteral(PUBLISH_TOOL) << "Mod Updater publishing tool";
}

void TestShipping::manifest()
{
    QFETCH(QString, program);
    const Module module = resourcesOf(program);
    QVERIFY2(module, qPrintable(program));

    // Exactly one, under the id Windows reads for a program: a second would fail the link or go unread.
    QCOMPARE(resourceNames(module.get(), manifestType), QStringList{QStringLiteral("1")});
    QCOMPARE(resourceLanguages(module.get(), manifestType, 1), 1);
    QString error;
    const QMap<QString, QString> settings = manifestSettings(
        resourceBytes(module.get(), manifestType, MAKEINTRESOURCEW(1)), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(settings.value("requestedExecutionLevel@level"), QStringLiteral("asInvoker"));
    QCOMPARE(settings.value("longPathAware"), QStringLiteral("true"));
    QCOMPARE(settings.value("supportedOS@Id"), windows10);
    // Qt draws the window for each monitor's scale; without it Windows would blur it.
    QVERIFY2(settings.value("dpiAwareness").startsWith("PerMonitorV2"), qPrintable(settings.value("dpiAwareness")));
}

void TestShipping::versionInformation()
{
    QFETCH(QString, program);
    QFETCH(QString, description);
    const QString nativePath = QDir::toNativeSeparators(program);
    const auto path = reinterpret_cast<LPCWSTR>(nativePath.utf16());
    DWORD unused = 0;
    QByteArray information(int(GetFileVersionInfoSizeW(path, &unused)), '\0');
    QVERIFY2(!information.isEmpty(), qPrintable(program));
    QVERIFY(GetFileVersionInfoW(path, 0, DWORD(information.size()), information.data()));

    void *value = nullptr;
    UINT length = 0;
    QVERIFY(VerQueryValueW(information.constData(), L"\\", &value, &length));
    QCOMPARE(length, UINT(sizeof(VS_FIXEDFILEINFO)));
    const auto *fixed = static_cast<const VS_FIXEDFILEINFO *>(value);
    QCOMPARE(fixed->dwSignature, DWORD(0xFEEF04BD));
    const QVersionNumber version = QVersionNumber::fromString(QStringLiteral(PROJECT_VERSION));
    const QVersionNumber fileVersion({HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                                      HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)});
    QCOMPARE(fileVersion.normalized(), version.normalized());
    QCOMPARE(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    QCOMPARE(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    QCOMPARE(fixed->dwFileType, DWORD(VFT_APP));

    QCOMPARE(versionString(information, "ProductName"), QStringLiteral("Mod Updater"));
    QCOMPARE(versionString(information, "FileDescription"), description);
    QCOMPARE(versionString(information, "ProductVersion"), QStringLiteral(PROJECT_VERSION));
    QCOMPARE(versionString(information, "FileVersion"), QStringLiteral(PROJECT_VERSION));
    QCOMPARE(versionString(information, "OriginalFilename"), QFileInfo(program).fileName());
}

void TestShipping::updaterIcon()
{
    const Module module = resourcesOf(QStringLiteral(UPDATER_PROGRAM));
    QVERIFY(module);
    // The name Qt's window takes its icon by; Explorer takes the first group.
    QCOMPARE(resourceNames(module.get(), iconGroupType), QStringList{QStringLiteral("IDI_ICON1")});

    // Explorer picks the size it shows from the group; each must be there.
    const QByteArray group = resourceBytes(module.get(), iconGroupType, L"IDI_ICON1");
    QVERIFY(group.size() >= int(sizeof(IconGroupHeader)));
    const auto *header = reinterpret_cast<const IconGroupHeader *>(group.constData());
    QCOMPARE(header->type, WORD(1));
    QCOMPARE(group.size(), int(sizeof(IconGroupHeader) + header->count * sizeof(IconGroupEntry)));
    const auto *entries = reinterpret_cast<const IconGroupEntry *>(header + 1);
    QList<int> sizes;
    for (int index = 0; index < header->count; ++index) {
        const IconGroupEntry &entry = entries[index];
        sizes.append(entry.width == 0 ? 256 : entry.width);
        QCOMPARE(DWORD(resourceBytes(module.get(), iconType, MAKEINTRESOURCEW(entry.id)).size()), entry.bytes);
    }
    std::sort(sizes.begin(), sizes.end());
    QCOMPARE(sizes, (QList<int>{16, 32, 48, 256}));
}

UPDATER_TEST_MAIN(TestShipping)
#include "tst_shipping.moc"
