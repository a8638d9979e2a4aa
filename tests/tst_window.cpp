/*
 * Runs the real updater window, built by TestWindow from a settings.ini text, and pins down what a
 * player sees before pressing anything, plus the About box. A test with a matching _data slot runs
 * once per row, and its QFETCH calls read that row's columns. Language is tested in two ways:
 * inside this process, by making a UiLanguage before the window, and in a separate process started
 * through WindowProbe, whose system language can be set. The remaining tests fix the layout, the
 * title text and the order of the window's slots.
 */
#include "testmain.h"
#include "expectedtexts.h"
#include "testfiles.h"
#include "testwindow.h"
#include "uilanguage.h"
#include "updater.h"
#include "windowprobe.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The id registered under a type's name: Qt 6 finds it with fromName(), Qt 5 with type(), deprecated in 6.
int registeredTypeId(const char *typeName)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Both branches give QMetaType::UnknownType for a name nobody registered, which slotOrder()
    // relies on.
    return QMetaType::type(typeName);
#else
    return QMetaType::fromName(typeName).id();
#endif
}

// The form's title, then the captions of Search, Download, Install and About.
const QStringList englishCaptions{"Updater", "Search", "Download", "Install", "About"};
// The order must match englishCaptions, because captionsFollowLanguage() compares the window's
// captions with either list position by position.
const QStringList russianCaptions{QString::fromUtf8("Обновление"), QString::fromUtf8("Поиск"),
                                  QString::fromUtf8("Загрузить"), QString::fromUtf8("Установить"),
                                  QString::fromUtf8("О программе")};

} // namespace

class TestWindowForm : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs each private slot as a test and finds its rows by name: X_data() is called first
    // and fills the table for X(). Renaming one of a pair without the other would leave the test
    // without data.
    void buttons_data();
    void buttons();
    void captionsFollowLanguage_data();
    void captionsFollowLanguage();
    void captionsFollowSystemLanguage_data();
    void captionsFollowSystemLanguage();
    void layout();
    void startState();
    void title_data();
    void title();
    void slotOrder();
    void aboutShowsSameBoxEachTime();
};

void TestWindowForm::buttons_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled");
    // The literals land in QString columns because QTest turns a const char pointer into a
    // QString; the type streamed must match the column's type, or the row is refused at run time.
    QTest::newRow("search") << "btnSearch"
                            << "Search" << true;
    QTest::newRow("download") << "btnDownload"
                              << "Download" << false;
    QTest::newRow("install") << "btnInstall"
                             << "Install" << false;
    QTest::newRow("about") << "btnAbout"
                           << "About" << true;
}

void TestWindowForm::buttons()
{
    QFETCH(QString, objectName);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    TestWindow test(TestWindow::settingsIni("Demo", "3", "http://127.0.0.1:1"));
    // QVERIFY returns from the method when it fails, so the lines below can rely on a window that
    // was really made.
    QVERIFY(test.isValid());
    QPushButton *button = test.button(objectName.toLatin1());
    QVERIFY(button);
    QCOMPARE(button->text(), caption);
    QCOMPARE(button->isEnabled(), enabled);
}

void TestWindowForm::captionsFollowLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<bool>("russian");
    QTest::newRow("russian") << "ru_RU" << russianCaptions << true;
    // The language alone decides, not the country: Russian as set up for Ukraine gets the same
    // captions as ru_RU.
    QTest::newRow("russian elsewhere") << "ru_UA" << russianCaptions << true;
    QTest::newRow("english") << "en_US" << englishCaptions << false;
    QTest::newRow("C") << "C" << englishCaptions << false;
    // With no German captions to use, the window keeps the English ones rather than showing gaps.
    QTest::newRow("a language without a translation") << "de_DE" << englishCaptions << false;
}

