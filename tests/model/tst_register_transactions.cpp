// Register writes and reads through the real serial layer to the simulated
// board on a pseudo-terminal: frames on the wire, log and status texts, the
// pause before each transaction, the bulk write and the transaction lock.

#include "rig/model_rig.h"

#include <QtTest>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

bool invoke(RegisterClass& r, const QString& operation)
{
    return QMetaObject::invokeMethod(&r, operation.toLatin1().constData(), Qt::DirectConnection);
}

QList<int> codesOf(const std::vector<SimFrameRecord>& frames)
{
    QList<int> out;
    for (const auto& f : frames)
        out << f.frame[2];
    return out;
}

// Request codes of the bulk write, in the order the chip must receive them.
const QList<int> kBulkOrder{0x07, 0x09, 0x0B, 0x0D, 0x0F, 0x11, 0x13, 0x15, 0x17, 0x1B, 0x1F, 0x19, 0x1D, 0x21, 0x23, 0x25,
                            0x27, 0x29, 0x2B, 0x2D, 0x2F, 0x31, 0x33, 0x35, 0x37, 0x39, 0x3B, 0x3D, 0x3F, 0x41, 0x43, 0x45};

} // namespace

class tst_RegisterTransactions : public QObject {
    Q_OBJECT

private slots:
    void loadOperation_data();
    void loadOperation();
    void valueBeyondAByteIsNotSent_data();
    void valueBeyondAByteIsNotSent();
    void readOperation_data();
    void readOperation();
    void readBLSENComposesBeforeSending();
    void identifierReadWaitsFirst();
    void firmwareVersionRequest();
    void loadAllRegistersOnNewMirror();
    void closedPortReportsEveryFailure();
    void concurrentTransactionsStayWhole();
    void lockHoldsBackOtherTransactions();
    void pauseIsTakenOutsideTheLock();
    void writeSendsTheValueItComposed_data();
    void writeSendsTheValueItComposed();
    void wholeValueWriteSendsEveryBit_data();
    void wholeValueWriteSendsEveryBit();
    void wholeValueWriteThatFailsLeavesTheMirror();
};

