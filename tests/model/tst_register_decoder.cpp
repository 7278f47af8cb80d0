// Decoding of replies into the mirror and the log: one table of replies, then
// the same path end to end with replies of the simulated board, including a
// reply that is decoded after a later, corrupted frame has arrived.

#include "rig/model_rig.h"

#include <QThread>
#include <QtTest>

#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// QFETCH and addColumn carry the reply through Qt's type system, which needs this declaration; it
// has to stand at global scope, ahead of the first use as a column type.
Q_DECLARE_METATYPE(ParsedReply)

namespace {

// Builds a parsed reply without a frame, so the checksum verdict is simply stated by the caller.
// The numbers are plain ints, which lets rows pass values no byte could hold, such as 0x121 or -1.
ParsedReply reply(int code, int len, int status, int value, bool crcMatched = true)
{
    ParsedReply r;
    r.bytes = {code, len, status, value};
    r.crcMatched = crcMatched;
    return r;
}

// Takes the next parsed reply from the system module, as the read-data thread does.
std::optional<ParsedReply> takeReply(System_Mod& module, std::chrono::milliseconds timeout)
{
    // A steady clock keeps the deadline right even if the system time is changed during the wait.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (module.SYS_MOD_Is_Data_Available()) {
            auto r = module.SYS_MOD_Data_Read();
            // A read that yields some other alternative is dropped and polling goes on until the
            // deadline, so callers see parsed replies only.
            if (const auto* p = std::get_if<ParsedReply>(&r))
                return *p;
        }
        QThread::msleep(2);
    }
    // On timeout the result is empty. Handing that on to setResponse_Byte leaves nothing to
    // decode, so a caller that needs a reply must check for it.
    return std::nullopt;
}

} // namespace

class tst_RegisterDecoder : public QObject {
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void unknownIdentifierMarksHeldReplyFailed();
    void nothingDecodedAfterReadOfClosedPort();
    void boardRepliesDecodeIntoMirror();
    void replyKeepsItsOwnCrcVerdict();
    void signalsFromReadDataThreadAreQueued();
    void repliesDecodedAtOnceKeepTheirOwnDecoding();
};

