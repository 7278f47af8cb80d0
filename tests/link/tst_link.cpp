// The whole link (system module, dispatch, UART transport, serial port) against
// the simulated controller board on a pseudo-terminal.

#include <QtTest>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "board_sim.h"
#include "link_fixtures.h"
#include "mw/if_physical.h"
#include "mw/system_mod.h"
#include "phy/uart_class.h"

using namespace linktest;

namespace {

Frame replyFrame(int code, int status, int value)
{
    return buildFrame(code, LENGTH, status, value);
}

QByteArray qbytes(const Frame& f)
{
    return QByteArray(reinterpret_cast<const char*>(f.data()), int(f.size()));
}

std::vector<std::uint8_t> stdbytes(const QByteArray& a)
{
    return std::vector<std::uint8_t>(a.begin(), a.end());
}

QString replyText(const ParsedReply& r)
{
    return QString("[%1, %2, %3, %4] crc %5")
        .arg(r.bytes[0])
        .arg(r.bytes[1])
        .arg(r.bytes[2])
        .arg(r.bytes[3])
        .arg(r.crcMatched ? "ok" : "bad");
}

// The link as main() builds it, on a simulated board. Short open wait unless
// the test asks for the real one.
struct Link {
    BoardSim sim;
    std::shared_ptr<UartSharedState> state;
    std::unique_ptr<System_Mod> sys;

    explicit Link(std::chrono::milliseconds openWait = 0ms)
        : state(std::make_shared<UartSharedState>(openWait)), sys(std::make_unique<System_Mod>(state))
    {
    }
    bool connect()
    {
        if (!sim.isRunning() && !sim.start())
            return false;
        sys->SYS_MOD_Settings({sim.slavePath(), "115200"});
        if (!sys->SYS_MOD_Open())
            return false;
        sys->Start_SYS_MOD_Read_Thread_Function();
        return true;
    }
    bool portOpen() { return sys->physical().controller().peripheral()->_get_isConnected(); }
};

// The transport alone (no middleware thread draining its queue).
struct Transport {
    BoardSim sim;
    std::shared_ptr<UartSharedState> state = std::make_shared<UartSharedState>(0ms);
    UART_Class uart{state};

    bool open()
    {
        if (!sim.start())
            return false;
        uart._set_serial_port(sim.slavePath());
        uart._set_serial_baudrate(115200);
        return uart.UART_Open();
    }
    // Takes every frame cut so far, with the verdicts they were cut with.
    std::vector<ReceivedFrame> cuts()
    {
        std::vector<ReceivedFrame> out;
        for (;;) {
            const auto r = state->transportQueue()._get_queues_data();
            if (!std::holds_alternative<ReceivedFrame>(r))
                return out;
            out.push_back(std::get<ReceivedFrame>(r));
        }
    }
    std::vector<Frame> frames()
    {
        std::vector<Frame> out;
        for (const auto& c : cuts())
            out.push_back(c.frame);
        return out;
    }
    std::size_t queued() { return state->transportQueue()._get_queues_size(); }
};

} // namespace

class tst_Link : public QObject {
    Q_OBJECT
private slots:
    void initialStateBeforeAnyFrame();
    void commandsGoOutAsWholeFrames_data();
    void commandsGoOutAsWholeFrames();
    void everyRegisterWritesAndReadsBack_data();
    void everyRegisterWritesAndReadsBack();
    void twentyFiveBytesGiveTwoFramesAndKeepFive();
    void streamResynchronises_data();
    void streamResynchronises();
    void badFramesAreDroppedOrFlagged_data();
    void badFramesAreDroppedOrFlagged();
    void framesWithBadMarkersNeverBecomeReplies_data();
    void framesWithBadMarkersNeverBecomeReplies();
    void crcVerdictBelongsToEachReply();
    void readerWaitsInTheTransport_data();
    void readerWaitsInTheTransport();
    void fullTransportQueueDropsTheNewestFrame();
    void fullMiddlewareQueueDropsTheNewestReply();
    void openTwiceAndCloseTwice();
    void openFailureSaysWhy_data();
    void openFailureSaysWhy();
    void exclusivePortRefusesASecondLink();
    void secondLinkFailsAtOnceAndTheFirstKeepsItsReplies();
    void hangUpIsReportedAndANewPortCanBeOpened_data();
    void hangUpIsReportedAndANewPortCanBeOpened();
    void connectingTwiceLeavesOneReceiveThread();
    void framesAndRepliesLeftAtCloseAreDroppedAtReconnect();
    void wholeLinkBuiltUsedAndDestroyedTenTimes();
    void idleLinkThreadsSleep_data();
    void idleLinkThreadsSleep();
    void realOpenWaitEndToEnd();
};

void tst_Link::initialStateBeforeAnyFrame()
{
    Link link;
    QCOMPARE(link.sys->SYS_MOD_Read_Data_Type(), System_Mod::ReadDataType::Frame);
    QVERIFY(!link.sys->SYS_MOD_CRC_Matched()); // CRC of eight zero bytes is 0x7C8C
    QCOMPARE(link.sys->SYS_MOD_Parse_Data(), ParsedReply{});
    QVERIFY(!link.sys->SYS_MOD_Is_Data_Available());
    QCOMPARE(std::get<int>(link.sys->SYS_MOD_Data_Read()), 0);
    QVERIFY(link.sys->receiveThreadRunning());
    QCOMPARE(int(link.sys->middlewareQueue()._get_queues_maxsize()), 10);
    QVERIFY(!link.sys->SYS_MOD_Disconnected_flg());
    // Port closed: nothing can be sent, nothing can be closed.
    QVERIFY(!link.sys->SYS_MOD_Register(5, LENGTH, READ, DONTCARE));
    QVERIFY(!link.sys->SYS_MOD_Toggle_LED("Green", true));
    QVERIFY(!link.sys->SYS_MOD_Close());
}

