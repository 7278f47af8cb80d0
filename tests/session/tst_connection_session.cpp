// The connection session without widgets, on the simulated board: the connect
// sequence recognises the chip and the disconnect leaves no link thread; a
// board that hangs up is reported once, from the read-data thread, and the
// re-plugged board connects again; no reply of one link reaches the mirror of
// the next; replies are not lost under sustained traffic, and one dropped at
// the reply queue's capacity is logged. Short waits; ThreadSanitizer runs these.

#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

#include "link/link_fixtures.h"
#include "rig/board.h"
#include "rig/session.h"
#include "session/register_sweep.h"

using namespace linktest;

Q_DECLARE_METATYPE(SimChip)

namespace {

// The program's objects, with short waits but the 50 ms transaction pause:
// it paces replies as the read-data thread takes them, so none is dropped
// from the full reply queue.
// Frames of the connect sequence: identifier, three version requests, 32
// register writes.
constexpr std::size_t kConnectFrames = 36;

struct Session : testrig::OnBoard, testrig::Session {
    std::atomic<int> interrupts{0};
    std::atomic<int> decoded{0}; // "RESPONSE: Success" lines of the decoder

    explicit Session(std::chrono::milliseconds disconnectWait = 0ms)
        : testrig::Session(testrig::Waits{0ms, RegisterClass::DefaultTransactionPause, 0ms, disconnectWait})
    {
        // Emitted on the read-data thread; counted there.
        QObject::connect(&session, &ConnectionSession::disconnectedInterrupt, [this] { ++interrupts; });
        QObject::connect(&registers, &RegisterClass::updateLogs, [this](LogLevel, const QString& text) {
            if (text == QLatin1String("RESPONSE: Success"))
                ++decoded;
        });
        QObject::connect(&session, &ConnectionSession::updateLogs, [this](LogLevel level, const QString& text) {
            std::lock_guard<std::mutex> lk(logMutex);
            sessionLogs << logLevelName(level) + QLatin1Char(' ') + text;
        });
    }
    ~Session() { session.stopReadData(); }

    QStringList logs()
    {
        std::lock_guard<std::mutex> lk(logMutex);
        return sessionLogs;
    }
    // The board has received the frames sent so far (as many as the caller
    // counted), answered each, and the link holds no reply that is not yet in
    // the reply queue.
    bool quiet(std::size_t frames)
    {
        return answered(frames) &&
               waitUntil([&] { return transport->transportQueue()._get_queues_size() == 0; }, 5000ms);
    }
    // The board has received the frames and answered each. Once the port is
    // closed a reply may stay in the link's queue (it came in as the port
    // closed, and is dropped at the next open), so only this much is asked
    // then.
    bool answered(std::size_t frames)
    {
        return sim.waitForReceived(frames, 5000ms) &&
               waitUntil([&] { return sim.sent().size() >= sim.received().size(); }, 5000ms);
    }

    std::mutex logMutex;
    QStringList sessionLogs; // "LEVEL text" of the session's own lines

    // ... and every reply the board sent has been decoded (all of them succeed).
    bool allDecoded(std::size_t frames)
    {
        return quiet(frames) && waitUntil([&] { return decoded.load() == int(sim.sent().size()); }, 5000ms);
    }