void tst_RegisterDecoder::decode_data()
{
    QTest::addColumn<bool>("hasReply");
    QTest::addColumn<ParsedReply>("held");
    QTest::addColumn<QVariantMap>("before");  // values stored before decoding
    // Names not listed here must keep their value from "before", or 0, so a row also proves what a
    // reply leaves alone.
    QTest::addColumn<QVariantMap>("changed"); // values expected to differ afterwards
    QTest::addColumn<QList<int>>("version");  // major, feature, minor afterwards
    QTest::addColumn<QStringList>("logs");

    const QList<int> noVersion{0, 0, 0};
    const QStringList success{"INFO RESPONSE: Success"};
    const QStringList fail{"ERROR RESPONSE: Fail"};

    QTest::newRow("MDCR success") << true << reply(0x08, 2, 0, 0x21) << QVariantMap{} << QVariantMap{{"MDCR", 0x21}} << noVersion << success;
    // A failed status changes the log line only: the value is still stored, taking MDCR from 0x21
    // to 0x00.
    QTest::newRow("MDCR failure stores value") << true << reply(0x08, 2, 1, 0x00) << QVariantMap{{"MDCR", 0x21}}
                                               << QVariantMap{{"MDCR", 0x00}} << noVersion << fail;
    QTest::newRow("length 3 fails") << true << reply(0x08, 3, 0, 0x05) << QVariantMap{} << QVariantMap{{"MDCR", 0x05}} << noVersion << fail;
    // The whole register is stored, but its fields are not split out of it: SEL_AB and BLV keep 1
    // and 2 although CFGR becomes 0x7F.
    QTest::newRow("CFGR reply leaves fields") << true << reply(0x0E, 2, 0, 0x7F) << QVariantMap{{"SEL_AB", 1}, {"BLV", 2}}
                                              << QVariantMap{{"CFGR", 0x7F}} << noVersion << success;
    QTest::newRow("BLMX3 write reply") << true << reply(0x20, 2, 0, 0x7F) << QVariantMap{} << QVariantMap{{"BLMX3", 0x7F}} << noVersion << success;
    QTest::newRow("ISC1 reply") << true << reply(0x3A, 2, 0, 0x10) << QVariantMap{} << QVariantMap{{"ISC1", 0x10}} << noVersion << success;
    QTest::newRow("PH2LEVH reply") << true << reply(0x4E, 2, 0, 0x9C) << QVariantMap{} << QVariantMap{{"PH2LEVH", 0x9C}} << noVersion << success;

    // An identifier reply logs its value in hexadecimal first and the verdict second; the order is
    // part of the expectation.
    QTest::newRow("identifier 7") << true << reply(0x06, 2, 0, 7) << QVariantMap{} << QVariantMap{{"MFDVID", 7}} << noVersion
                                  << QStringList{"INFO MFDVID: 0x7", "INFO RESPONSE: Success"};
    QTest::newRow("identifier 64") << true << reply(0x06, 2, 0, 64) << QVariantMap{} << QVariantMap{{"MFDVID", 64}} << noVersion
                                   << QStringList{"INFO MFDVID: 0x40", "INFO RESPONSE: Success"};
    // Status and length are good here, so the failure comes from the identifier itself. It is
    // stored and logged all the same.
    QTest::newRow("identifier 0x12") << true << reply(0x06, 2, 0, 0x12) << QVariantMap{} << QVariantMap{{"MFDVID", 0x12}} << noVersion
                                     << QStringList{"INFO MFDVID: 0x12", "ERROR RESPONSE: Fail"};
    QTest::newRow("identifier 0") << true << reply(0x06, 2, 0, 0) << QVariantMap{{"MFDVID", 7}} << QVariantMap{{"MFDVID", 0}} << noVersion
                                  << QStringList{"INFO MFDVID: 0x0", "ERROR RESPONSE: Fail"};

    QTest::newRow("lamp status 0") << true << reply(0x02, 2, 0, 1) << QVariantMap{} << QVariantMap{} << noVersion << success;
    // With status 1 this reply logs neither success nor failure, unlike the register replies, and
    // in both lamp rows the value 1 is stored nowhere.
    QTest::newRow("lamp status 1") << true << reply(0x02, 2, 1, 1) << QVariantMap{} << QVariantMap{} << noVersion << QStringList{};

    // 0x0C has bits 3 and 2 set, so both outputs become 1. Only the outputs follow the reply: FILT
    // and L3_EN keep 3 and 1 although their bits are zero in it.
    QTest::newRow("CCFG 0x0C") << true << reply(0x3C, 2, 0, 0x0C) << QVariantMap{{"FILT", 3}, {"L3_EN", 1}, {"L2_EN", 0}}
                               << QVariantMap{{"CCFG", 0x0C}, {"L3_OUT", 1}, {"L2_OUT", 1}} << noVersion << success;
    // Bit 2 is clear in 0x08, so an L2_OUT left at 1 must fall back to 0; outputs are overwritten,
    // not just set.
    QTest::newRow("CCFG 0x08") << true << reply(0x3C, 2, 0, 0x08) << QVariantMap{{"L2_OUT", 1}, {"FILT", 7}, {"L2_EN", 1}}
                               << QVariantMap{{"CCFG", 0x08}, {"L3_OUT", 1}, {"L2_OUT", 0}} << noVersion << success;
    QTest::newRow("CCFG2 0x04") << true << reply(0x3E, 2, 0, 0x04) << QVariantMap{{"L3_OUT2", 1}, {"FILT2", 2}, {"L3_EN2", 1}}
                                << QVariantMap{{"CCFG2", 0x04}, {"L3_OUT2", 0}, {"L2_OUT2", 1}} << noVersion << success;
    QTest::newRow("CCFG2 failed still decodes") << true << reply(0x3E, 2, 1, 0x0C) << QVariantMap{}
                                                << QVariantMap{{"CCFG2", 0x0C}, {"L3_OUT2", 1}, {"L2_OUT2", 1}} << noVersion << fail;

    // 0x07 lies one below the MDCR reply code and belongs to no stored value: the verdict is
    // logged from the status, and MDCR stays at 0x33.
    QTest::newRow("request code succeeds") << true << reply(0x07, 2, 0, 0x21) << QVariantMap{{"MDCR", 0x33}} << QVariantMap{} << noVersion << success;
    QTest::newRow("request code fails") << true << reply(0x07, 2, 1, 0x21) << QVariantMap{} << QVariantMap{} << noVersion << fail;
    QTest::newRow("unused code 79") << true << reply(79, 2, 0, 0x21) << QVariantMap{} << QVariantMap{} << noVersion << success;
    QTest::newRow("code 200") << true << reply(200, 1, 0, 0x21) << QVariantMap{} << QVariantMap{} << noVersion << fail;

    // A checksum mismatch ends the decoding: one error line, no RESPONSE line, and the old 5 stays
    // in MDCR.
    QTest::newRow("CRC mismatch") << true << reply(0x08, 2, 0, 0x21, false) << QVariantMap{{"MDCR", 0x05}} << QVariantMap{} << noVersion
                                  << QStringList{"ERROR CRC Mismatched"};
    QTest::newRow("CRC mismatch on identifier") << true << reply(0x06, 2, 0, 7, false) << QVariantMap{} << QVariantMap{} << noVersion
                                                << QStringList{"ERROR CRC Mismatched"};
    QTest::newRow("no reply") << false << ParsedReply{} << QVariantMap{{"MDCR", 0x05}} << QVariantMap{} << noVersion << QStringList{};

    // Numbers no frame can carry (a value is a byte): nothing is stored, the reply fails.
    QTest::newRow("value above a byte") << true << reply(0x08, 2, 0, 0x121) << QVariantMap{{"MDCR", 0x21}} << QVariantMap{}
                                        << noVersion << fail;
    // In -1 every bit is set, so the row also shows that L3_OUT and L2_OUT are not taken from a
    // refused value.
    QTest::newRow("negative value on CCFG") << true << reply(0x3C, 2, 0, -1) << QVariantMap{{"CCFG", 0x20}} << QVariantMap{}
                                            << noVersion << fail;
    // The low byte of 0x107 is 7, an accepted identifier. The range must be checked before any cut
    // to a byte, and before the MFDVID line is logged.
    QTest::newRow("identifier 0x107") << true << reply(0x06, 2, 0, 0x107) << QVariantMap{{"MFDVID", 7}} << QVariantMap{}
                                      << noVersion << fail;
    // Cut to a byte, 256 would be 0 and look like the untouched version; the failure line is what
    // tells the two apart.
    QTest::newRow("firmware major 256") << true << reply(81, 2, 0, 256) << QVariantMap{} << QVariantMap{} << noVersion << fail;
    // Each of the three firmware replies sets its own part of the version and leaves the other two
    // at 0.
    QTest::newRow("firmware major") << true << reply(81, 2, 0, 3) << QVariantMap{} << QVariantMap{} << QList<int>{3, 0, 0} << success;
    QTest::newRow("firmware feature") << true << reply(83, 2, 0, 9) << QVariantMap{} << QVariantMap{} << QList<int>{0, 9, 0} << success;
    QTest::newRow("firmware minor") << true << reply(85, 2, 0, 12) << QVariantMap{} << QVariantMap{} << QList<int>{0, 0, 12} << success;
}