void tst_Link::commandsGoOutAsWholeFrames_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("wire"); // empty: nothing sent
    QTest::newRow("Register(5, 2, 1, 0)") << "reg 5 2 1 0" << true << "AD FF 05 02 01 00 FF AD AA 7D";
    QTest::newRow("Register write MDCR 0x21") << "reg 7 2 2 33" << true << "AD FF 07 02 02 21 FF AD DE 01";
    QTest::newRow("Toggle_LED Green on") << "led Green 1" << true << "AD FF 01 02 01 01 FF AD E0 0D";
    QTest::newRow("Toggle_LED Green off") << "led Green 0" << true << "AD FF 01 02 01 00 FF AD BA D1";
    QTest::newRow("Toggle_LED Yellow on")
        << "led Yellow 1" << true << QString::fromStdString(frameToHex(buildFrame(1, 2, 2, 1)));
    QTest::newRow("Toggle_LED green: lower case") << "led green 1" << false << "";
    QTest::newRow("Toggle_LED Blue") << "led Blue 1" << false << "";
    QTest::newRow("Register value 256: not a byte") << "reg 7 2 2 256" << false << "";
    QTest::newRow("Register negative command") << "reg -1 2 1 0" << false << "";
}

void tst_Link::commandsGoOutAsWholeFrames()
{
    QFETCH(QString, call);
    QFETCH(bool, result);
    QFETCH(QString, wire);
    Link link;
    QVERIFY(link.connect());
    const QStringList a = call.split(' ');
    const bool r = a[0] == "reg" ? link.sys->SYS_MOD_Register(a[1].toInt(), a[2].toInt(), a[3].toInt(), a[4].toInt())
                                 : link.sys->SYS_MOD_Toggle_LED(a[1].toStdString(), a[2] == "1");
    QCOMPARE(r, result);
    // A known frame after it marks the end of what the call sent; once its
    // reply is back, the board has taken everything sent before it.
    const Frame fence = buildFrame(9, LENGTH, READ, DONTCARE);
    QVERIFY(link.sys->SYS_MOD_Register(9, LENGTH, READ, DONTCARE));
    std::optional<ParsedReply> reply;
    while ((reply = takeReply(*link.sys)) && reply->cmd() != 10) {
    }
    QVERIFY(reply);
    QStringList got;
    for (const auto& rec : link.sim.received())
        got << QString::fromStdString(frameToHex(rec.frame));
    QStringList expected;
    if (!wire.isEmpty())
        expected << wire;
    expected << QString::fromStdString(frameToHex(fence));
    QCOMPARE(got, expected);
}

void tst_Link::everyRegisterWritesAndReadsBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("readOnly");
    int n = 0;
    for (const auto& e : frameCodeTable()) {
        const QString shortName = e.shortName;
        if (shortName.isEmpty())
            continue;
        const bool readOnly = shortName == "MFDVID" || shortName.startsWith("PH");
        QTest::newRow(e.command) << shortName << e.commandCode << ((0x5A + 37 * n++) & 0xFF) << readOnly;
    }
}

void tst_Link::everyRegisterWritesAndReadsBack()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(int, value);
    QFETCH(bool, readOnly);
    Link link;
    QVERIFY(link.connect());
    const int held = link.sim.registerValue(name.toStdString());
    // Chip-owned bits: MDCR2's interrupt flags are cleared by writing 1s, and
    // the comparator outputs (bits 2 and 3) of CCFG and CCFG2 are read-only.
    int expected = readOnly ? held : value;
    if (name == "MDCR2")
        expected = held & ~value;
    else if (name == "CCFG" || name == "CCFG2")
        expected = (value & ~0x0C) | (held & 0x0C);

    QVERIFY(link.sys->SYS_MOD_Register(code, LENGTH, WRITE, value));
    auto reply = takeReply(*link.sys);
    QVERIFY(reply);
    QCOMPARE(replyText(*reply), replyText(ParsedReply{{code + 1, LENGTH, 0, expected}, true}));
    QCOMPARE(link.sim.registerValue(name.toStdString()), expected);

    QVERIFY(link.sys->SYS_MOD_Register(code, LENGTH, READ, DONTCARE));
    reply = takeReply(*link.sys);
    QVERIFY(reply);
    QCOMPARE(replyText(*reply), replyText(ParsedReply{{code + 1, LENGTH, 0, expected}, true}));
    QCOMPARE(link.sys->SYS_MOD_Parse_Data(), *reply);
    QVERIFY(link.sys->SYS_MOD_CRC_Matched());
    QCOMPARE(link.sys->SYS_MOD_Read_Data_Type(), System_Mod::ReadDataType::Frame);

    const auto rx = link.sim.received();
    QCOMPARE(int(rx.size()), 2);
    QCOMPARE(rx[0].frame, buildFrame(code, LENGTH, WRITE, value));
    QCOMPARE(rx[1].frame, buildFrame(code, LENGTH, READ, DONTCARE));
    QVERIFY(!link.sys->SYS_MOD_Is_Data_Available());
}