void TestWindowForm::captionsFollowLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, captions);
    // Kept apart from the captions because Qt's own texts turn Russian only when Qt's translation
    // file is also found, while the window's captions do so regardless.
    QFETCH(bool, russian);
    {
        // Made before the window, so that the language is in force while the window sets its
        // captions. The inner block ends its life before the second half of the test, and the
        // window, declared later, is destroyed first.
        const UiLanguage language{QLocale(locale)};
        TestWindow test(TestWindow::settingsIni("Demo", "3", "http://127.0.0.1:1"));
        QVERIFY(test.isValid());
        QCOMPARE(QStringList({test.window().windowTitle(), test.button("btnSearch")->text(),
                              test.button("btnDownload")->text(), test.button("btnInstall")->text(),
                              test.button("btnAbout")->text()}),
                 captions);
        // Qt's own buttons follow, where Debian's Qt translations are installed or the Windows build ships them.
        const QStringList folders = UiLanguage::qtTranslationFolders();
        // The expected text depends on the machine: one folder holding the file is enough to
        // expect Russian from Qt, and with none the test still passes by expecting English.
        const bool qtRussianAtHand = std::any_of(folders.cbegin(), folders.cend(), [](const QString &folder) {
            return QFileInfo::exists(QDir(folder).filePath(QStringLiteral("qtbase_ru.qm")));
        });
        // translate() returns its source text when no installed translator knows it, so "&Yes"
        // stands for "no translation in force".
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"),
                 russian && qtRussianAtHand ? QString::fromUtf8("&Да") : QStringLiteral("&Yes"));
    }
    // Gone with the object: a window made now is in English again.
    TestWindow test(TestWindow::settingsIni("Demo", "3", "http://127.0.0.1:1"));
    QVERIFY(test.isValid());
    QCOMPARE(test.button("btnSearch")->text(), QStringLiteral("Search"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Yes"));
}

void TestWindowForm::captionsFollowSystemLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("languages"); // the languages the player prefers, in order; empty: the locale's
    QTest::addColumn<QStringList>("captions");
    QTest::newRow("russian system") << "ru_RU.UTF-8" << QString() << russianCaptions;
    QTest::newRow("C") << "C" << QString() << englishCaptions;
    // The first preferred language wins when it can be served, although Russian stands further
    // down the list.
    QTest::newRow("english, then russian") << "en_US.UTF-8"
                                           << "en_US:ru_RU" << englishCaptions;
    // German cannot be served, so the next preference is taken: Russian here, whereas de_DE with
    // no second choice gives English in captionsFollowLanguage().
    QTest::newRow("german, then russian") << "de_DE.UTF-8"
                                          << "de_DE:ru_RU" << russianCaptions;
}

// A separate process is used because the system language comes from the environment a process is
// started with; this also keeps the other tests in this process unaffected.
void TestWindowForm::captionsFollowSystemLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, languages);
    QFETCH(QStringList, captions);
#ifdef Q_OS_WIN
    QSKIP("Windows takes the system's language from its own settings, not from the environment.");
#endif
    // Declared before the probe, so it is destroyed after it: the folder is removed only once the
    // process working in it is gone.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(
        TestFiles::write(folder.filePath("settings.ini"), TestWindow::settingsIni("Demo", "3", "http://127.0.0.1:1")));
    WindowProbe player(folder.path());
    // Has to come before run(), which starts the process with this language.
    player.setSystemLanguage(locale, languages);
    QVERIFY(player.run());
    QCOMPARE(player.captions(), captions);
    // The expected log is the same for each row: the language changes captions, not the lines
    // logged at the start.
    QCOMPARE(player.logLines(), ExpectedText::startLines("Demo", "3"));
}

void TestWindowForm::layout()
{
    TestWindow test(TestWindow::settingsIni("Demo", "3", "http://127.0.0.1:1"));
    QVERIFY(test.isValid());
    Updater &window = test.window();
    QCOMPARE(window.objectName(), QStringLiteral("Updater"));
    QCOMPARE(window.size(), QSize(343, 318));

    // qobject_cast gives null for a layout of another kind, so the check below also proves the
    // type.
    auto *grid = qobject_cast<QGridLayout *>(window.layout());
    QVERIFY(grid);
    QCOMPARE(grid->objectName(), QStringLiteral("gridLayout"));
    QCOMPARE(grid->rowCount(), 2);
    auto *top = qobject_cast<QHBoxLayout *>(grid->itemAtPosition(0, 0)->layout());
    auto *bottom = qobject_cast<QVBoxLayout *>(grid->itemAtPosition(1, 0)->layout());
    QVERIFY(top && bottom);
    QCOMPARE(top->objectName(), QStringLiteral("horizontalLayout"));
    QCOMPARE(bottom->objectName(), QStringLiteral("verticalLayout"));

    QCOMPARE(top->count(), 2);
    // These comparisons are between pointers: the very button found by name must sit at this
    // place, not merely one that looks like it.
    QCOMPARE(top->itemAt(0)->widget(), test.button("btnSearch"));
    QCOMPARE(top->itemAt(1)->widget(), test.button("btnDownload"));
    QCOMPARE(bottom->count(), 3);
    QCOMPARE(bottom->itemAt(0)->widget(), test.log());
    QCOMPARE(bottom->itemAt(1)->widget(), test.button("btnInstall"));
    QCOMPARE(bottom->itemAt(2)->widget(), test.button("btnAbout"));
    QVERIFY(test.log()->isReadOnly());
}

