#ifndef TESTMAIN_H
#define TESTMAIN_H

#include "processend.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTest>

// Qt Test's QTEST_MAIN and QTEST_GUILESS_MAIN, the process ended as the updater's is (ProcessEnd): a test
// program's windows and flows end just before it does, and under Wine its exit could otherwise wait for good
// after the last test had passed.
#define UPDATER_TEST_MAIN_WITH(Application, TestObject)                                                                \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        int result = 0;                                                                                                \
        {                                                                                                              \
            Application app(argc, argv);                                                                               \
            app.setAttribute(Qt::AA_Use96Dpi, true);                                                                   \
            TestObject tc;                                                                                             \
            QTEST_SET_MAIN_SOURCE_PATH                                                                                 \
            result = QTest::qExec(&tc, argc, argv);                                                                    \
        }                                                                                                              \
        return ProcessEnd::finish(result);                                                                             \
    }

#define UPDATER_TEST_MAIN(TestObject) UPDATER_TEST_MAIN_WITH(QApplication, TestObject)
#define UPDATER_TEST_GUILESS_MAIN(TestObject) UPDATER_TEST_MAIN_WITH(QCoreApplication, TestObject)

#endif // TESTMAIN_H