void tst_Link::twentyFiveBytesGiveTwoFramesAndKeepFive()
{
    Transport t;
    QVERIFY(t.open());
    const Frame f1 = replyFrame(6, 0, 7), f2 = replyFrame(8, 0, 0x21), f3 = replyFrame(10, 0, 3);
    const auto all = concat({bytesOf(f1), bytesOf(f2), bytesOf(f3)});
    t.sim.sendRaw(std::vector<std::uint8_t>(all.begin(), all.begin() + 25));
    QVERIFY(waitUntil([&] { return t.queued() == 2; }));
    QVERIFY(waitUntil([&] { return t.uart._get_in_waiting() == 0; }));
    QCOMPARE(int(t.queued()), 2);
    // The five bytes kept are the start of the third frame.
    t.sim.sendRaw(std::vector<std::uint8_t>(all.begin() + 25, all.end()));
    QVERIFY(waitUntil([&] { return t.queued() == 3; }));
    const auto frames = t.frames();
    QCOMPARE(int(frames.size()), 3);
    QCOMPARE(frames[0], f1);
    QCOMPARE(frames[1], f2);
    QCOMPARE(frames[2], f3);
}

void tst_Link::streamResynchronises_data()
{
    QTest::addColumn<QList<QByteArray>>("writes"); // sent one after another
    QTest::addColumn<QList<QByteArray>>("frames"); // cut from them, in order
    const QByteArray f1 = qbytes(replyFrame(6, 0, 7));
    const QByteArray f2 = qbytes(replyFrame(8, 0, 0x21));
    const QByteArray noise = QByteArray::fromHex("0055AA");
    QTest::newRow("stray byte ahead of a frame") << QList<QByteArray>{QByteArray(1, '\x00') + f1 + f2}
                                                 << QList<QByteArray>{f1, f2};
    QTest::newRow("noise between frames") << QList<QByteArray>{f1 + noise + f2} << QList<QByteArray>{f1, f2};
    QTest::newRow("noise inside a frame loses that frame only")
        << QList<QByteArray>{f1.left(4) + noise + f1.mid(4) + f2} << QList<QByteArray>{f2};
    QTest::newRow("a false header in the noise") << QList<QByteArray>{QByteArray::fromHex("ADFF0102") + f1 + f2}
                                                 << QList<QByteArray>{f1, f2};
    QTest::newRow("nine header bytes ahead") << QList<QByteArray>{QByteArray(9, '\xAD') + f1}
                                             << QList<QByteArray>{f1};
    QTest::newRow("a truncated frame, then a whole one") << QList<QByteArray>{f1.left(6) + f2}
                                                         << QList<QByteArray>{f2};
    QTest::newRow("a frame in three pieces")
        << QList<QByteArray>{f1.left(3), f1.mid(3, 3), f1.mid(6) + f2} << QList<QByteArray>{f1, f2};
    QTest::newRow("stray byte in a separate write") << QList<QByteArray>{QByteArray(1, '\x42'), f1, f2}
                                                    << QList<QByteArray>{f1, f2};
    // A frame that lost bytes at its end is topped up to ten by the start of
    // the next one: markers in place, CRC wrong. The good frame inside wins.
    const QByteArray f0 = qbytes(replyFrame(10, 0, 3));
    QTest::newRow("frame missing its last CRC byte, then two whole ones")
        << QList<QByteArray>{f0.left(9) + f1 + f2} << QList<QByteArray>{f1, f2};
    QTest::newRow("missing both CRC bytes") << QList<QByteArray>{f0.left(8) + f1 + f2} << QList<QByteArray>{f1, f2};
    QTest::newRow("missing its last CRC byte, the next frame in a later write")
        << QList<QByteArray>{f0.left(9), f1 + f2} << QList<QByteArray>{f1, f2};
    // Value 0xAD puts a false header (AD FF) inside the frame. Damaged, it is
    // still passed on with its bad CRC, whether anything follows or not.
    QByteArray falseHeader = qbytes(replyFrame(12, 0, 0xAD));
    falseHeader[9] = char(falseHeader[9] ^ 0x01);
    QTest::newRow("damaged frame with a false header inside, then a whole one")
        << QList<QByteArray>{falseHeader + f1} << QList<QByteArray>{falseHeader, f1};
    QTest::newRow("damaged frame with a false header inside, last of all")
        << QList<QByteArray>{falseHeader} << QList<QByteArray>{falseHeader};
}

void tst_Link::streamResynchronises()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QList<QByteArray>, frames);
    Transport t;
    QVERIFY(t.open());
    for (const auto& w : writes) {
        t.sim.sendRaw(stdbytes(w));
        // Let each write arrive on its own, so the pieces are read apart.
        QVERIFY(waitUntil([&] { return t.uart._get_in_waiting() == 0; }));
        std::this_thread::sleep_for(5ms);
    }
    QVERIFY(waitUntil([&] { return t.queued() >= std::size_t(frames.size()); }));
    // Each frame goes up with the verdict on its own CRC, judged once here.
    const auto text = [](const QByteArray& bytes, bool crcOk) {
        return QString::fromLatin1(bytes.toHex(' ')) + (crcOk ? " crc ok" : " crc bad");
    };
    QStringList got;
    for (const auto& c : t.cuts())
        got << text(qbytes(c.frame), c.crcMatched);
    QStringList expected;
    for (const auto& f : frames) {
        Frame bytes;
        std::copy(f.begin(), f.end(), bytes.begin());
        expected << text(f, frameCrcMatches(bytes));
    }
    QCOMPARE(got, expected);
}

