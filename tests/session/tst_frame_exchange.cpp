// The session's frame exchange on the simulated board: how each wait ends,
// which reply answers which request, and the pacing of its frames.

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "link/link_fixtures.h"
#include "model/register_table.h"
#include "rig/session.h"
#include "session/frame_exchange.h"

using namespace std::chrono_literals;
using linktest::waitUntil;
using V = RegisterClass::Value;
using End = FrameExchange::End;
using Clock = std::chrono::steady_clock;

Q_DECLARE_METATYPE(End)
Q_DECLARE_METATYPE(RegisterClass::Pacing)

namespace {

// A board whose frames the exchange waits for; the model's pause is the
// pages' 50 ms.
struct Rig : testrig::BoardSession {
    Rig() { started = start(); }
    FrameExchange& frames() { return session.frames(); }
    bool started = false;
};

std::function<bool()> readOf(RegisterClass& registers, V reg, RegisterClass::Pacing pacing)
{
    return [&registers, reg, pacing] { return registers.readValue(reg, pacing); };
}

} // namespace

class tst_FrameExchange : public QObject {
    Q_OBJECT
private slots:
    void waitEnds_data();
    void waitEnds();
    void repliesAnswerTicketsInTheirOrder();
    void pacing_data();
    void pacing();
    void windowPauseEndsWithTheStopCondition();
};

// Each way a wait ends, and how long it took at most: a board gone or a
// stop condition ends it at once, not at the end of the reply wait.
void tst_FrameExchange::waitEnds_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<End>("end");
    QTest::addColumn<bool>("endsEarly"); // well before the 3 s reply wait
    QTest::newRow("answered") << "answer" << End::Answered << true;
    QTest::newRow("bad CRC: answered, not good") << "corrupt" << End::Answered << true;
    QTest::newRow("no reply") << "drop" << End::NoReply << false;
    QTest::newRow("board unplugged while waiting") << "hang up" << End::LinkLost << true;
    QTest::newRow("stopped while waiting") << "stop" << End::Stopped << true;
    QTest::newRow("port closed before sending") << "closed" << End::LinkLost << true;
}

void tst_FrameExchange::waitEnds()
{
    QFETCH(QString, situation);
    QFETCH(End, end);
    QFETCH(bool, endsEarly);
    Rig rig;
    QVERIFY(rig.started);
    rig.sim.setRegisterValue("BLMX1", 0x42);
    std::atomic<bool> stop{false};
    std::thread later;
    if (situation == "corrupt")
        rig.sim.corruptNextReplies(1);
    if (situation == "drop" || situation == "hang up" || situation == "stop")
        rig.sim.dropNextReplies(1);
    if (situation == "closed")
        rig.close();
    if (situation == "hang up")
        later = std::thread([&] {
            rig.sim.waitForReceived(1, 3000ms);
            rig.sim.hangUp();
        });
    if (situation == "stop")
        later = std::thread([&] {
            rig.sim.waitForReceived(1, 3000ms);
            std::this_thread::sleep_for(50ms);
            stop.store(true);
            rig.frames().wake();
        });

    const auto began = Clock::now();
    const FrameExchange::Result r =
        rig.frames().exchange(regtable::replyCode(V::BLMX1), readOf(rig.registers, V::BLMX1, RegisterClass::Pacing::Reply),
                              3000ms, [&] { return stop.load(); });
    const auto took = Clock::now() - began;
    if (later.joinable())
        later.join();

    QCOMPARE(r.end, end);
    if (endsEarly)
        QVERIFY2(took < 2000ms, qPrintable(QString::number(std::chrono::duration<double>(took).count())));
    else
        QVERIFY(took >= 3000ms);
    if (situation == "answer") {
        QVERIFY(r.good);
        QCOMPARE(r.stored(), std::optional<int>(0x42));
        QCOMPARE(rig.registers.BLMX1(), 0x42); // the read-data thread decoded it into the mirror
    } else if (situation == "corrupt") {
        QVERIFY(!r.good);
        QVERIFY(!r.reply->crcMatched);
        QCOMPARE(r.stored(), std::optional<int>());
    }
    // Nothing left armed, and the read-data thread back to its passes.
    QCOMPARE(rig.frames().openTickets(), std::size_t(0));
}