void tst_RegisterTransactions::loadOperation_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("debug");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("wire"); // whole frame where a known vector exists

    auto row = [](const char* op, QVariantMap fields, int code, int value, const char* debug, const char* status,
                  const char* wire = "") {
        QTest::newRow(op) << QString::fromLatin1(op) << fields << code << value << QString::fromLatin1(debug)
                          << QString::fromLatin1(status) << QString::fromLatin1(wire);
    };
    row("load_MDCR", {{"NSTBY", 1}, {"BLEN", 1}}, 0x07, 0x21, "Loading MDCR: 0x21", "MDCR Updated", "AD FF 07 02 02 21 FF AD DE 01");
    row("load_MDCR2", {{"MDCR2", 0x1F}}, 0x09, 0x1F, "Loading MDCR2: 0x1f", "MDCR2 Updated");
    row("load_INTR_EN", {{"SHORT_IEN", 1}, {"CMP_IEN", 1}}, 0x0B, 0x11, "Loading INTR_EN: 0x11", "INTR_EN Updated");
    row("load_CFGR", {{"BLV", 1}, {"Law", 2}}, 0x0D, 0x0C, "Loading CFGR: 0xc", "CFGR Updated");
    row("load_BLSEN", {{"BLSEN", 0x41}, {"D2EN", 1}}, 0x0F, 0x41, "Loading BLSEN: 0x41", "BLSEN Updated");
    row("load_BLOFF", {{"BLOFF", 100}}, 0x11, 0x64, "Loading BLOFF: 0x64", "BLOFF Updated");
    row("load_BLDIM", {{"BLDIM", 5}}, 0x13, 0x05, "Loading BLDIM: 0x5", "BLDIM Updated");
    row("load_BLFR", {{"BL_FO", 3}, {"BL_FI", 12}}, 0x15, 0x3C, "Loading BLFR: 0x3c", "BLFR Updated");
    row("load_BLMX1", {{"BLMX1", 0x7F}}, 0x17, 0x7F, "Loading BLMX1: 0x7f", "BLMX1 Updated");
    row("load_BLDM1", {{"BLDM1", 0x10}}, 0x19, 0x10, "Loading Backlight BLDM1: 0x10", "BLDM1 Updated");
    row("load_BLMX2", {{"BLMX2", 0x20}}, 0x1B, 0x20, "Loading Backlight BLMX2: 0x20", "BLMX2 Updated");
    row("load_BLDM2", {{"BLDM2", 1}}, 0x1D, 0x01, "Loading Backlight BLDM2: 0x1", "BLDM2 Updated");
    row("load_BLMX3", {{"BLMX3", 0x7E}}, 0x1F, 0x7E, "Loading BLMX3: 0x7e", "BLMX3 Updated");
    row("load_BLDM3", {}, 0x21, 0x00, "Loading Backlight BLDM3: 0x0", "BLDM3 Updated");
    row("load_ISCFR", {{"ISCFR", 3}}, 0x23, 0x03, "Loading ISCFR:0x3", "ISCFR Updated");
    row("load_ISCC", {{"SC3_EN", true}}, 0x25, 0x04, "Loading ISCC: 0x4", "ISCC Updated");
    row("load_ISCT1", {{"SCON", 3}, {"SC7OFF", 1}, {"SC6OFF", 2}, {"SC5OFF", 3}}, 0x27, 0xDB, "Loading ISCT1: 0xdb", "ISCT1 Updated");
    row("load_ISCT2", {{"SC4OFF", 3}}, 0x29, 0xC0, "Loading ISCT2: 0xc0", "ISCT2 Updated");
    row("load_ISCF", {{"SCFO", 1}, {"SCFI", 2}}, 0x2B, 0x12, "Loading ISCF: 0x12", "ISCF Updated");
    row("load_ISC7", {{"SCD7", 0x55}}, 0x2D, 0x55, "Loading ISC7: 0x55", "ISC7 Updated");
    row("load_ISC6", {{"ISC6", 6}}, 0x2F, 0x06, "Loading ISC6: 0x6", "ISC6 Updated");
    row("load_ISC5", {{"ISC5", 5}}, 0x31, 0x05, "Loading ISC5: 0x5", "ISC5 Updated");
    row("load_ISC4", {{"ISC4", 4}}, 0x33, 0x04, "Loading ISC4: 0x4", "ISC4 Updated");
    row("load_ISC3", {{"ISC3", 3}}, 0x35, 0x03, "Loading ISC3: 0x3", "ISC3 Updated");
    row("load_ISC2", {{"ISC2", 2}}, 0x37, 0x02, "Loading ISC2: 0x2", "ISC2 Updated");
    row("load_ISC1", {{"ISC1", 1}}, 0x39, 0x01, "Loading ISC1: 0x1", "ISC1 Updated");
    row("load_CCFG", {{"FILT", 1}, {"L3_OUT", 1}, {"L2_OUT", 1}, {"L3_EN", 1}}, 0x3B, 0x22, "Loading CCFG: 0x22", "CCFG Updated");
    row("load_CCFG2", {{"FILT2", 4}, {"L3_OUT2", 1}, {"L2_EN2", 1}}, 0x3D, 0x81, "Loading CCFG2: 0x81", "CCFG2 Updated");
    row("load_L2_TRP", {{"L2_TRP", 0xFF}}, 0x3F, 0xFF, "Loading L2_TRP: 0xff", "L2_TRP Updated");
    row("load_L2_HYS", {{"L2_HYS", 0x0A}}, 0x41, 0x0A, "Loading L2_HYS: 0xa", "L2_HYS Updated");
    row("load_L3_TRP", {{"L3_TRP", 0xC8}}, 0x43, 0xC8, "Loading L3_TRP reference: 0xc8", "L3_TRP Updated");
    row("load_L3_HYS", {{"L3_HYS", 0x0B}}, 0x45, 0x0B, "Loading L3_HYS: 0xb", "L3_HYS Updated");
}

void tst_RegisterTransactions::loadOperation()
{
    QFETCH(QString, operation);
    QFETCH(QVariantMap, fields);
    QFETCH(int, code);
    QFETCH(int, value);
    QFETCH(QString, debug);
    QFETCH(QString, status);
    QFETCH(QString, wire);

    ModelRig rig;
    QVERIFY(rig.connect());
    RegisterClass& r = rig.registers;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        QVERIFY(r.setProperty(it.key().toLatin1().constData(), it.value()));
    QSignalSpy logSpy(&r, &RegisterClass::updateLogs);
    QSignalSpy statusSpy(&r, &RegisterClass::statusUpdated);

    QVERIFY(invoke(r, operation));

    QVERIFY(rig.sim.waitForReceived(1, 2000ms));
    const auto frames = rig.sim.received();
    QCOMPARE(frames.size(), std::size_t(1));
    const Frame& f = frames[0].frame;
    QVERIFY(frameHasValidMarkers(f));
    QVERIFY(frameCrcMatches(f));
    QCOMPARE(int(f[2]), code);
    QCOMPARE(int(f[3]), LENGTH);
    QCOMPARE(int(f[4]), WRITE);
    QCOMPARE(int(f[5]), value);
    if (!wire.isEmpty())
        QCOMPARE(QString::fromStdString(frameToHex(f)), wire);

    QCOMPARE(logLines(logSpy), QStringList{"DEBUG " + debug});
    QCOMPARE(firstArguments(statusSpy), QStringList{status});
    const QString reg = operation.mid(5);
    QCOMPARE(r.value(reg), value);
    // Writing 1s to MDCR2 clears the chip's interrupt flags rather than storing them.
    const int held = reg == QLatin1String("MDCR2") ? 0 : value;
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.registerValue(reg.toStdString()), held, 2000);
}

