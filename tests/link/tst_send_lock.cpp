// Two threads sending through the one system module at once, as the GUI
// thread and the ambient-light page's comparator thread do. The send lock
// keeps each frame built from one call's values in the shared frame builder:
// without it frames go out with one call's code and another's value under a
// wrong CRC (and ThreadSanitizer reports the builder).

#include <QtTest>

#include <atomic>
#include <future>
#include <thread>

#include "board_sim.h"
#include "link_fixtures.h"
#include "mw/system_mod.h"
#include "phy/uart_shared_state.h"

using namespace linktest;

namespace {

QString hexOf(const Frame& f)
{
    return QString::fromStdString(frameToHex(f));
}

} // namespace

class tst_SendLock : public QObject {
    Q_OBJECT
private slots:
    void framesFromTwoThreadsStayWhole_data();
    void framesFromTwoThreadsStayWhole();
};

void tst_SendLock::framesFromTwoThreadsStayWhole_data()
{
    QTest::addColumn<bool>("secondSendsLamps");
    QTest::newRow("register writes from both threads") << false;
    QTest::newRow("register writes and lamp commands") << true;
}

void tst_SendLock::framesFromTwoThreadsStayWhole()
{
    QFETCH(bool, secondSendsLamps);
    constexpr int kFrames = 300; // per thread
    const int codeA = *commandCodeOf("BKL52X_MOD_BLMX1");
    const int codeB = *commandCodeOf("BKL52X_MOD_ISC3");

    BoardSim sim;
    QVERIFY(sim.start());
    auto state = std::make_shared<UartSharedState>(0ms);
    System_Mod sys(state);
    sys.debugSink().setOutput(nullptr);
    sys.SYS_MOD_Settings({sim.slavePath(), "115200"});
    QVERIFY(sys.SYS_MOD_Open());

    std::promise<void> go;
    const std::shared_future<void> started = go.get_future().share();
    std::atomic<int> failedA{0}, failedB{0};
    std::thread a([&] {
        started.wait();
        for (int i = 0; i < kFrames; ++i)
            failedA += !sys.SYS_MOD_Register(codeA, LENGTH, WRITE, i % 256);
    });
    std::thread b([&] {
        started.wait();
        for (int i = 0; i < kFrames; ++i)
            failedB += secondSendsLamps ? !sys.SYS_MOD_Toggle_LED("Green", i % 2 == 1)
                                        : !sys.SYS_MOD_Register(codeB, LENGTH, WRITE, i % 256);
    });
    go.set_value();
    a.join();
    b.join();
    QCOMPARE(failedA.load(), 0);
    QCOMPARE(failedB.load(), 0);

    // Quiet once the board has taken every byte written, as frames or not.
    const std::size_t written = 2 * kFrames * FRAME_SIZE;
    auto accounted = [&] {
        return FRAME_SIZE * (sim.received().size() + sim.invalidFramesIgnored()) + sim.bytesDiscarded();
    };
    QVERIFY2(waitUntil([&] { return accounted() >= written; }, 10000ms),
             qPrintable(QString("%1 of %2 bytes reached the board").arg(accounted()).arg(written)));
    QCOMPARE(sim.invalidFramesIgnored(), std::size_t(0));
    QCOMPARE(sim.bytesDiscarded(), std::size_t(0));

    // Each thread's frames, in its own order, with its own values.
    const auto frames = sim.received();
    QCOMPARE(int(frames.size()), 2 * kFrames);
    int nextA = 0, nextB = 0;
    for (const auto& r : frames) {
        const Frame& f = r.frame;
        if (f[2] == codeA) {
            QCOMPARE(hexOf(f), hexOf(buildFrame(codeA, LENGTH, WRITE, nextA % 256)));
            ++nextA;
        } else if (secondSendsLamps) {
            QCOMPARE(hexOf(f), hexOf(buildFrame(*commandCodeOf("LED"), LENGTH, LED_GREEN, nextB % 2)));
            ++nextB;
        } else {
            QCOMPARE(hexOf(f), hexOf(buildFrame(codeB, LENGTH, WRITE, nextB % 256)));
            ++nextB;
        }
    }
    QCOMPARE(nextA, kFrames);
    QCOMPARE(nextB, kFrames);
    QVERIFY(sys.SYS_MOD_Close());
}

QTEST_GUILESS_MAIN(tst_SendLock)
#include "tst_send_lock.moc"