// Two requests with the same reply code in flight: the first reply answers
// the first ticket, the second the second (the sweep's write and read-back,
// or a script's read beside the map's).
void tst_FrameExchange::repliesAnswerTicketsInTheirOrder()
{
    Rig rig;
    QVERIFY(rig.started);
    FrameExchange& frames = rig.frames();
    const int code = regtable::replyCode(V::BLDIM);
    const auto first = frames.expect(code);
    const auto second = frames.expect(code);
    const auto other = frames.expect(regtable::replyCode(V::BLOFF));
    QVERIFY(rig.registers.writeWholeValue(V::BLDIM, 0x11, RegisterClass::Pacing::Reply));
    QVERIFY(rig.sim.waitForSent(1, 3000ms));
    rig.sim.setRegisterValue("BLDIM", 0x22);
    QVERIFY(rig.registers.readValue(V::BLDIM, RegisterClass::Pacing::Reply));
    const auto a = frames.await(first, 3000ms);
    const auto b = frames.await(second, 3000ms);
    QCOMPARE(a.end, End::Answered);
    QCOMPARE(b.end, End::Answered);
    QCOMPARE(a.stored(), std::optional<int>(0x11));
    QCOMPARE(b.stored(), std::optional<int>(0x22));
    // No reply of its code came: forgotten, nothing waits for it.
    QCOMPARE(frames.openTickets(), std::size_t(1));
    frames.forget(other);
    QCOMPARE(frames.openTickets(), std::size_t(0));
}

// Reply-paced frames follow each other as fast as the board answers;
// window-paced ones keep the model's pause before each frame.
void tst_FrameExchange::pacing_data()
{
    QTest::addColumn<RegisterClass::Pacing>("pacing");
    QTest::addColumn<bool>("raw");
    QTest::newRow("reply, the model's read") << RegisterClass::Pacing::Reply << false;
    QTest::newRow("window, the model's read") << RegisterClass::Pacing::Window << false;
    QTest::newRow("reply, a raw frame") << RegisterClass::Pacing::Reply << true;
    QTest::newRow("window, a raw frame") << RegisterClass::Pacing::Window << true;
}

void tst_FrameExchange::pacing()
{
    QFETCH(RegisterClass::Pacing, pacing);
    QFETCH(bool, raw);
    Rig rig;
    QVERIFY(rig.started);
    const V regs[] = {V::MDCR, V::CFGR, V::BLSEN, V::BLMX1};
    for (const V reg : regs) {
        FrameExchange::Result r;
        if (raw) {
            FrameExchange::Frame f;
            f.command = regtable::commandCode(reg);
            f.d0 = READ;
            f.d1 = DONTCARE;
            f.replyCode = regtable::replyCode(reg);
            f.pacing = pacing;
            r = rig.frames().exchange(f, 3000ms);
        } else {
            r = rig.frames().exchange(regtable::replyCode(reg), readOf(rig.registers, reg, pacing), 3000ms);
        }
        QCOMPARE(r.end, End::Answered);
        QVERIFY(r.good);
    }
    const auto frames = rig.sim.received();
    QCOMPARE(frames.size(), std::size(regs));
    for (std::size_t i = 1; i < frames.size(); ++i) {
        // Each frame went after the reply to the one before it ...
        QVERIFY(frames[i].when > rig.sim.sent()[i - 1].when);
        // ... and, window-paced, at least the pause after it (a lower bound
        // only: the machine may be slow, never fast).
        if (pacing == RegisterClass::Pacing::Window)
            QVERIFY(frames[i].when - frames[i - 1].when >= 49ms);
    }
}

// A window-paced frame's pause is cut short when its sender stops (the
// endpoint's server going away), and the frame is not sent.
void tst_FrameExchange::windowPauseEndsWithTheStopCondition()
{
    testrig::Waits waits;
    waits.transactionPause = 3000ms;
    testrig::BoardSession rig(SimChip::BKL520, waits);
    QVERIFY(rig.start());
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.store(true);
        rig.session.frames().wake();
    });
    FrameExchange::Frame f;
    f.command = regtable::commandCode(V::MDCR);
    f.d0 = READ;
    f.d1 = DONTCARE;
    f.replyCode = regtable::replyCode(V::MDCR);
    f.pacing = RegisterClass::Pacing::Window;
    const auto began = Clock::now();
    const auto r = rig.session.frames().exchange(f, 3000ms, [&] { return stop.load(); });
    const auto took = Clock::now() - began;
    stopper.join();
    QCOMPARE(r.end, End::Stopped);
    QVERIFY(took < 2000ms);
    QTest::qWait(100);
    QCOMPARE(rig.sim.received().size(), std::size_t(0));
}

QTEST_GUILESS_MAIN(tst_FrameExchange)
#include "tst_frame_exchange.moc"