void tst_RegisterDecoder::decode()
{
    QFETCH(bool, hasReply);
    QFETCH(ParsedReply, held);
    QFETCH(QVariantMap, before);
    QFETCH(QVariantMap, changed);
    QFETCH(QList<int>, version);
    QFETCH(QStringList, logs);

    // A new rig for each row gives a mirror of zeros and no held reply. It is never connected, as
    // decoding needs no open port.
    ModelRig rig;
    RegisterClass& r = rig.registers;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY(r.setValue(it.key(), it.value().toInt()));
    if (hasReply)
        r.setResponse_Byte(held);
    // The spies are attached after the preparation, so that signals from storing the starting
    // values cannot be counted as results of the decoding.
    QSignalSpy logSpy(&r, &RegisterClass::updateLogs);
    QSignalSpy statusSpy(&r, &RegisterClass::statusUpdated);

    r.UpdateRegisterTable();

    QCOMPARE(logLines(logSpy), logs);
    QCOMPARE(statusSpy.count(), 0);
    // Walks all names of the mirror, not just those of the row. For "CFGR reply leaves fields" it
    // expects 0x7F in CFGR, 1 in SEL_AB, 2 in BLV and 0 elsewhere.
    for (const QString& name : RegisterClass::valueNames()) {
        const int expected = changed.contains(name) ? changed.value(name).toInt() : before.value(name, 0).toInt();
        QVERIFY2(r.value(name) == expected, qPrintable(QStringLiteral("%1 = %2, expected %3").arg(name).arg(r.value(name)).arg(expected)));
    }
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE((QList<int>{r._sw_maj_ver(), r._sw_feat_ver(), r._sw_min_ver()}), version);
}