    bool connectAndRecognise(int id)
    {
        return session.connectDevice(testrig::portOf(sim)) && testrig::waitIdentified(registers, id, 3000ms);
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
    void noReplyOfOneLinkReachesTheNext_data();
    void noReplyOfOneLinkReachesTheNext();
    void repliesKeepPaceWithTwoThreadsOfTransactions();
    void replyDroppedAtTheQueuesCapacityIsLogged();
    void sweepStoresOnlyValuesWhoseWriteWentOut();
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

void tst_ConnectionSession::noReplyOfOneLinkReachesTheNext_data()
{
    QTest::addColumn<QString>("reg");
    QTest::addColumn<bool>("write"); // else a read of the board's value
    QTest::newRow("the reply to a write of BLMX1") << "BLMX1" << true;
    QTest::newRow("the reply to a read of BLDIM") << "BLDIM" << false;
}

// A request made just before the disconnect is answered while the disconnect
// runs. Its reply must neither land in the reset mirror nor be decoded after
// the next connect, whose bulk write would send it to a chip whose pages show 0.
void tst_ConnectionSession::noReplyOfOneLinkReachesTheNext()
{
    QFETCH(QString, reg);
    QFETCH(bool, write);
    Session s(300ms); // time for a late reply to be decoded, as in the 2 s of the program
    QVERIFY(s.sim.start());
    QVERIFY(s.connectAndRecognise(7));
    QVERIFY(s.quiet(kConnectFrames));

    const auto id = RegisterClass::valueId(reg);
    QVERIFY(id);
    if (write) {
        s.registers.setValue(*id, 0x40);
        QVERIFY(QMetaObject::invokeMethod(&s.registers, qPrintable("load_" + reg), Qt::DirectConnection));
    } else {
        s.sim.setRegisterValue(reg.toStdString(), 0x40);
        QVERIFY(QMetaObject::invokeMethod(&s.registers, qPrintable("read_" + reg), Qt::DirectConnection));
    }
    s.session.disconnectDevice();
    QVERIFY(s.readDataEnded());
    QCOMPARE(s.registers.value(*id), 0);
    QVERIFY(s.answered(kConnectFrames + 2)); // the request and the standby write

    // The chip forgets too (a power cycle): what the next connect writes is
    // what the pages show.
    s.sim.setRegisterValue(reg.toStdString(), 0);
    QVERIFY(s.connectAndRecognise(7));
    QVERIFY(s.quiet(2 * kConnectFrames + 2));
    QVERIFY(waitUntil([&] { return s.module.middlewareQueue()._get_queues_size() == 0; }));
    QCOMPARE(s.registers.value(*id), 0);
    QCOMPARE(s.sim.registerValue(reg.toStdString()), 0);
    s.session.disconnectDevice();
}

// Two threads make transactions back to back, as the window and the
// comparator poller do: more than one reply comes per pass of the read-data
// thread, and every one of them is decoded.
void tst_ConnectionSession::repliesKeepPaceWithTwoThreadsOfTransactions()
{
    Session s;
    QVERIFY(s.sim.start());
    QVERIFY(s.connectAndRecognise(7));
    QVERIFY(s.allDecoded(kConnectFrames));
    const int decodedBefore = s.decoded.load();
    const std::size_t sentBefore = s.sim.sent().size();

    constexpr int kRounds = 30;
    std::thread poller([&] {
        for (int i = 0; i < kRounds; ++i)
            s.registers.read_CCFG();
    });
    for (int i = 0; i < kRounds; ++i)
        s.registers.read_CFGR();
    poller.join();

    QVERIFY(s.quiet(kConnectFrames + 2 * kRounds));
    const int replies = int(s.sim.sent().size() - sentBefore);
    QCOMPARE(replies, 2 * kRounds);
    QVERIFY2(waitUntil([&] { return s.decoded.load() - decodedBefore == replies; }),
             qPrintable(QString("%1 of %2 replies decoded").arg(s.decoded.load() - decodedBefore).arg(replies)));
    for (const QString& line : s.logs())
        QVERIFY2(!line.startsWith("WARNING"), qPrintable(line));
    s.session.disconnectDevice();
}

// While the read-data thread is stopped (the generic panel's mode) replies
// pile up; those beyond the queue's capacity are lost, and the log says which.
void tst_ConnectionSession::replyDroppedAtTheQueuesCapacityIsLogged()
{
    Session s;
    QVERIFY(s.sim.start());
    QVERIFY(s.connectAndRecognise(7));
    QVERIFY(s.allDecoded(kConnectFrames));
    s.session.stopReadData();

    const QStringList reads = {"MDCR",  "MDCR2", "INTR_EN", "CFGR",   "BLSEN",  "BLOFF",
                               "BLDIM", "BLFR",  "BLMX1",   "L2_TRP", "L3_TRP", "PH1LEVL"};
    for (const QString& reg : reads)
        QVERIFY(QMetaObject::invokeMethod(&s.registers, qPrintable("read_" + reg), Qt::DirectConnection));
    QVERIFY(s.quiet(kConnectFrames + std::size_t(reads.size())));
    const int capacity = int(s.module.middlewareQueue()._get_queues_maxsize());
    QCOMPARE(capacity, 10);
    QVERIFY(waitUntil([&] { return int(s.module.middlewareQueue()._get_queues_size()) == capacity; }));

    s.system.read_loop = true;
    s.session.startReadData();
    QStringList warnings;
    QVERIFY(waitUntil([&] {
        warnings.clear();
        for (const QString& line : s.logs())
            if (line.startsWith("WARNING "))
                warnings << line;
        return warnings.size() >= reads.size() - capacity;
    }));
    // One line for each reply that found the queue full, naming it.
    QCOMPARE(warnings.size(), reads.size() - capacity);
    for (int i = 0; i < warnings.size(); ++i) {
        const QString name = QStringLiteral("BKL52X_MOD_") + reads[capacity + i] + QStringLiteral("_RSP");
        QVERIFY2(warnings[i].contains(name), qPrintable(warnings[i]));
    }
    s.session.disconnectDevice();
}

// A sweep's write stores its value in the mirror once the frame went out,
// every bit as given; a write that could not go out (the board has gone)
// leaves the mirror as it was, so the next connect's bulk write cannot carry
// it to another board.
void tst_ConnectionSession::sweepStoresOnlyValuesWhoseWriteWentOut()
{
    using V = RegisterClass::Value;
    Session s;
    QVERIFY(s.sim.start());
    // Made before the read-data thread runs, as the window makes its own.
    RegisterSweep sweep(s.registers, s.session.frames(), 2000ms);
    QVERIFY(s.connectAndRecognise(7));

    std::vector<bool> sent;
    auto back = sweep.writeAndReadBack({{V::BLMX1, 0x21}, {V::MDCR, 0x88}}, {}, &sent);
    QCOMPARE(back, (std::vector<std::optional<int>>{0x21, 0x88}));
    QCOMPARE(sent, (std::vector<bool>{true, true}));
    QCOMPARE(s.registers.BLMX1(), 0x21);
    QCOMPARE(s.registers.MDCR(), 0x88);
    QCOMPARE(s.sim.registerValue("MDCR"), 0x88);

    s.sim.hangUp();
    QVERIFY(waitUntil([&] { return s.interrupts.load() >= 1; }, 5000ms));
    back = sweep.writeAndReadBack({{V::BLMX1, 0x5A}, {V::BLOFF, 0x11}, {V::MDCR, 0x21}}, {}, &sent);
    QCOMPARE(back, (std::vector<std::optional<int>>(3)));
    QCOMPARE(sent, (std::vector<bool>(3, false)));
    QCOMPARE(s.registers.BLMX1(), 0x21);
    QCOMPARE(s.registers.BLOFF(), 0);
    QCOMPARE(s.registers.MDCR(), 0x88);
    QCOMPARE(s.registers.NSTBY(), 0);
    s.session.disconnectDevice();
}

QTEST_GUILESS_MAIN(tst_ConnectionSession)
#include "tst_connection_session.moc"