// Composition masks nothing, so a field out of its range makes a register
// value that does not fit the frame's byte: the log shows all its bits, the
// link refuses it rather than cutting it, and the failure is reported.
void tst_RegisterTransactions::valueBeyondAByteIsNotSent_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("debug");
    QTest::addColumn<QString>("status");

    QTest::newRow("negative field") << "load_ISCF" << QVariantMap{{"SCFO", -8}, {"SCFI", 1}} << int(0xFFFFFF81u)
                                    << "Loading ISCF: 0xffffff81" << "Loading ISCF failed..";
    QTest::newRow("field too wide") << "load_CFGR" << QVariantMap{{"BLV", 0x40}, {"FOVR", 1}} << 0x201
                                    << "Loading CFGR: 0x201" << "Loading CFGR failed..";
    QTest::newRow("negative register stored whole") << "load_BLOFF" << QVariantMap{{"BLOFF", -1}} << -1
                                                    << "Loading BLOFF: 0xffffffff" << "Loading BLOFF failed..";
}

void tst_RegisterTransactions::valueBeyondAByteIsNotSent()
{
    QFETCH(QString, operation);
    QFETCH(QVariantMap, fields);
    QFETCH(int, value);
    QFETCH(QString, debug);
    QFETCH(QString, status);

    ModelRig rig;
    QVERIFY(rig.connect());
    RegisterClass& r = rig.registers;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        QVERIFY(r.setProperty(it.key().toLatin1().constData(), it.value()));
    QSignalSpy logSpy(&r, &RegisterClass::updateLogs);
    QSignalSpy statusSpy(&r, &RegisterClass::statusUpdated);

    QVERIFY(invoke(r, operation));

    QCOMPARE(logLines(logSpy), QStringList{"DEBUG " + debug});
    QCOMPARE(firstArguments(statusSpy), QStringList{status});
    QCOMPARE(r.value(operation.mid(5)), value);
    // A later request still goes out whole, so nothing partial was left behind.
    r.read_MDCR();
    QVERIFY(rig.sim.waitForReceived(1, 2000ms));
    QCOMPARE(codesOf(rig.sim.received()), QList<int>{0x07});
    QCOMPARE(rig.sim.invalidFramesIgnored(), std::size_t(0));
}

void tst_RegisterTransactions::readOperation_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("debug");

    const std::pair<const char*, int> reads[] = {
        {"MDCR", 0x07},   {"MDCR2", 0x09},  {"INTR_EN", 0x0B}, {"CFGR", 0x0D},    {"BLSEN", 0x0F},   {"BLOFF", 0x11},
        {"BLDIM", 0x13},  {"BLFR", 0x15},   {"BLMX1", 0x17},   {"BLDM1", 0x19},   {"BLMX2", 0x1B},   {"BLDM2", 0x1D},
        {"BLMX3", 0x1F},  {"BLDM3", 0x21},  {"ISCFR", 0x23},   {"ISCC", 0x25},    {"ISCT1", 0x27},   {"ISCT2", 0x29},
        {"ISCF", 0x2B},   {"ISC7", 0x2D},   {"ISC6", 0x2F},    {"ISC5", 0x31},    {"ISC4", 0x33},    {"ISC3", 0x35},
        {"ISC2", 0x37},   {"ISC1", 0x39},   {"CCFG", 0x3B},    {"CCFG2", 0x3D},   {"L2_TRP", 0x3F},  {"L2_HYS", 0x41},
        {"L3_TRP", 0x43}, {"L3_HYS", 0x45}, {"PH1LEVL", 0x47}, {"PH1LEVH", 0x49}, {"PH2LEVL", 0x4B}, {"PH2LEVH", 0x4D},
    };
    for (const auto& [name, code] : reads) {
        const QString reg = QString::fromLatin1(name);
        QTest::newRow(name) << "read_" + reg << code << "Reading " + reg;
    }
    QTest::newRow("MFDVID") << "read_MFDVID" << 0x05 << "Getting sensor ID...";
}

