#ifndef UILANGUAGE_H
#define UILANGUAGE_H

#include <QLocale>
#include <QTranslator>

// The window's captions in the player's language, where the updater ships a translation
// (Russian); any other language keeps the English ones. Qt's own texts, such as a message
// box's buttons, follow in the same language where Qt's translation is at hand. Installed
// for as long as the object lives.
class UiLanguage
{
public:
    explicit UiLanguage(const QLocale &locale = QLocale::system());
    ~UiLanguage();

    UiLanguage(const UiLanguage &) = delete;
    UiLanguage &operator=(const UiLanguage &) = delete;

    // Where Qt's own translation is looked for: a "translations" folder beside the program, as the
    // Windows build ships it, then Qt's installed one.
    static QStringList qtTranslationFolders();

private:
    QTranslator captions;
    QTranslator qtTexts;
    bool captionsInstalled = false;
    bool qtInstalled = false;
};

#endif // UILANGUAGE_H