void tst_Link::badFramesAreDroppedOrFlagged_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<QStringList>("replies"); // then the good reply that follows
    const Frame good = replyFrame(6, 0, 7);
    Frame header = good;
    header[1] = 0xFE;
    Frame trailer = good;
    trailer[7] = 0xAC;
    Frame crc = good;
    std::swap(crc[8], crc[9]);
    const QString goodText = replyText(ParsedReply{{6, 2, 0, 7}, true});
    QTest::newRow("header AD FE: dropped") << qbytes(header) << QStringList{goodText};
    QTest::newRow("trailer FF AC: dropped") << qbytes(trailer) << QStringList{goodText};
    QTest::newRow("wrong CRC: passed on, flagged")
        << qbytes(crc) << QStringList{replyText(ParsedReply{{6, 2, 0, 7}, false}), goodText};
    QTest::newRow("no reply code, LEN 3: passed on")
        << qbytes(buildFrame(0x63, 3, 1, 2)) << QStringList{replyText(ParsedReply{{0x63, 3, 1, 2}, true}), goodText};
}

void tst_Link::badFramesAreDroppedOrFlagged()
{
    QFETCH(QByteArray, bad);
    QFETCH(QStringList, replies);
    Link link;
    QVERIFY(link.connect());
    link.sim.sendRaw(stdbytes(bad + qbytes(replyFrame(6, 0, 7))));
    QStringList got;
    while (got.size() < replies.size()) {
        const auto r = takeReply(*link.sys);
        QVERIFY(r);
        got << replyText(*r);
    }
    QCOMPARE(got, replies);
    QVERIFY(!link.sys->SYS_MOD_Is_Data_Available());
}

void tst_Link::framesWithBadMarkersNeverBecomeReplies_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("value");
    QTest::newRow("header AD -> AC") << 0 << 0xAC;
    QTest::newRow("header FF -> FE") << 1 << 0xFE;
    QTest::newRow("trailer FF -> 00") << 6 << 0x00;
    QTest::newRow("trailer AD -> FF") << 7 << 0xFF;
}

void tst_Link::framesWithBadMarkersNeverBecomeReplies()
{
    // The markers are judged once, where the UART receive thread cuts
    // frames: a frame with one marker byte wrong is never cut, so it reaches
    // neither the transport queue nor the replies.
    QFETCH(int, offset);
    QFETCH(int, value);
    Link link;
    QVERIFY(link.connect());
    Frame bad = replyFrame(14, 0, 0x55);
    bad[std::size_t(offset)] = std::uint8_t(value);
    const Frame good = replyFrame(6, 0, 7);
    link.sim.sendRaw(concat({bytesOf(bad), bytesOf(good)}));
    // The bytes arrive in order: once the good reply is parsed, the bad
    // frame's bytes have been read and dropped.
    const auto reply = takeReply(*link.sys);
    QVERIFY(reply);
    QCOMPARE(replyText(*reply), replyText(ParsedReply{{6, 2, 0, 7}, true}));
    QVERIFY(waitUntil([&] { return link.state->framesCut() >= 1; })); // counted just after the put
    QCOMPARE(int(link.state->framesCut()), 1);
    QVERIFY(!link.sys->SYS_MOD_Is_Data_Available());
    QVERIFY(link.state->transportQueue()._get_queues_status_if_empty());
    QCOMPARE(link.sys->SYS_MOD_Parse_Data(), *reply);
}

void tst_Link::crcVerdictBelongsToEachReply()
{
    Link link;
    QVERIFY(link.connect());
    Frame broken = replyFrame(8, 0, 0x21);
    broken[9] ^= 0x01;
    // A good reply and, right behind it, a corrupted one.
    link.sim.sendRaw(concat({bytesOf(replyFrame(6, 0, 7)), bytesOf(broken)}));
    const auto first = takeReply(*link.sys);
    const auto second = takeReply(*link.sys);
    QVERIFY(first && second);
    QVERIFY(first->crcMatched);
    QVERIFY(!second->crcMatched);
    // The check of the last raw frame keeps its meaning: it is the broken one.
    QVERIFY(!link.sys->SYS_MOD_CRC_Matched());
    QCOMPARE(link.sys->SYS_MOD_Parse_Data(), *second);

    // A board told to corrupt its reply: the reply still arrives, flagged.
    link.sim.corruptNextReplies(1);
    QVERIFY(link.sys->SYS_MOD_Register(7, LENGTH, READ, DONTCARE));
    const auto third = takeReply(*link.sys);
    QVERIFY(third);
    QCOMPARE(third->cmd(), 8);
    QVERIFY(!third->crcMatched);
}

void tst_Link::readerWaitsInTheTransport_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("frameWaits"); // what the wait returns
    QTest::addColumn<bool>("frameRead");  // whether the read then gives the frame
    QTest::newRow("a reply arrives from the board") << "reply" << true << true;
    QTest::newRow("woken with nothing queued") << "wake" << false << false;
    // Told apart from a wake-up: the wait ends with a frame, the read gives 0.
    QTest::newRow("a frame left after the port closed") << "left" << true << false;
}