void tst_RegisterTransactions::readOperation()
{
    QFETCH(QString, operation);
    QFETCH(int, code);
    QFETCH(QString, debug);

    ModelRig rig;
    QVERIFY(rig.connect());
    RegisterClass& r = rig.registers;
    const QString reg = operation.mid(5);
    r.setValue(reg, 0x33); // a read request leaves the mirror alone
    QSignalSpy logSpy(&r, &RegisterClass::updateLogs);
    QSignalSpy statusSpy(&r, &RegisterClass::statusUpdated);

    QVERIFY(invoke(r, operation));

    QVERIFY(rig.sim.waitForReceived(1, 2000ms));
    const Frame f = rig.sim.received().at(0).frame;
    QVERIFY(frameCrcMatches(f));
    QCOMPARE(int(f[2]), code);
    QCOMPARE(int(f[3]), LENGTH);
    QCOMPARE(int(f[4]), READ);
    QCOMPARE(int(f[5]), DONTCARE);
    QCOMPARE(logLines(logSpy), QStringList{"DEBUG " + debug});
    QCOMPARE(firstArguments(statusSpy), QStringList{reg + " is Read"});
    // BLSEN is composed from its (all zero) fields before it is read.
    QCOMPARE(r.value(reg), reg == QLatin1String("BLSEN") ? 0 : 0x33);
}

// The sink page relies on the mirror holding the composed BLSEN while its read
// is on the way, so the value must be in place before the request goes out.
void tst_RegisterTransactions::readBLSENComposesBeforeSending()
{
    ModelRig rig;
    QVERIFY(rig.connect());
    RegisterClass& r = rig.registers;
    r.setBLSEN(0x33); // stale value from an earlier read
    r.setD2EN(1);
    QList<int> atLog;
    QList<int> atWrite;
    std::size_t framesAtLog = 0;
    connect(&r, &RegisterClass::updateLogs, this, [&] {
        atLog << r.BLSEN();
        framesAtLog = rig.sim.received().size();
    }, Qt::DirectConnection);
    // Emitted right after the frame was written, before anything else runs.
    connect(&r, &RegisterClass::statusUpdated, this, [&] { atWrite << r.BLSEN(); }, Qt::DirectConnection);

    r.read_BLSEN();

    QVERIFY(rig.sim.waitForReceived(1, 2000ms));
    const auto frames = rig.sim.received();
    QCOMPARE(codesOf(frames), QList<int>{0x0F});
    QCOMPARE(int(frames[0].frame[4]), READ);
    QCOMPARE(framesAtLog, std::size_t(0));
    QCOMPARE(atLog, QList<int>{0x02});
    QCOMPARE(atWrite, QList<int>{0x02});
}

void tst_RegisterTransactions::identifierReadWaitsFirst()
{
    ModelRig rig(10ms, 300ms);
    QVERIFY(rig.connect());
    RegisterClass& r = rig.registers;
    Clock::time_point logged{};
    connect(&r, &RegisterClass::updateLogs, this, [&] { logged = Clock::now(); }, Qt::DirectConnection);

    const auto start = Clock::now();
    r.read_MFDVID();
    QVERIFY(rig.sim.waitForReceived(1, 2000ms));

    QVERIFY(logged - start >= 300ms);
    QVERIFY(rig.sim.received().at(0).when - logged >= 10ms);
}

void tst_RegisterTransactions::firmwareVersionRequest()
{
    ModelRig rig(20ms);
    QVERIFY(rig.connect());
    RegisterClass& r = rig.registers;
    QSignalSpy logSpy(&r, &RegisterClass::updateLogs);
    QSignalSpy statusSpy(&r, &RegisterClass::statusUpdated);

    const auto start = Clock::now();
    r.read_sw_version();
    QVERIFY(Clock::now() - start >= 60ms);

    QVERIFY(rig.sim.waitForReceived(3, 2000ms));
    const auto frames = rig.sim.received();
    QCOMPARE(codesOf(frames), (QList<int>{80, 82, 84}));
    for (const auto& rec : frames) {
        QCOMPARE(int(rec.frame[3]), LENGTH);
        QCOMPARE(int(rec.frame[4]), READ);
        QCOMPARE(int(rec.frame[5]), DONTCARE);
    }
    QCOMPARE(logSpy.count(), 0);
    QCOMPARE(statusSpy.count(), 0);
}

