// The connection session without widgets, on the simulated board: the connect
// sequence recognises the chip and the disconnect leaves no link thread; a
// board that hangs up is reported once, from the read-data thread, and the
// re-plugged board connects again. Short waits; ThreadSanitizer runs these.

#include <QtTest>

#include <atomic>
#include <thread>

#include "board_sim.h"
#include "link/link_fixtures.h"
#include "model/register_class.h"
#include "mw/bkl52x_system.h"
#include "mw/system_mod.h"
#include "phy/uart_shared_state.h"
#include "session/connection_session.h"

using namespace linktest;

Q_DECLARE_METATYPE(SimChip)

namespace {

// The program's objects, with short waits but the 50 ms transaction pause:
// it paces replies as the read-data thread takes them, so none is dropped
// from the full reply queue.
struct Session {
    BoardSim sim;
    std::shared_ptr<UART_Shared_State> transport = std::make_shared<UART_Shared_State>(0ms);
    System_Mod module{transport};
    BKL52XSystem system{module};
    RegisterClass registers{system, nullptr, RegisterClass::DefaultTransactionPause, 0ms};
    ConnectionSession session{system, registers, 0ms};
    std::atomic<int> interrupts{0};

    Session()
    {
        module.debugSink().setOutput(nullptr);
        // Emitted on the read-data thread; counted there.
        QObject::connect(&session, &ConnectionSession::disconnectedInterrupt, [this] { ++interrupts; });
    }
    ~Session() { session.stopReadData(); }

    bool connectAndRecognise(int id)
    {
        return session.connectDevice(QString::fromStdString(sim.slavePath())) &&
               waitUntil([&] { return registers.MFDVID() == id; });
    }
    bool readDataEnded()
    {
        return waitUntil([&] { return !session.readDataThreadRunning() && threadsNamed("read-data") == 0; });
    }
};

} // namespace

class tst_ConnectionSession : public QObject {
    Q_OBJECT
private slots:
    void connectRecognisesTheChipAndDisconnectLeavesNoLinkThread_data();
    void connectRecognisesTheChipAndDisconnectLeavesNoLinkThread();
    void hangUpIsReportedOnceAndTheBoardConnectsAgain_data();
    void hangUpIsReportedOnceAndTheBoardConnectsAgain();
};

void tst_ConnectionSession::connectRecognisesTheChipAndDisconnectLeavesNoLinkThread_data()
{
    QTest::addColumn<SimChip>("chip");
    QTest::addColumn<int>("id");
    QTest::newRow("BKL520") << SimChip::BKL520 << 7;
    QTest::newRow("BKL521") << SimChip::BKL521 << 64;
}

void tst_ConnectionSession::connectRecognisesTheChipAndDisconnectLeavesNoLinkThread()
{
    QFETCH(SimChip, chip);
    QFETCH(int, id);
    Session s;
    s.sim.setChip(chip);
    QVERIFY(s.sim.start());
    for (int round = 1; round <= 2; ++round) {
        QVERIFY2(s.connectAndRecognise(id), qPrintable(QString("round %1").arg(round)));
        QVERIFY(s.system.uart_open_flag);
        QCOMPARE(threadsNamed("read-data"), 1);
        // Identifier, three version requests, 32 register writes; then the standby write.
        QVERIFY(s.sim.waitForReceived(round * 36, 5000ms));
        s.session.disconnectDevice();
        QVERIFY(s.sim.waitForReceived(round * 37, 5000ms));
        QCOMPARE(int(s.sim.received().back().frame[2]), *commandCodeOf("BKL52X_MOD_MDCR"));
        QCOMPARE(s.sim.registerValue("MDCR"), 0);
        QVERIFY(!s.system.uart_open_flag);
        QVERIFY(!s.system.read_loop);
        QVERIFY(s.readDataEnded());
        QCOMPARE(threadsNamed("uart-rx"), 0);
        QCOMPARE(s.registers.MFDVID(), 0);
    }
    QCOMPARE(s.interrupts.load(), 0);
}

void tst_ConnectionSession::hangUpIsReportedOnceAndTheBoardConnectsAgain_data()
{
    QTest::addColumn<bool>("duringTraffic");
    QTest::newRow("idle link") << false;
    QTest::newRow("during register writes") << true;
}

void tst_ConnectionSession::hangUpIsReportedOnceAndTheBoardConnectsAgain()
{
    QFETCH(bool, duringTraffic);
    Session s;
    QVERIFY(s.sim.start());
    QVERIFY(s.connectAndRecognise(7));
    s.system.connected_flag = true; // as the home page's check sets it

    if (duringTraffic) {
        // The GUI thread keeps writing while the board is pulled.
        std::thread plug([&] {
            std::this_thread::sleep_for(120ms);
            s.sim.hangUp();
        });
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (s.interrupts.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            s.registers.setBLMX1((s.registers.BLMX1() + 1) & 0x7F);
            s.registers.load_BLMX1();
        }
        plug.join();
    } else {
        s.sim.hangUp();
    }
    QVERIFY(waitUntil([&] { return s.interrupts.load() >= 1; }, 5000ms));
    QVERIFY(s.readDataEnded());
    // Nothing more comes: the read-data thread reported and ended.
    std::this_thread::sleep_for(3 * ConnectionSession::kReadPass);
    QCOMPARE(s.interrupts.load(), 1);
    QVERIFY(!s.system.connected_flag);
    QCOMPARE(threadsNamed("uart-rx"), 0);

    // The program's answer: the disconnect; the port is already gone.
    s.session.disconnectDevice();
    QVERIFY(!s.system.uart_open_flag);

    QVERIFY(s.sim.start()); // plugged in again, on a new port
    QVERIFY(s.connectAndRecognise(7));
    QCOMPARE(threadsNamed("read-data"), 1);
    QCOMPARE(s.interrupts.load(), 1);
    s.session.disconnectDevice();
    QVERIFY(s.readDataEnded());
}

QTEST_GUILESS_MAIN(tst_ConnectionSession)
#include "tst_connection_session.moc"
