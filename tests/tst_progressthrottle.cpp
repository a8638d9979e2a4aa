#include "testmain.h"
#include "progressthrottle.h"

#include <QTest>

class TestProgressThrottle : public QObject
{
    Q_OBJECT

private slots:
    void thinsOutAndKeepsTheLast();
    void drawsAgainAfterTheInterval();
};

void TestProgressThrottle::thinsOutAndKeepsTheLast()
{
    ProgressThrottle throttle(60000);
    qint64 received = -1;
    qint64 total = -1;
    QVERIFY(!throttle.takePending(&received, &total));
    QVERIFY(throttle.admit(10, 100));  // the first report shows at once
    QVERIFY(!throttle.admit(20, 100)); // then they wait their turn
    QVERIFY(!throttle.admit(30, -1));
    QVERIFY(throttle.takePending(&received, &total));
    QCOMPARE(received, qint64(30));
    QCOMPARE(total, qint64(-1));
    QVERIFY(!throttle.takePending(&received, &total));
    QVERIFY(!throttle.admit(40, 100));
    QVERIFY(throttle.admit(100, 100)); // the end always shows
    QVERIFY(!throttle.takePending(&received, &total));
}

void TestProgressThrottle::drawsAgainAfterTheInterval()
{
    ProgressThrottle throttle(20);
    QVERIFY(throttle.admit(1, 100));
    QVERIFY(!throttle.admit(2, 100));
    // Time passing is the event here; admit() changes state, so it is asked once.
    QTest::qSleep(40);
    QVERIFY(throttle.admit(3, 100));
}

UPDATER_TEST_MAIN(TestProgressThrottle)
#include "tst_progressthrottle.moc"