// With the program's own 50 ms pause.
void tst_RegisterTransactions::loadAllRegistersOnNewMirror()
{
    ModelRig rig(RegisterClass::DefaultTransactionPause);
    QVERIFY(rig.connect());
    RegisterClass& r = rig.registers;
    std::vector<Clock::time_point> reported;
    connect(&r, &RegisterClass::statusUpdated, this, [&] { reported.push_back(Clock::now()); }, Qt::DirectConnection);
    QSignalSpy logSpy(&r, &RegisterClass::updateLogs);

    r.LoadAllRegisters();

    QVERIFY(rig.sim.waitForReceived(32, 3000ms));
    const auto frames = rig.sim.received();
    QCOMPARE(frames.size(), std::size_t(32));
    QCOMPARE(codesOf(frames), kBulkOrder);
    for (const auto& rec : frames) {
        QCOMPARE(int(rec.frame[4]), WRITE);
        QCOMPARE(int(rec.frame[5]), 0);
    }
    QCOMPARE(logSpy.count(), 32);
    QCOMPARE(int(reported.size()), 32);
    for (std::size_t i = 1; i < reported.size(); ++i)
        QVERIFY2(reported[i] - reported[i - 1] >= 50ms, qPrintable(QString::number(i)));
    // The board's arrival stamps carry its own wake-up delay on a loaded
    // machine; the send stamps above prove each pause, the whole run on the
    // wire proves none was skipped.
    QVERIFY(frames.back().when - frames.front().when >= 31 * 50ms - 10ms);
}

void tst_RegisterTransactions::closedPortReportsEveryFailure()
{
    ModelRig rig; // never opened
    RegisterClass& r = rig.registers;
    QSignalSpy logSpy(&r, &RegisterClass::updateLogs);
    QSignalSpy statusSpy(&r, &RegisterClass::statusUpdated);

    r.LoadAllRegisters();

    const QStringList expectedStatus{
        "Loading MDCR failed..",  "Loading MDCR2 failed..",  "Loading INTR_EN failed..", "Loading CFGR failed..",
        "Loading BLSEN failed..", "Loading BLOFF failed..",  "Loading BLDIM failed..",   "Loading BLFR failed..",
        "Loading BLMX1 failed..", "Loading BLMX2 failed..",  "Loading BLMX3..",          "Loading BLDM1 failed..",
        "Loading BLDM2 failed..", "Loading BLDM3 failed..",  "Loading ISCFR failed..",   "Loading ISCC failed..",
        "Loading ISCT1 failed..", "Loading ISCT2 failed..",  "Loading ISCF failed..",    "Loading ISC7 failed..",
        "Loading ISC6 failed..",  "Loading ISC5 failed..",   "Loading ISC4 failed..",    "Loading ISC3 failed..",
        "Loading ISC2 failed..",  "Loading ISC1 failed..",   "Loading CCFG failed..",    "Loading CCFG2 failed..",
        "Loading L2_TRP failed..", "Loading L2_HYS failed..", "Loading L3_TRP failed..", "Loading L3_HYS failed.."};
    const QStringList expectedLogs{
        "DEBUG Loading MDCR: 0x0",   "DEBUG Loading MDCR2: 0x0",   "DEBUG Loading INTR_EN: 0x0",
        "DEBUG Loading CFGR: 0x0",   "DEBUG Loading BLSEN: 0x0",   "DEBUG Loading BLOFF: 0x0",
        "DEBUG Loading BLDIM: 0x0",  "DEBUG Loading BLFR: 0x0",    "DEBUG Loading BLMX1: 0x0",
        "DEBUG Loading Backlight BLMX2: 0x0", "DEBUG Loading BLMX3: 0x0", "DEBUG Loading Backlight BLDM1: 0x0",
        "DEBUG Loading Backlight BLDM2: 0x0", "DEBUG Loading Backlight BLDM3: 0x0", "DEBUG Loading ISCFR:0x0",
        "DEBUG Loading ISCC: 0x0",   "DEBUG Loading ISCT1: 0x0",   "DEBUG Loading ISCT2: 0x0",
        "DEBUG Loading ISCF: 0x0",   "DEBUG Loading ISC7: 0x0",    "DEBUG Loading ISC6: 0x0",
        "DEBUG Loading ISC5: 0x0",   "DEBUG Loading ISC4: 0x0",    "DEBUG Loading ISC3: 0x0",
        "DEBUG Loading ISC2: 0x0",   "DEBUG Loading ISC1: 0x0",    "DEBUG Loading CCFG: 0x0",
        "DEBUG Loading CCFG2: 0x0",  "DEBUG Loading L2_TRP: 0x0",  "DEBUG Loading L2_HYS: 0x0",
        "DEBUG Loading L3_TRP reference: 0x0", "DEBUG Loading L3_HYS: 0x0"};
    QCOMPARE(firstArguments(statusSpy), expectedStatus);
    QCOMPARE(logLines(logSpy), expectedLogs);

    statusSpy.clear();
    r.read_CFGR();
    r.read_MFDVID();
    QCOMPARE(firstArguments(statusSpy), (QStringList{"Reading Register CFGR failed..", "Reading Register MFDVID failed.."}));
    // A failed transaction leaves the lock free.
    QVERIFY(r.lock().try_lock());
    r.lock().unlock();
}