void tst_Link::readerWaitsInTheTransport()
{
    // The middleware's reader waits through the interface layer, and the wait
    // sits in the transport: a frame cut from the wire ends it, a wake-up
    // ends it with nothing, and a frame left after a close ends it although
    // the read that follows gives no frame.
    QFETCH(QString, event);
    QFETCH(bool, frameWaits);
    QFETCH(bool, frameRead);
    BoardSim sim;
    QVERIFY(sim.start());
    auto state = std::make_shared<UartSharedState>(0ms);
    IF_Physical phys(DEV_PERIPH_UART, state);
    (void)phys.IF_Update_Device_Settings({"SET", "PORT", sim.slavePath()});
    (void)phys.IF_Update_Device_Settings({"SET", "BAUD", "115200"});
    QVERIFY(phys.IF_Open());
    const Frame reply = replyFrame(6, 0, 7);
    if (event == "left") {
        QVERIFY(phys.IF_Close());
        QCOMPARE(state->transportQueue()._set_queues_data(asCut(reply)), 0);
    }
    std::atomic<bool> waited{false};
    bool result = !frameWaits;
    std::thread reader([&] {
        result = phys.waitForData();
        waited = true;
    });
    if (event != "left") {
        // Asleep in the transport queue before anything happens.
        const bool asleep = waitUntil([&] { return state->transportQueue().waitingConsumers() == 1; });
        if (event == "reply")
            sim.sendRaw(bytesOf(reply));
        else
            phys.wakeReader();
        reader.join();
        QVERIFY(asleep);
    } else {
        reader.join();
    }
    QVERIFY(waited);
    QCOMPARE(result, frameWaits);
    const auto read = phys.IF_Read();
    if (frameRead) {
        QVERIFY(std::holds_alternative<ReceivedFrame>(read));
        QCOMPARE(std::get<ReceivedFrame>(read), asCut(reply));
    } else {
        QVERIFY(std::holds_alternative<int>(read));
        QCOMPARE(std::get<int>(read), 0);
    }
    (void)phys.IF_Close();
}

void tst_Link::fullTransportQueueDropsTheNewestFrame()
{
    Transport t;
    QVERIFY(t.open());
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 101; ++i) {
        const auto f = bytesOf(replyFrame(6, 0, i));
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    t.sim.sendRaw(bytes);
    // Nothing takes frames out: the 101st finds the queue full.
    QVERIFY(waitUntil([&] { return t.state->framesCut() == 101; }));
    QCOMPARE(int(t.state->framesDropped()), 1);
    QCOMPARE(int(t.queued()), 100);
    const auto frames = t.frames();
    QCOMPARE(int(frames.size()), 100);
    for (int i = 0; i < 100; ++i)
        QCOMPARE(frames[std::size_t(i)], replyFrame(6, 0, i));

    // With room again, the next frame is queued.
    t.sim.sendRaw(bytesOf(replyFrame(6, 0, 0xEE)));
    QVERIFY(waitUntil([&] { return t.state->framesCut() == 102; }));
    QCOMPARE(int(t.state->framesDropped()), 1);
    QCOMPARE(t.frames(), std::vector<Frame>{replyFrame(6, 0, 0xEE)});
}

void tst_Link::fullMiddlewareQueueDropsTheNewestReply()
{
    Link link;
    QVERIFY(link.connect());
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 12; ++i) {
        const auto f = bytesOf(replyFrame(24, 0, i));
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    link.sim.sendRaw(bytes);
    // The twelfth is parsed (the last parsed reply) but has no room in the queue.
    QVERIFY(waitUntil([&] { return link.sys->SYS_MOD_Parse_Data().value() == 11; }));
    QCOMPARE(int(link.sys->middlewareQueue()._get_queues_size()), 10);
    QCOMPARE(link.sys->middlewareQueue()._set_queues_data(ParsedReply{}), -1);
    for (int i = 0; i < 10; ++i) {
        const auto r = link.sys->SYS_MOD_Data_Read();
        QVERIFY(std::holds_alternative<ParsedReply>(r));
        QCOMPARE(std::get<ParsedReply>(r).value(), i);
    }
    QCOMPARE(std::get<int>(link.sys->SYS_MOD_Data_Read()), 0);
}

void tst_Link::openTwiceAndCloseTwice()
{
    Link link;
    QVERIFY(link.connect());
    const int threads = threadCount();
    QVERIFY(!link.sys->SYS_MOD_Open()); // already open: false, nothing changes
    QCOMPARE(threadCount(), threads);
    QVERIFY(link.portOpen());
    QVERIFY(link.sys->SYS_MOD_Toggle_LED("Green", true));
    QVERIFY(takeReply(*link.sys));

    QVERIFY(link.sys->SYS_MOD_Close());
    QVERIFY(!link.portOpen());
    QVERIFY(!link.state->receiverRunning());
    // a joined thread can linger in /proc for a moment
    QVERIFY(waitUntil([&] { return threadCount() == threads - 1; }));
    QVERIFY(!link.sys->SYS_MOD_Close());
    // Closed: no write, and a read gives 0 without touching the queue.
    QVERIFY(!link.sys->SYS_MOD_Register(5, LENGTH, READ, DONTCARE));
    link.state->transportQueue()._set_queues_data(asCut(replyFrame(6, 0, 7)));
    UART_Class& uart = *link.sys->physical().controller().peripheral();
    QCOMPARE(std::get<int>(uart.UART_Read()), 0);
    QCOMPARE(int(link.state->transportQueue()._get_queues_size()), 1);
}

