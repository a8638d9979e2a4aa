#include "uilanguage.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>

// The compiled translations live in the library's resources; a static library's need
// registering by hand. Outside any namespace, as Q_INIT_RESOURCE requires.
static void registerTranslations()
{
    Q_INIT_RESOURCE(translations);
}

namespace {

QString installedQtTranslations()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#else
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#endif
}

} // namespace

UiLanguage::UiLanguage(const QLocale &locale)
{
    registerTranslations();
    // The player's languages in their order, up to English, the captions' own: a system in English
    // that lists Russian after it keeps the English captions.
    QLocale spoken(QLocale::English);
    for (const QString &language : locale.uiLanguages()) {
        const QLocale candidate(language);
        if (candidate.language() == QLocale::English)
            break;
        if (captions.load(candidate, QStringLiteral("updater"), QStringLiteral("_"),
                          QStringLiteral(":/translations"))) {
            captionsInstalled = QCoreApplication::installTranslator(&captions);
            spoken = candidate;
            break;
        }
    }
    // Only for a language the updater speaks: Qt's buttons in German beside English captions help no one.
    if (!captionsInstalled)
        return;
    for (const QString &folder : qtTranslationFolders()) {
        if (qtTexts.load(spoken, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            qtInstalled = QCoreApplication::installTranslator(&qtTexts);
            break;
        }
    }
}

UiLanguage::~UiLanguage()
{
    if (qtInstalled)
        QCoreApplication::removeTranslator(&qtTexts);
    if (captionsInstalled)
        QCoreApplication::removeTranslator(&captions);
}

QStringList UiLanguage::qtTranslationFolders()
{
    // Qt on Windows places its translations relative to Qt6Core.dll's prefix, above the mod folder:
    // the shipped copy is found beside the program instead.
    return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
            installedQtTranslations()};
}