// The GUI thread and the comparator thread write through one mirror at once.
void tst_RegisterTransactions::concurrentTransactionsStayWhole()
{
    ModelRig rig(1ms);
    QVERIFY(rig.connect());
    RegisterClass& r = rig.registers;
    std::atomic<int> reports{0};
    std::mutex statusMutex;
    QList<int> statusCodes; // request code of each status text, in emission order
    connect(&r, &RegisterClass::statusUpdated, this, [&](const QString& text) {
        ++reports;
        // Dwelling before recording the writer's report gives the reader time
        // to slip a frame and its report in between, unless the report is made
        // under the transaction lock.
        const bool written = text == QLatin1String("ISC1 Updated");
        if (written)
            std::this_thread::sleep_for(2ms);
        std::lock_guard<std::mutex> guard(statusMutex);
        statusCodes << (written ? 0x39 : text == QLatin1String("CCFG is Read") ? 0x3B : -1);
    }, Qt::DirectConnection);
    constexpr int perThread = 40;

    std::thread writer([&] {
        for (int i = 0; i < perThread; ++i) {
            r.setISC1(i);
            r.load_ISC1();
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < perThread; ++i)
            r.read_CCFG();
    });
    writer.join();
    reader.join();

    QVERIFY(rig.sim.waitForReceived(2 * perThread, 3000ms));
    QTest::qWait(100); // nothing beyond the expected frames
    const auto frames = rig.sim.received();
    QCOMPARE(int(frames.size()), 2 * perThread);
    QCOMPARE(rig.sim.invalidFramesIgnored(), std::size_t(0));
    QCOMPARE(codesOf(frames).count(0x39), perThread);
    QCOMPARE(codesOf(frames).count(0x3B), perThread);
    // The writer's values arrive in its own order.
    int next = 0;
    for (const auto& rec : frames)
        if (rec.frame[2] == 0x39)
            QCOMPARE(int(rec.frame[5]), next++);
    QCOMPARE(reports.load(), 2 * perThread);
    // The status bar tells the transactions in the order the chip got them.
    QCOMPARE(statusCodes, codesOf(frames));
}

void tst_RegisterTransactions::lockHoldsBackOtherTransactions()
{
    ModelRig rig(1ms);
    QVERIFY(rig.connect());
    RegisterClass other(rig.system, nullptr, 1ms, 0ms);
    QCOMPARE(&other.lock(), &rig.registers.lock());

    std::unique_lock<std::mutex> held(rig.registers.lock());
    std::thread t([&] { other.load_MDCR(); });
    QTest::qWait(200);
    const std::size_t whileHeld = rig.sim.received().size();
    held.unlock();
    const bool arrived = rig.sim.waitForReceived(1, 2000ms);
    t.join();

    QCOMPARE(whileHeld, std::size_t(0));
    QVERIFY(arrived);
}

// A transaction that waited its pause while another thread held the lock goes
// out as soon as the lock is free, not one more pause later.
void tst_RegisterTransactions::pauseIsTakenOutsideTheLock()
{
    constexpr auto pause = 1000ms;
    ModelRig rig(pause);
    QVERIFY(rig.connect());
    RegisterClass& r = rig.registers;
    Clock::time_point logged{};
    Clock::time_point written{};
    std::promise<void> loggedSignal;
    connect(&r, &RegisterClass::updateLogs, this, [&] {
        logged = Clock::now();
        loggedSignal.set_value();
    }, Qt::DirectConnection);
    connect(&r, &RegisterClass::statusUpdated, this, [&] { written = Clock::now(); }, Qt::DirectConnection);

    // The holder keeps the lock from just before the pause starts until well
    // after it has ended; the stamps on both sides of the release bracket it.
    std::promise<void> heldSignal;
    Clock::time_point beforeRelease{};
    Clock::time_point afterRelease{};
    std::thread holder([&, loggedFuture = loggedSignal.get_future()]() mutable {
        std::unique_lock<std::mutex> held(r.lock());
        heldSignal.set_value();
        loggedFuture.wait();
        std::this_thread::sleep_for(pause + 500ms);
        beforeRelease = Clock::now();
        held.unlock();
        afterRelease = Clock::now();
    });
    heldSignal.get_future().wait();
    r.load_MDCR();
    holder.join();

    QVERIFY(rig.sim.waitForReceived(1, 2000ms));
    const auto arrived = rig.sim.received().at(0).when;
    // Ordering: the pause was taken, and the frame waited for the release.
    QVERIFY(written - logged >= pause);
    QVERIFY(written >= beforeRelease);
    QVERIFY(arrived >= beforeRelease);
    // Taken inside the lock, the pause would start only at the release and
    // the frame could not be written before afterRelease + pause. Outside it,
    // the write follows the release by one thread wake-up, far less than the
    // second allowed here.
    QVERIFY2(written < afterRelease + pause,
             qPrintable(QStringLiteral("written %1 ms after the release")
                            .arg(std::chrono::duration_cast<std::chrono::milliseconds>(written - afterRelease).count())));
}