void tst_Link::openFailureSaysWhy_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing" << "no such port";
    QTest::newRow("empty name") << "empty" << "no such port";
    QTest::newRow("a regular file, not a terminal") << "file" << "not a serial port";
    QTest::newRow("a directory") << "directory" << "not a serial port";
    QTest::newRow("/dev/null") << "devnull" << "not a serial port";
    QTest::newRow("a FIFO") << "fifo" << "not a serial port";
    // %PID: this process, where the holding link lives.
    QTest::newRow("busy: another link holds it exclusively") << "busy" << "port in use by another program (process %PID)";
    QTest::newRow("busy: another link, as constructed")
        << "busy as constructed" << "port in use by another program (process %PID)";
    QTest::newRow("the program's own terminal") << "own terminal" << "the program's own terminal (not a controller board)";
    QTest::newRow("no access") << "denied" << "permission denied (join the dialout group)";
    QTest::newRow("this link has it open already") << "again" << "already open";
}

void tst_Link::openFailureSaysWhy()
{
    QFETCH(QString, port);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Link link;
    QVERIFY(link.sim.start());
    QCOMPARE(QString::fromStdString(link.sys->openFailure()), QString());

    std::string name;
    std::unique_ptr<Link> holder;
    if (port == "missing") {
        name = dir.filePath("ttyUSB7").toStdString();
    } else if (port == "file") {
        name = dir.filePath("ttyUSB0").toStdString();
        QFile f(QString::fromStdString(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (port == "directory") {
        name = dir.path().toStdString();
    } else if (port == "devnull") {
        name = "/dev/null";
    } else if (port == "fifo") {
        name = dir.filePath("fifo").toStdString();
        QCOMPARE(::mkfifo(name.c_str(), 0600), 0);
    } else if (port.startsWith("busy")) {
        holder = std::make_unique<Link>();
        QVERIFY(holder->sim.start());
        if (port == "busy")
            holder->sys->physical().IF_Update_Device_Settings({"SET", "EXCLUSIVE", true});
        QVERIFY(holder->connect());
        name = holder->sim.slavePath();
    } else if (port == "own terminal") {
        name = "/dev/tty";
    } else if (port == "denied") {
        if (::geteuid() == 0)
            QSKIP("a privileged user opens the port whatever its mode");
        name = link.sim.slavePath();
        QCOMPARE(::chmod(name.c_str(), 0), 0);
    } else if (port == "again") {
        QVERIFY(link.connect());
        name = link.sim.slavePath();
    }
    link.sys->SYS_MOD_Settings({name, "115200"});
    QVERIFY(!link.sys->SYS_MOD_Open());
    reason.replace("%PID", QString::number(::getpid()));
    QCOMPARE(QString::fromStdString(link.sys->openFailure()), reason);
    QVERIFY(!link.sys->SYS_MOD_Disconnected_flg());

    // A later successful open clears the reason.
    holder.reset();
    if (port == "denied")
        QCOMPARE(::chmod(name.c_str(), 0620), 0);
    if (port == "again")
        QVERIFY(link.sys->SYS_MOD_Close());
    QVERIFY(link.connect());
    QCOMPARE(QString::fromStdString(link.sys->openFailure()), QString());
}

void tst_Link::exclusivePortRefusesASecondLink()
{
    Link first;
    QVERIFY(first.sim.start());
    first.sys->physical().IF_Update_Device_Settings({"SET", "EXCLUSIVE", true});
    QVERIFY(first.connect());

    auto otherState = std::make_shared<UartSharedState>(0ms);
    UART_Class other(otherState);
    other._set_serial_port(first.sim.slavePath());
    QVERIFY(!other.UART_Open());
    QVERIFY(!otherState->receiverRunning());

    QVERIFY(first.sys->SYS_MOD_Close());
    QVERIFY(other.UART_Open());
    QVERIFY(other.UART_Close());
}

void tst_Link::secondLinkFailsAtOnceAndTheFirstKeepsItsReplies()
{
    // Two programs' links on one board, each as the program builds it (no
    // EXCLUSIVE set): the second open must fail before it waits for the board,
    // and every reply must still reach the first.
    Link first;
    QVERIFY(first.connect());
    Link second;
    int waits = 0;
    second.state->setWaitFunction([&](std::chrono::milliseconds) { ++waits; });
    second.sys->SYS_MOD_Settings({first.sim.slavePath(), "115200"});
    QVERIFY(!second.sys->SYS_MOD_Open());
    QCOMPARE(QString::fromStdString(second.sys->openFailure()),
             QStringLiteral("port in use by another program (process %1)").arg(::getpid()));
    QCOMPARE(waits, 0);
    QVERIFY(!second.state->receiverRunning());
    QVERIFY(!second.sys->SYS_MOD_Disconnected_flg());

    for (int value : {0x11, 0x22, 0x33}) {
        QVERIFY(first.sys->SYS_MOD_Register(23, LENGTH, WRITE, value));
        const auto reply = takeReply(*first.sys);
        QVERIFY(reply);
        QCOMPARE(replyText(*reply), QString("[24, 2, 0, %1] crc ok").arg(value));
    }
    QVERIFY(first.sys->SYS_MOD_Close());
    // Free again once the first has closed.
    QVERIFY(second.sys->SYS_MOD_Open());
    QVERIFY(second.sys->SYS_MOD_Close());
}

void tst_Link::hangUpIsReportedAndANewPortCanBeOpened_data()
{
    QTest::addColumn<bool>("closeFirst");
    QTest::newRow("disconnect sequence closes first") << true;
    QTest::newRow("open again without a close") << false;
}

void tst_Link::hangUpIsReportedAndANewPortCanBeOpened()
{
    QFETCH(bool, closeFirst);
    const int baseline = threadCount();
    {
        Link link;
        QVERIFY(link.connect());
        QVERIFY(link.sys->SYS_MOD_Register(5, LENGTH, READ, DONTCARE));
        QVERIFY(takeReply(*link.sys));

        // The board is unplugged while frames flow both ways: commands from
        // one thread, bursts of replies from the board from another.
        std::atomic<bool> stop{false};
        std::atomic<int> replies{0};
        std::thread commander([&] {
            while (!stop) {
                (void)link.sys->SYS_MOD_Register(7, LENGTH, WRITE, 0x21);
                while (std::holds_alternative<ParsedReply>(link.sys->SYS_MOD_Data_Read()))
                    ++replies;
                std::this_thread::sleep_for(1ms);
            }
        });
        std::thread board([&] {
            std::vector<std::uint8_t> burst;
            for (int i = 0; i < 20; ++i) {
                const auto f = bytesOf(replyFrame(24, 0, i));
                burst.insert(burst.end(), f.begin(), f.end());
            }
            while (!stop) {
                link.sim.sendRaw(burst);
                std::this_thread::sleep_for(1ms);
            }
        });
        const bool flowing = link.sim.waitForReceived(20, 3000ms) && waitUntil([&] { return replies > 50; });
        link.sim.hangUp();
        const bool flagged = waitUntil([&] { return link.sys->SYS_MOD_Disconnected_flg(); });
        const bool receiverEnded = waitUntil([&] { return !link.state->receiverRunning(); });
        stop = true;
        commander.join();
        board.join();
        QVERIFY(flowing);
        QVERIFY(flagged);
        QVERIFY(receiverEnded);
        QVERIFY(!link.portOpen());
        QVERIFY(!link.sys->SYS_MOD_Register(5, LENGTH, READ, DONTCARE));
        // The UART receive thread has ended and the board's thread is gone;
        // the middleware thread ends too if it read after the port closed.
        QVERIFY(waitUntil([&] { return threadsNamed("uart-rx") == 0; }));
        QVERIFY(waitUntil(
            [&] { return threadCount() == baseline + (link.sys->receiveThreadRunning() ? 1 : 0); }));
        if (closeFirst)
            QVERIFY(!link.sys->SYS_MOD_Close()); // the port is no longer open
        // What the old board sent is still queued; the next open drops it
        // (framesAndRepliesLeftAtCloseAreDroppedAtReconnect covers that). Taken
        // here already, so that this test does not depend on it.
        while (std::holds_alternative<ReceivedFrame>(link.state->transportQueue()._get_queues_data())) {
        }
        while (std::holds_alternative<ParsedReply>(link.sys->SYS_MOD_Data_Read())) {
        }

        // The board is plugged in again: a new port.
        BoardSim again;
        QVERIFY(again.start());
        link.sys->SYS_MOD_Settings({again.slavePath(), "115200"});
        QVERIFY(link.sys->SYS_MOD_Open());
        QVERIFY(!link.sys->SYS_MOD_Disconnected_flg());
        link.sys->Start_SYS_MOD_Read_Thread_Function();
        QVERIFY(link.state->receiverRunning());
        QVERIFY(link.sys->SYS_MOD_Register(7, LENGTH, WRITE, 0x42));
        std::optional<ParsedReply> reply;
        while ((reply = takeReply(*link.sys)) && reply->value() != 0x42) {
        }
        QVERIFY(reply);
        QCOMPARE(replyText(*reply), replyText(ParsedReply{{8, 2, 0, 0x42}, true}));
        QCOMPARE(again.registerValue("MDCR"), 0x42);
        QCOMPARE(threadsNamed("uart-rx"), 1);
        QCOMPARE(threadsNamed("sysmod-rx"), 1);
        QVERIFY(link.sys->SYS_MOD_Close());
    }
    waitUntil([&] { return threadCount() == baseline; });
    QCOMPARE(threadCount(), baseline);
}

void tst_Link::connectingTwiceLeavesOneReceiveThread()
{
    Link link;
    QVERIFY(link.sim.start());
    const int threads = threadCount();
    QVERIFY(link.connect());
    QVERIFY(link.sys->SYS_MOD_Close());
    QVERIFY(link.connect());
    // One more thread than before: the UART receive thread; the middleware
    // receive thread is still the first one.
    QVERIFY(waitUntil([&] { return threadCount() == threads + 1; }));
    QCOMPARE(link.sys->receiveThreadStarts(), 1);
    QVERIFY(link.sys->receiveThreadRunning());
    link.sys->Start_SYS_MOD_Read_Thread_Function();
    QCOMPARE(link.sys->receiveThreadStarts(), 1);

    // Each reply is taken once.
    QVERIFY(link.sys->SYS_MOD_Register(5, LENGTH, READ, DONTCARE));
    QVERIFY(takeReply(*link.sys));
    QVERIFY(!link.sys->SYS_MOD_Is_Data_Available());
}

void tst_Link::framesAndRepliesLeftAtCloseAreDroppedAtReconnect()
{
    Link link;
    QVERIFY(link.connect());
    // A reply parsed but never taken, then the close.
    QVERIFY(link.sys->SYS_MOD_Register(5, LENGTH, READ, DONTCARE));
    QVERIFY(waitUntil([&] { return link.sys->SYS_MOD_Is_Data_Available(); }));
    QVERIFY(link.sys->SYS_MOD_Close());
    // Frames still waiting in the transport after the close: the middleware
    // thread finds the port closed when it reads, and ends.
    const Frame left = replyFrame(14, 0, 0x42);
    link.state->transportQueue()._set_queues_data(asCut(left));
    QVERIFY(waitUntil([&] { return !link.sys->receiveThreadRunning(); }));
    QCOMPARE(link.sys->SYS_MOD_Read_Data_Type(), System_Mod::ReadDataType::Integer);
    QVERIFY(!link.sys->SYS_MOD_CRC_Matched());
    QCOMPARE(int(link.state->transportQueue()._get_queues_size()), 1);
    QCOMPARE(int(link.sys->middlewareQueue()._get_queues_size()), 1);
    const int threads = threadCount();

    QVERIFY(link.connect()); // restarts it, after joining the ended one
    QVERIFY(link.sys->receiveThreadRunning());
    QCOMPARE(link.sys->receiveThreadStarts(), 2);
    // middleware and UART receive threads (the joined ones may linger a moment)
    QVERIFY(waitUntil([&] { return threadCount() == threads + 2; }));
    // Nothing of the earlier link is left: the first reply is the answer to
    // the first request of this one.
    QVERIFY(link.sys->SYS_MOD_Register(9, LENGTH, READ, DONTCARE));
    const auto reply = takeReply(*link.sys);
    QVERIFY(reply);
    QCOMPARE(reply->cmd(), 10);
    QVERIFY(!link.sys->SYS_MOD_Is_Data_Available());
}

void tst_Link::wholeLinkBuiltUsedAndDestroyedTenTimes()
{
    // Each round opens pipes, a pseudo-terminal and the port, and starts three
    // threads (board, both receive threads); none may be left behind.
    const int threads = threadCount();
    const int fds = fdCount();
    for (int i = 0; i < 10; ++i) {
        Link link;
        QVERIFY(link.connect());
        QVERIFY(link.sys->SYS_MOD_Register(7, LENGTH, WRITE, i));
        const auto reply = takeReply(*link.sys);
        QVERIFY(reply);
        QCOMPARE(reply->value(), i);
        // Half the time the destructor has to close the port itself.
        if (i % 2 == 0)
            QVERIFY(link.sys->SYS_MOD_Close());
    }
    QCOMPARE(fdCount(), fds);
    // A joined thread may leave /proc a moment after the join returns.
    waitUntil([&] { return threadCount() == threads; });
    QCOMPARE(threadCount(), threads);
}

void tst_Link::idleLinkThreadsSleep_data()
{
    QTest::addColumn<bool>("portOpen");
    QTest::newRow("no port open") << false;
    QTest::newRow("port open, nothing arriving") << true;
}

void tst_Link::idleLinkThreadsSleep()
{
    // A thread with nothing to do sleeps until woken; one that looks on a
    // timer wakes many times a second. Over a second of quiet each thread may
    // come back a few times (a late wake-up of its start), not ten.
    QFETCH(bool, portOpen);
    Link link;
    if (portOpen) {
        QVERIFY(link.connect());
        QVERIFY(link.sys->SYS_MOD_Register(5, LENGTH, READ, DONTCARE));
        QVERIFY(takeReply(*link.sys));
    }
    QStringList names = {"sysmod-rx"};
    if (portOpen)
        names << "uart-rx";
    std::this_thread::sleep_for(100ms);
    QMap<QString, long long> before;
    for (const auto& n : names) {
        QCOMPARE(threadsNamed(n.toStdString()), 1);
        before[n] = wakeUpsOf(n.toStdString());
    }
    std::this_thread::sleep_for(1s);
    for (const auto& n : names) {
        const long long wakeUps = wakeUpsOf(n.toStdString()) - before[n];
        QVERIFY2(wakeUps <= 3, qPrintable(QString("%1 woke %2 times in an idle second").arg(n).arg(wakeUps)));
    }
    // Still awake to work: a reply goes through at once.
    if (portOpen) {
        QVERIFY(link.sys->SYS_MOD_Register(7, LENGTH, WRITE, 0x21));
        const auto reply = takeReply(*link.sys);
        QVERIFY(reply);
        QCOMPARE(reply->value(), 0x21);
    }
}

void tst_Link::realOpenWaitEndToEnd()
{
    Link link(UartSharedState::kDefaultOpenWait);
    QVERIFY(link.sim.start());
    QElapsedTimer t;
    t.start();
    QVERIFY(link.connect());
    QVERIFY2(t.elapsed() >= 1950, "the board gets its 2 s after the port opens");
    QVERIFY(link.sys->SYS_MOD_Toggle_LED("Green", true));
    QVERIFY(link.sys->SYS_MOD_Register(5, LENGTH, READ, DONTCARE));
    const auto lamp = takeReply(*link.sys);
    const auto id = takeReply(*link.sys);
    QVERIFY(lamp && id);
    QCOMPARE(lamp->cmd(), 2);
    QCOMPARE(replyText(*id), replyText(ParsedReply{{6, 2, 0, BoardSim::CHIP_ID_BKL520}, true}));
    QVERIFY(link.sim.lampOn(LED_GREEN));
    QVERIFY(link.sys->SYS_MOD_Close());
}

QTEST_GUILESS_MAIN(tst_Link)
#include "tst_link.moc"