void TestWindowForm::startState()
{
    TestWindow test(TestWindow::settingsIni("Demo", "3", "http://127.0.0.1:1"));
    QVERIFY(test.isValid());
    // main changes the title; until then the form's own one stands.
    QCOMPARE(test.window().windowTitle(), QStringLiteral("Updater"));
    QCOMPARE(test.window().getModName(), QStringLiteral("Demo"));
    QCOMPARE(test.logLines(), ExpectedText::startLines("Demo", "3"));
}

void TestWindowForm::title_data()
{
    QTest::addColumn<QString>("modName");
    QTest::addColumn<QString>("title");
    QTest::newRow("latin") << "Demo"
                           << "Demo Updater";
    QTest::newRow("empty keeps the space") << ""
                                           << " Updater";
    QTest::newRow("cyrillic") << QString::fromUtf8("Моя Сборка") << QString::fromUtf8("Моя Сборка Updater");
}

void TestWindowForm::title()
{
    QFETCH(QString, modName);
    QFETCH(QString, title);
    // titleFor() is static, so the title can be tested without making a window.
    QCOMPARE(Updater::titleFor(modName), title);
}

void TestWindowForm::slotOrder()
{
    const QMetaObject &meta = Updater::staticMetaObject;
    const QList<QByteArray> expected = {"Search()",
                                        "Download()",
                                        "Install()",
                                        "About()",
                                        "onSearchResult(QNetworkReply*)",
                                        "onDownloadResult(QNetworkReply*)",
                                        "onProgress(qlonglong,qlonglong)"};
    for (int i = 0; i < expected.size(); ++i) {
        // methodOffset() skips the methods inherited from the base classes, so index 0 is the
        // first one Updater declares itself. The meta-object lists signals ahead of slots, so a
        // signal added to Updater would shift the indexes and fail the first comparison.
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        QCOMPARE(method.methodSignature(), expected.at(i));
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Private);
    }
    // A queued signal can carry an argument only if its type is registered under the name in the
    // signature.
    QVERIFY(registeredTypeId("QNetworkReply*") != QMetaType::UnknownType);
}

void TestWindowForm::aboutShowsSameBoxEachTime()
{
    TestWindow test(TestWindow::settingsIni("Demo", "3", "http://127.0.0.1:1"));
    QVERIFY(test.isValid());
    QList<QMessageBox *> shown;
    for (int press = 0; press < 2; ++press) {
        // The box is modal: inspect and close it from inside its own event loop.
        QTimer::singleShot(0, this, [&shown] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // Stored even when null, so that the count stays one per press and a box that did not
            // open is caught by the checks after the loop.
            shown << box;
            if (box)
                box->done(0);
        });
        // click() returns only after the box is closed, which is why the timer must be set before
        // it.
        test.button("btnAbout")->click();
    }
    QCOMPARE(shown.size(), 2);
    QVERIFY(shown.at(0));
    // Equal pointers show that the second press reopened the first box instead of making another.
    QCOMPARE(shown.at(1), shown.at(0));
    QMessageBox *box = shown.at(0);
    QCOMPARE(box->textFormat(), Qt::RichText);
    QVERIFY(box->text().startsWith(QStringLiteral("Korvane\n")));
    QVERIFY(box->text().contains(QString::fromUtf8(" Разработано с помощью QT Framework.\n Links:\n ")));
    QVERIFY(box->text().contains(QString::fromUtf8("\nРазработчик: ")));
    // The pieces checked above account for the four line feeds: one after the first line, two
    // around the links heading and one before the last line. A fifth would mean an extra line in
    // the box.
    QCOMPARE(box->text().count(QLatin1Char('\n')), 4);
}

UPDATER_TEST_MAIN(TestWindowForm)
#include "tst_window.moc"