void tst_RegisterTransactions::writeSendsTheValueItComposed_data()
{
    QTest::addColumn<QString>("reg");
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<int>("composed");
    QTest::newRow("CFGR") << "CFGR" << QVariantMap{{"SEL_AB", 1}, {"BLV", 1}} << 0x48;
    QTest::newRow("MDCR") << "MDCR" << QVariantMap{{"NSTBY", 1}, {"BLEN", 1}} << 0x21;
    QTest::newRow("CCFG") << "CCFG" << QVariantMap{{"FILT", 2}, {"L2_EN", 1}} << 0x41;
}

// Replies of the register are decoded on another thread while it is written,
// as the read-data thread does: each write still sends the value composed
// from the fields, never the value a reply stored in between. The window is
// a few instructions wide, so the writes are many.
void tst_RegisterTransactions::writeSendsTheValueItComposed()
{
    QFETCH(QString, reg);
    QFETCH(QVariantMap, fields);
    QFETCH(int, composed);
    ModelRig rig;
    rig.module.debugSink().setOutput(nullptr);
    QVERIFY(rig.connect());
    RegisterClass& r = rig.registers;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        QVERIFY(r.setValue(it.key(), it.value().toInt()));

    const int replyCode = *replyCodeOf(("BKL52X_MOD_" + reg + "_RSP").toStdString());
    const ParsedReply reply{{replyCode, LENGTH, 0, 0x15}, true};
    std::atomic<bool> stop{false};
    std::thread decoder([&] {
        while (!stop) {
            r.setResponse_Byte(reply);
            r.UpdateRegisterTable();
        }
    });
    constexpr int kWrites = 60000;
    for (int i = 0; i < kWrites; ++i)
        QVERIFY(invoke(r, "load_" + reg));
    stop = true;
    decoder.join();

    QVERIFY(rig.sim.waitForReceived(kWrites, 10s));
    const auto frames = rig.sim.received();
    QCOMPARE(int(frames.size()), kWrites);
    int other = 0;
    for (const auto& f : frames) {
        QCOMPARE(int(f.frame[2]), *commandCodeOf(("BKL52X_MOD_" + reg).toStdString()));
        if (f.frame[5] != composed)
            ++other;
    }
    QVERIFY2(other == 0, qPrintable(QString("%1 of %2 writes sent another value").arg(other).arg(kWrites)));
}

// The map's, the profiles' and the tool's writes: the value goes out as
// given, bits outside every named field included, logged and reported as the
// register's write operation does; the mirror then holds it, in the register
// and in its fields, so a page shows it.
void tst_RegisterTransactions::wholeValueWriteSendsEveryBit_data()
{
    QTest::addColumn<QString>("reg");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("debug");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QVariantMap>("fields"); // as stored afterwards
    QTest::newRow("MDCR bits 7 and 3, no field") << "MDCR" << 0x88 << "Loading MDCR: 0x88" << "MDCR Updated"
                                                 << QVariantMap{{"NSTBY", 0}, {"BLEN", 0}};
    QTest::newRow("MDCR with fields") << "MDCR" << 0xA9 << "Loading MDCR: 0xa9" << "MDCR Updated"
                                      << QVariantMap{{"NSTBY", 1}, {"BLEN", 1}, {"INT_CFG", 0}};
    QTest::newRow("INTR_EN bits 7 to 5") << "INTR_EN" << 0xE1 << "Loading INTR_EN: 0xe1" << "INTR_EN Updated"
                                         << QVariantMap{{"CMP_IEN", 1}, {"SHORT_IEN", 0}};
    QTest::newRow("CFGR bit 7") << "CFGR" << 0x80 << "Loading CFGR: 0x80" << "CFGR Updated" << QVariantMap{{"SEL_AB", 0}};
    QTest::newRow("ISCC bit 7") << "ISCC" << 0x81 << "Loading ISCC: 0x81" << "ISCC Updated" << QVariantMap{{"SC1_EN", 1}};
    QTest::newRow("CCFG bit 4") << "CCFG" << 0x30 << "Loading CCFG: 0x30" << "CCFG Updated" << QVariantMap{{"FILT", 1}};
    QTest::newRow("CCFG2 bit 4") << "CCFG2" << 0x10 << "Loading CCFG2: 0x10" << "CCFG2 Updated" << QVariantMap{{"FILT2", 0}};
    QTest::newRow("BLSEN sets the sink enables") << "BLSEN" << 0x05 << "Loading BLSEN: 0x5" << "BLSEN Updated"
                                                 << QVariantMap{{"D1EN", 1}, {"D2EN", 0}, {"D3EN", 1}};
    QTest::newRow("register with its own texts") << "BLMX2" << 0x7F << "Loading Backlight BLMX2: 0x7f" << "BLMX2 Updated"
                                                 << QVariantMap{};
}

