// What each page writes when it becomes the current page, and the ambient
// light page's comparator polling, against the simulated board.

#include <QSignalSpy>

#include <mutex>
#include <vector>

#include "rig/connection_rig.h"
#include "session/comparator_poller.h"

using namespace rig;

namespace {

// Whether the board has answered a lamp command since it had sent `since` replies.
bool lampReplied(Rig& rig, std::size_t since)
{
    const auto sent = rig.sim.sent();
    for (std::size_t i = since; i < sent.size(); ++i)
        if (int(sent[i].frame[2]) == *replyCodeOf("LED_RSP"))
            return true;
    return false;
}

} // namespace

Q_DECLARE_METATYPE(QVector<Expected>)

class tst_Pages : public QObject {
    Q_OBJECT

    // One connection for the whole table: the rows run in order, and the
    // interrupt page's "once per connection" depends on that.
    std::unique_ptr<Rig> m_rig;

private slots:
    void initTestCase()
    {
        m_rig = std::make_unique<Rig>(SimChip::BKL520, Waits::Short);
        QVERIFY(m_rig->sim.start());
        connectToBoard(*m_rig);
    }

    void cleanupTestCase()
    {
        m_rig.reset();
    }

    void enteringPageWritesItsDefaults_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QVector<Expected>>("frames");
        const QVector<Expected> backlight = {{"BLSEN", WRITE, 0x00}, {"CFGR", WRITE, 0x00}, {"MDCR", WRITE, 0x21}};
        QTest::newRow("backlight") << 1 << "--- BACKLIGHT TAB ---" << backlight;
        // the sink buttons' choice (LED 2 and 5) comes back as independent sinks
        QTest::newRow("sink") << 2 << "--- SINK TAB ---"
                              << QVector<Expected>{{"BLSEN", WRITE, 0x12}, {"MDCR", WRITE, 0x24}};
        QTest::newRow("interrupt, first visit")
            << 3 << "--- INTERRUPT TAB ---" << QVector<Expected>{{"BLSEN", WRITE, 0x00}, {"MDCR", WRITE, 0x60}};
        QTest::newRow("home keeps the interrupt configuration")
            << 0 << "--- HOME TAB ---"
            << QVector<Expected>{{"BLSEN", WRITE, 0x00}, {"CFGR", WRITE, 0x00}, {"MDCR", WRITE, 0x61}};
        QTest::newRow("interrupt, second visit writes nothing") << 3 << "--- INTERRUPT TAB ---" << QVector<Expected>{};
        QTest::newRow("ambient light")
            << 4 << "--- AMBIENT LIGHT SENSING TAB ---"
            << QVector<Expected>{{"BLSEN", WRITE, 0x00}, {"CFGR", WRITE, 0x00}, {"MDCR", WRITE, 0x63}, {"CFGR", READ, 0}};
    }

    void enteringPageWritesItsDefaults()
    {
        QFETCH(int, tab);
        QFETCH(QString, separator);
        QFETCH(QVector<Expected>, frames);
        Rig& rig = *m_rig;
        rig.registers().setD2EN(1);
        rig.registers().setD5EN(1);
        // the previous row's frames answered and their replies decoded
        QTRY_VERIFY(rig.sim.sent().size() >= rig.sim.received().size() &&
                    rig.module->middlewareQueue()._get_queues_size() == 0);
        rig.sim.clearRecords();
        const int separatorsBefore = rig.log().count(separator);

        rig.tabs().setCurrentIndex(tab);

        QCOMPARE(rig.log().count(separator), separatorsBefore + 1);
        QVERIFY(rig.sim.waitForReceived(std::size_t(frames.size()), std::chrono::milliseconds(2000)));
        const auto got = rig.sim.received();
        QVERIFY(got.size() >= std::size_t(frames.size()));
        for (int i = 0; i < frames.size(); ++i) {
            const Frame& f = got[std::size_t(i)].frame;
            QCOMPARE(int(f[2]), codeOf(frames[i].reg));
            QCOMPARE(int(f[4]), frames[i].access);
            QCOMPARE(int(f[5]), frames[i].value);
        }
        if (tab != 4) {
            QTest::qWait(300);
            QCOMPARE(rig.sim.received().size(), std::size_t(frames.size()));
        }
    }

    void comparatorPollsOncePerSecondWhileShown()
    {
        Rig& rig = *m_rig;
        ALS_Setting_Tab& als = *rig.tabs().ALS_Widget;
        // The stamp below is connected while no poller runs: the thread that
        // calls it starts after it (Qt's connection lock is invisible to
        // ThreadSanitizer, a thread's start is not).
        if (rig.tabs().currentIndex() == 4) {
            rig.tabs().setCurrentIndex(1);
            QTRY_VERIFY_WITH_TIMEOUT(!als.comparatorThreadRunning(), 3000);
        }
        // the poller's own stamps: the board's carry its wake-up delay
        // (taken on the poller's thread, right after its read request)
        std::mutex stampMutex;
        std::vector<qint64> pollStamps;
        QElapsedTimer clock;
        clock.start();
        QMetaObject::Connection stamp = QObject::connect(
            rig.window->Comparator_Poller.get(), &ComparatorPoller::polled,
            [&] {
                std::lock_guard<std::mutex> lk(stampMutex);
                pollStamps.push_back(clock.elapsed());
            }); // no context object: runs directly on the poller's thread
        rig.tabs().setCurrentIndex(4);
        QVERIFY(als.comparatorThreadRunning());
        rig.sim.clearRecords();
        const auto stamps = [&] {
            std::lock_guard<std::mutex> lk(stampMutex);
            return pollStamps;
        };
        auto ccfgReads = [&] {
            int n = 0;
            for (const auto& r : rig.sim.received())
                if (int(r.frame[2]) == codeOf("CCFG") && r.frame[4] == READ)
                    ++n;
            return n;
        };
        // at least: a thread starved for a while may let the next poll in too
        QTRY_VERIFY_WITH_TIMEOUT(ccfgReads() >= 2, 5000);
        QTRY_VERIFY(stamps().size() >= 2);
        const std::vector<qint64> taken = stamps();
        // polls are a second apart (lower bound only)
        for (std::size_t i = 1; i < taken.size(); ++i)
            QVERIFY2(taken[i] - taken[i - 1] >= 990, qPrintable(QString::number(taken[i] - taken[i - 1])));
        // comparator 1 with no level detector enabled shows "Off"
        QTRY_COMPARE(als.Level_Disp->text(), QStringLiteral("Off"));

        // leaving the page ends the polling after at most the pass under way
        rig.tabs().setCurrentIndex(1);
        QVERIFY(rig.registers().CMP_AUTOEN() == 0);
        QTRY_VERIFY_WITH_TIMEOUT(!als.comparatorThreadRunning(), 3000);
        // Once its caller has ended.
        QObject::disconnect(stamp);
        // The thread's last read may still be on its way to the board: count
        // once the board has answered a lamp command sent after it.
        const std::size_t repliesBefore = rig.sim.sent().size();
        QVERIFY(rig.module->SYS_MOD_Toggle_LED("Green", rig.sim.lampOn(LED_GREEN)));
        QTRY_VERIFY_WITH_TIMEOUT(lampReplied(rig, repliesBefore), 3000);
        const int afterLeaving = ccfgReads();
        QTest::qWait(1500);
        QCOMPARE(ccfgReads(), afterLeaving);
    }

    void comparatorThreadStaysSingleOnQuickReturn()
    {
        Rig& rig = *m_rig;
        ALS_Setting_Tab& als = *rig.tabs().ALS_Widget;
        rig.tabs().setCurrentIndex(1);
        QTRY_VERIFY_WITH_TIMEOUT(!als.comparatorThreadRunning(), 3000);
        // an ended thread can linger in /proc for a moment
        QTRY_COMPARE(linkThreadCount(), 3); // receive threads and read-data thread
        rig.tabs().setCurrentIndex(4);
        QVERIFY(als.comparatorThreadRunning());
        QCOMPARE(linkThreadCount(), 4);
        // leave and come back before the thread has seen the flag cleared
        rig.tabs().setCurrentIndex(1);
        rig.tabs().setCurrentIndex(4);
        QVERIFY(als.comparatorThreadRunning());
        QCOMPARE(linkThreadCount(), 4);
        QTest::qWait(1200);
        QVERIFY(als.comparatorThreadRunning());
        QCOMPARE(linkThreadCount(), 4);
    }

    void exitJoinsComparatorThread()
    {
        Rig& rig = *m_rig;
        if (rig.tabs().currentIndex() != 4)
            rig.tabs().setCurrentIndex(4);
        QVERIFY(rig.tabs().ALS_Widget->comparatorThreadRunning());
        QCOMPARE(linkThreadCount(), 4);
        BoxAnswerer answerer(QMessageBox::Yes);
        rig.window->close();
        QCOMPARE(answerer.texts.size(), 1);
        rig.window.reset();
        rig.module.reset();
        QTRY_COMPARE(linkThreadCount(), 0);
    }
};

QTEST_MAIN(tst_Pages)
#include "tst_pages.moc"