void tst_RegisterDecoder::unknownIdentifierMarksHeldReplyFailed()
{
    ModelRig rig;
    rig.registers.setResponse_Byte(reply(0x06, 2, 0, 0x12));
    rig.registers.UpdateRegisterTable();
    // The decoder marks the refused identifier by setting the held reply's length to 0, where it
    // came in as 2, and keeps the value readable for whoever looks at the reply later.
    QCOMPARE(rig.registers.Response_Byte()->len(), 0);
    QCOMPARE(rig.registers.Response_Byte()->value(), 0x12);

    // An accepted identifier afterwards keeps its length of 2: the mark belongs to one held reply
    // and does not carry over.
    rig.registers.setResponse_Byte(reply(0x06, 2, 0, 0x07));
    rig.registers.UpdateRegisterTable();
    QCOMPARE(rig.registers.Response_Byte()->len(), 2);
}

// A frame left in the transport queue while the port is closed: the link's
// next read yields no frame, no reply comes of it, and nothing is decoded.
// A reply held from before is decided on its own: the closed read is not its.
void tst_RegisterDecoder::nothingDecodedAfterReadOfClosedPort()
{
    ModelRig rig;
    // The type has to start as Frame, otherwise the wait for Integer below could succeed before
    // the queued frame was read.
    QCOMPARE(rig.module.SYS_MOD_Read_Data_Type(), System_Mod::ReadDataType::Frame);
    const Frame left = buildFrame(0x08, 2, 0, 0x21);
    // Puts the frame straight into the transport queue, with its true checksum verdict, as no port
    // is open to receive it. The result 0 means the queue took it.
    QCOMPARE(rig.transport->transportQueue()._set_queues_data(ReceivedFrame{left, frameCrcMatches(left)}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(rig.module.SYS_MOD_Read_Data_Type() == System_Mod::ReadDataType::Integer, 2000);

    // As the read-data thread does: it takes what waits, and nothing does.
    QVERIFY(!rig.module.SYS_MOD_Is_Data_Available());
    const auto taken = rig.module.SYS_MOD_Data_Read();
    QVERIFY(!std::holds_alternative<ParsedReply>(taken));
    rig.registers.setResponse_Byte(std::nullopt);
    QSignalSpy logSpy(&rig.registers, &RegisterClass::updateLogs);
    rig.registers.UpdateRegisterTable();
    QCOMPARE(logSpy.count(), 0);
    // The frame left in the queue carried 0x21 for MDCR, so a 0 here shows that it was not
    // decoded.
    QCOMPARE(rig.registers.MDCR(), 0);

    // The same numbers handed over directly do decode while the port is still closed: the verdict
    // depends on the reply, not on the state of the link.
    rig.registers.setResponse_Byte(reply(0x08, 2, 0, 0x21));
    rig.registers.UpdateRegisterTable();
    QCOMPARE(logLines(logSpy), QStringList{"INFO RESPONSE: Success"});
    QCOMPARE(rig.registers.MDCR(), 0x21);
}

void tst_RegisterDecoder::boardRepliesDecodeIntoMirror()
{
    ModelRig rig;
    QVERIFY(rig.connect());
    RegisterClass& r = rig.registers;
    QSignalSpy logSpy(&r, &RegisterClass::updateLogs);

    // 0xE8 is 1110 1000 in binary: bit 3 is set and bit 2 clear, which gives the L3_OUT of 1 and
    // L2_OUT of 0 expected below.
    rig.sim.setRegisterValue("CCFG", 0xE8);
    r.read_MFDVID();
    r.read_CCFG();
    r.read_sw_version();
    // Three calls bring five replies: one for the identifier, one for CCFG and three for the parts
    // of the version. The mirror holds one reply at a time, so each is decoded before the next is
    // handed over.
    for (int i = 0; i < 5; ++i) {
        const auto taken = takeReply(rig.module, 2000ms);
        QVERIFY(taken);
        r.setResponse_Byte(taken);
        r.UpdateRegisterTable();
    }

    QCOMPARE(r.MFDVID(), BoardSim::CHIP_ID_BKL520);
    QCOMPARE(r.CCFG(), 0xE8);
    QCOMPARE(r.L3_OUT(), 1);
    QCOMPARE(r.L2_OUT(), 0);
    QCOMPARE(r._sw_maj_ver(), BoardSim::FIRMWARE_MAJOR);
    QCOMPARE(r._sw_feat_ver(), BoardSim::FIRMWARE_FEATURE);
    QCOMPARE(r._sw_min_ver(), BoardSim::FIRMWARE_MINOR);
    // The identifier adds a line of its own to the log, so only the success lines are counted.
    QCOMPARE(logLines(logSpy).filter(QStringLiteral("RESPONSE: Success")).size(), 5);
    QVERIFY(logLines(logSpy).contains(QStringLiteral("INFO MFDVID: 0x7")));
}

// A good reply is taken from the queue after a corrupted frame has already
// arrived: the link's last raw frame is the corrupted one, yet the good reply
// decodes, and the corrupted one is refused when its turn comes.
void tst_RegisterDecoder::replyKeepsItsOwnCrcVerdict()
{
    ModelRig rig;
    QVERIFY(rig.connect());
    RegisterClass& r = rig.registers;

    r.load_MDCR2(); // MDCR2 = 0: a good reply first
    // The first reply must have left the board before corruption is armed, or it could be the one
    // that gets damaged.
    QVERIFY(rig.sim.waitForSent(1, 2000ms));
    rig.sim.corruptNextReplies(1);
    r.setBLMX1(0x44);
    r.load_BLMX1();
    QVERIFY(rig.sim.waitForSent(2, 2000ms));
    // Wait until the link has seen the corrupted frame too.
    QTRY_VERIFY_WITH_TIMEOUT(rig.module.middlewareQueue()._get_queues_size() == 2, 2000);
    // The link's own verdict now speaks of the newest frame, while the good reply is still waiting
    // in the queue; a decoder asking the link would refuse the wrong one.
    QVERIFY(!rig.module.SYS_MOD_CRC_Matched());

    // Both values are set to 0x55, which neither reply carries. MDCR2 going back to 0 then proves
    // the first was decoded, and BLMX1 staying at 0x55, not 0x44, proves the second was refused.
    r.setMDCR2(0x55);
    r.setBLMX1(0x55);
    QSignalSpy logSpy(&r, &RegisterClass::updateLogs);
    for (int i = 0; i < 2; ++i) {
        r.setResponse_Byte(takeReply(rig.module, 1000ms));
        r.UpdateRegisterTable();
    }
    QCOMPARE(logLines(logSpy), (QStringList{"INFO RESPONSE: Success", "ERROR CRC Mismatched"}));
    QCOMPARE(r.MDCR2(), 0);
    QCOMPARE(r.BLMX1(), 0x55);
}

void tst_RegisterDecoder::signalsFromReadDataThreadAreQueued()
{
    ModelRig rig;
    RegisterClass& r = rig.registers;
    QStringList received;
    QThread* receivedOn = nullptr;
    // With the test object as context and the default connection type, a signal emitted on another
    // thread is queued to the thread the test object lives on.
    connect(&r, &RegisterClass::updateLogs, this, [&](LogLevel level, const QString& text) {
        received << logLevelName(level) + QLatin1Char(' ') + text;
        receivedOn = QThread::currentThread();
    });

    std::thread worker([&] {
        r.setResponse_Byte(reply(0x06, 2, 0, 64));
        r.UpdateRegisterTable();
    });
    // Joining first makes the read of the mirror free of races. No event loop runs between here
    // and the check for an empty list, so the queued lines cannot have arrived yet.
    worker.join();
    // Decoded values are visible at once; the log lines arrive through the event loop.
    QCOMPARE(r.MFDVID(), 64);
    QVERIFY(received.isEmpty());
    // The macro keeps processing events while it waits, and that is what delivers the queued
    // lines.
    QTRY_COMPARE(received, (QStringList{"INFO MFDVID: 0x40", "INFO RESPONSE: Success"}));
    QCOMPARE(receivedOn, QThread::currentThread());
}

// The read-data thread and the generic panel (or the command-line tool) may
// hand over a reply at the same moment: each reply is decoded as itself and
// once, never the other thread's reply twice in its place.
void tst_RegisterDecoder::repliesDecodedAtOnceKeepTheirOwnDecoding()
{
    ModelRig rig;
    RegisterClass& r = rig.registers;
    // Two different registers are used, so that a reply decoded on the wrong thread shows by its
    // code.
    const int codes[2] = {replyCodeOf("BKL52X_MOD_MDCR_RSP").value(), replyCodeOf("BKL52X_MOD_MDCR2_RSP").value()};
    constexpr int kReplies = 3000;

    // The slot below runs on both worker threads, so the map they share needs a lock.
    std::mutex mutex;
    std::map<std::thread::id, std::vector<std::pair<int, int>>> decodedOn;
    // The direct connection runs the slot on the thread that decoded the reply, so its thread id
    // tells who did the work; a queued one would put every entry under the test's own thread.
    connect(&r, &RegisterClass::replyDecoded, this, [&](int code, int value, bool) {
        std::lock_guard<std::mutex> guard(mutex);
        decodedOn[std::this_thread::get_id()].emplace_back(code, value);
    }, Qt::DirectConnection);

    std::vector<std::pair<int, int>> handed[2];
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < kReplies; ++i)
            handed[t].emplace_back(codes[t], i & 0xFF);
    std::thread::id ids[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs. Each thread writes its own element of ids, which is read only after the joins.
        threads.emplace_back([&, t] {
            ids[t] = std::this_thread::get_id();
            for (const auto& [code, value] : handed[t])
                r.decodeReply(reply(code, 2, 0, value));
        });
    }
    for (auto& thread : threads)
        thread.join();

    // Comparing whole lists checks count, order and content at once: each thread must have decoded
    // exactly the 3000 replies it was given, in the order it gave them.
    for (int t = 0; t < 2; ++t)
        QVERIFY2(decodedOn[ids[t]] == handed[t], qPrintable(QStringLiteral("thread %1").arg(t)));
    // The last value handed over is 2999 & 0xFF = 183, and as each register is written by one
    // thread only, that must be what remains.
    QCOMPARE(r.MDCR(), (kReplies - 1) & 0xFF);
    QCOMPARE(r.MDCR2(), (kReplies - 1) & 0xFF);
}

// This main creates a QCoreApplication without a GUI; the tests need one for the event loop that
// delivers queued signals.
QTEST_GUILESS_MAIN(tst_RegisterDecoder)
#include "tst_register_decoder.moc"