void tst_RegisterTransactions::wholeValueWriteSendsEveryBit()
{
    QFETCH(QString, reg);
    QFETCH(int, value);
    QFETCH(QString, debug);
    QFETCH(QString, status);
    QFETCH(QVariantMap, fields);
    ModelRig rig;
    QVERIFY(rig.connect());
    RegisterClass& r = rig.registers;
    QSignalSpy logSpy(&r, &RegisterClass::updateLogs);
    QSignalSpy statusSpy(&r, &RegisterClass::statusUpdated);
    QSignalSpy writtenSpy(&r, &RegisterClass::registerWritten);
    const RegisterClass::Value id = *RegisterClass::valueId(reg);

    QVERIFY(r.writeWholeValue(id, value));

    QVERIFY(rig.sim.waitForReceived(1, 2000ms));
    const auto frames = rig.sim.received();
    QCOMPARE(frames.size(), std::size_t(1));
    QCOMPARE(int(frames[0].frame[2]), *commandCodeOf(("BKL52X_MOD_" + reg).toStdString()));
    QCOMPARE(int(frames[0].frame[4]), WRITE);
    QCOMPARE(int(frames[0].frame[5]), value);
    QCOMPARE(logLines(logSpy), QStringList{"DEBUG " + debug});
    QCOMPARE(firstArguments(statusSpy), QStringList{status});
    QCOMPARE(writtenSpy.size(), 1);
    QCOMPARE(writtenSpy.at(0).at(1).toInt(), value);
    QCOMPARE(r.value(id), value);
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        QVERIFY2(r.value(it.key()) == it.value().toInt(), qPrintable(it.key()));
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.registerValue(reg.toStdString()), value, 2000);
}

// A write that could not go out stores nothing: the next connect's bulk
// write must not carry it to whatever board is attached then. Nothing goes
// out for a register without a write operation or a value beyond a byte.
void tst_RegisterTransactions::wholeValueWriteThatFailsLeavesTheMirror()
{
    ModelRig rig; // never connected: the port is closed
    RegisterClass& r = rig.registers;
    r.setBLMX1(0x12);
    r.setNSTBY(1);
    r.setMDCR(0x20);
    QSignalSpy logSpy(&r, &RegisterClass::updateLogs);
    QSignalSpy statusSpy(&r, &RegisterClass::statusUpdated);
    QSignalSpy writtenSpy(&r, &RegisterClass::registerWritten);

    QVERIFY(!r.writeWholeValue(RegisterClass::Value::BLMX1, 0x5A));
    QVERIFY(!r.writeWholeValue(RegisterClass::Value::MDCR, 0x89));
    QCOMPARE(logLines(logSpy), (QStringList{"DEBUG Loading BLMX1: 0x5a", "DEBUG Loading MDCR: 0x89"}));
    QCOMPARE(firstArguments(statusSpy), (QStringList{"Loading BLMX1 failed..", "Loading MDCR failed.."}));
    QCOMPARE(writtenSpy.size(), 0);
    QCOMPARE(r.BLMX1(), 0x12);
    QCOMPARE(r.MDCR(), 0x20);
    QCOMPARE(r.NSTBY(), 1);
    QCOMPARE(r.BLEN(), 0);

    QVERIFY(rig.connect());
    logSpy.clear();
    QVERIFY(!r.writeWholeValue(RegisterClass::Value::MFDVID, 7));
    QVERIFY(!r.writeWholeValue(RegisterClass::Value::BLMX1, 0x100));
    QVERIFY(!r.writeWholeValue(RegisterClass::Value::BLMX1, -1));
    QCOMPARE(logSpy.size(), 0);
    r.read_MDCR();
    QVERIFY(rig.sim.waitForReceived(1, 2000ms));
    QCOMPARE(codesOf(rig.sim.received()), QList<int>{0x07});
    QCOMPARE(r.BLMX1(), 0x12);
}

QTEST_GUILESS_MAIN(tst_RegisterTransactions)
#include "tst_register_transactions.moc"
