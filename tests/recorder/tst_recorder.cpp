// The recorder's parts: signals by name, conditions, the trigger with its
// pre-trigger samples, the number of samples a duration keeps, the CSV file
// and its sidecar, and the sampler against the simulated board behind a
// pseudo-terminal with the window's read-data thread.

#include "recorder/csv_recording.h"
#include "recorder/model_register_reader.h"
#include "recorder/recording.h"
#include "recorder/sampler.h"
#include "recorder/signal_condition.h"
#include "recorder/trigger_gate.h"
#include "rig/model_rig.h"
#include "session/connection_session.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using V = RegisterClass::Value;
// Qt Test carries each data column as a QVariant, so the register enum needs a metatype before
// addColumn<V> can use it. The macro specialises a Qt template and so stands at global scope,
// ahead of the unnamed namespace.
Q_DECLARE_METATYPE(V)

namespace {

// Sets one register and leaves the others unset. A test that needs a second register adds it with
// setReg(); one left out stands for a reply that did not come, which csvLines() relies on for its
// empty cell.
RecorderSample sampleAt(double t, V reg, int value)
{
    RecorderSample s;
    s.time = t;
    s.setReg(reg, value);
    return s;
}

// Aborts through qFatal rather than QVERIFY, because QVERIFY returns without a value and cannot be
// used in a function that returns one. Meant for conditions that must parse; texts expected to
// fail go to parseCondition() directly, as in conditions().
SignalCondition condition(const char* text)
{
    const ConditionParse p = parseCondition(QString::fromLatin1(text));
    if (!p.condition)
        qFatal("bad condition in the test: %s", qPrintable(p.error));
    return *p.condition;
}

// Splits on newlines and makes a missing final newline visible as an extra entry. "a\nb\n" gives
// {a, b}, while "a\nb" gives {a, b, <no newline at the end>}, so a comparison of contents or of
// the number of lines also catches a last line that was cut short.
QStringList fileLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("<cannot open>")};
    const QByteArray all = f.readAll();
    QStringList lines = QString::fromUtf8(all).split(QLatin1Char('\n'));
    if (!all.endsWith('\n'))
        lines << QStringLiteral("<no newline at the end>");
    else
        lines.removeLast();
    return lines;
}

// The start time is the current one, so a test can compare only its beginning. The interval of 10
// ms is read back from the sidecar in csvReplacesARegularFile().
RecordingInfo infoFor(const QString& chip, const QString& port)
{
    RecordingInfo info;
    info.chip = chip;
    info.firmware = QStringLiteral("1.4.2");
    info.port = port;
    info.started = QDateTime::currentDateTime();
    info.intervalMs = 10;
    return info;
}

// A file that cannot be opened and text that is not a JSON object both give an empty object.
// Callers therefore read counts with toInt(-1): a missing "samples" becomes -1 and cannot pass for
// a count of 0.
QJsonObject jsonFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// The link with the window's read-data thread, on a simulated board.
struct SessionRig {
    // Declared before the session, which is built on the rig's system and registers. Members are
    // destroyed in reverse order, so the session goes while both still exist.
    ModelRig rig;
    ConnectionSession session{rig.system, rig.registers, 0ms};
    // Returns false without starting the read-data thread when the rig does not connect, so
    // callers check it with QVERIFY. Both flags are raised before startReadData(), so the thread
    // cannot find them still unset.
    bool open()
    {
        rig.module.debugSink().setOutput(nullptr);
        if (!rig.connect())
            return false;
        rig.system.uart_open_flag = true;
        rig.system.read_loop = true;
        session.startReadData();
        return true;
    }
    // A failed QVERIFY leaves the test function early, so the thread is stopped here and not only
    // at the end of a test. stopReadData() may thus be called for a session that was not started
    // or, as in valueLearnedFromAPageIsNotReadAgain(), a second time.
    ~SessionRig()
    {
        rig.system.read_loop = false;
        session.stopReadData();
    }
    // Counts on the wire, from the frames the board received: byte 2 is compared with the
    // register's command code and byte 4 with READ. This takes in reads by the sampler and by
    // anyone else on the link, which the sampler's own counters do not show.
    int readsOf(V reg) const
    {
        // The code is looked up by name, the prefix plus the register's name, and dereferenced at
        // once: reg must be a register that has a command code under that name.
        const int code = *ConnectionSession::commandCode(QStringLiteral("BKL52X_MOD_") + RegisterClass::valueName(reg));
        int n = 0;
        for (const auto& r : rig.sim.received())
            if (r.frame[2] == code && r.frame[4] == READ)
                ++n;
        return n;
    }
};

// A reader whose answers reach the mirror's other listeners late, as when the
// sampling thread runs on before the decoding thread has handed an answer to
// the sampler: the first answer is decoded only while the next read is under
// way, just before that read's own answer. The chip counts up on each read.
class LateDecodingReader : public RegisterReader {
public:
    // Keeps a reference, so the mirror must outlive the reader. The test declares its rig first
    // for that reason.
    explicit LateDecodingReader(RegisterClass& mirror) : m_mirror(mirror) {}
    // Returned values and emitted signals part ways on purpose. The first read returns 1 and emits
    // nothing; the second emits 1, then 2, and returns 2; from the third on, each value is emitted
    // within its own read. The caller gets the right value at once each time, while a listener
    // hears the first one a read late.
    Result read(const std::vector<V>& regs) override
    {
        Result r;
        for (V reg : regs) {
            const int value = ++m_chip;
            // Handing over the withheld answer comes before this read's own, so listeners still
            // hear the values in the order the chip gave them. The reset makes sure it is emitted
            // once.
            if (m_withheld) {
                emit m_mirror.registerDecoded(static_cast<int>(reg), *m_withheld);
                m_withheld.reset();
            }
            if (value == 1)
                m_withheld = value;
            else
                emit m_mirror.registerDecoded(static_cast<int>(reg), value);
            r.values.push_back(value);
        }
        return r;
    }

private:
    RegisterClass& m_mirror;
    // Raised before use, so the first answer is 1. Since no value comes twice, a sample that
    // reused an old one would show as a repeated number.
    int m_chip = 0;
    std::optional<int> m_withheld;
};

} // namespace

// Qt Test runs the slots in the order declared and calls a test once for each row its _data slot
// adds. The class has no members, so tests share only the process itself; those that change the
// file size limit or the SIGXFSZ handler have to put them back for the tests that follow.
class TestRecorder : public QObject {
    Q_OBJECT
private slots:
    void signalNames_data();
    void signalNames();
    void completionOffersWhatResolves();
    void conditions_data();
    void conditions();
    void intervals_data();
    void intervals();
    void trigger_data();
    void trigger();
    void durationKeepsWholeIntervals_data();
    void durationKeepsWholeIntervals();
    void csvLines();
    void sidecarText();
    void sidecarQuotesStrings_data();
    void sidecarQuotesStrings();
    void csvRefusesWhatIsNoRegularFile_data();
    void csvRefusesWhatIsNoRegularFile();
    void csvReplacesARegularFile();
    void csvFullDiskKeepsWholeLines_data();
    void csvFullDiskKeepsWholeLines();
    void faultAfterPreTriggerSamples();
    void valueLearnedFromAPageIsNotReadAgain();
    void ownAnswerDecodedLateIsNotTakenForAnother();
    void lostLinkEndsSampling();
    void fileEndsOnceWhileSamplingGoesOn_data();
    void fileEndsOnceWhileSamplingGoesOn();
};

// Shift is the position of the signal's lowest bit in its register. BLV at shift 3 with width 2
// covers bits 3 and 4; a whole register has shift 0 and width 8. Rows with an error fill reg,
// shift and width only because each row needs every column: the test returns before it looks at
// them.
void TestRecorder::signalNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error"); // empty: resolves
    QTest::addColumn<V>("reg");
    QTest::addColumn<int>("shift");
    QTest::addColumn<int>("width");
    QTest::newRow("register") << "BLMX1" << "" << V::BLMX1 << 0 << 8;
    QTest::newRow("register with blanks around") << " CCFG " << "" << V::CCFG << 0 << 8;
    QTest::newRow("field with its register") << "CFGR.BLV" << "" << V::CFGR << 3 << 2;
    QTest::newRow("field alone") << "BLV" << "" << V::CFGR << 3 << 2;
    QTest::newRow("comparator output, read-only") << "L2_OUT2" << "" << V::CCFG2 << 2 << 1;
    QTest::newRow("status flag, short name") << "MDCR2.SHORT" << "" << V::MDCR2 << 4 << 1;
    // The same bit under a second name: SHORT and SHORT_INT must both lead to bit 4 of MDCR2.
    QTest::newRow("status flag, mirror name") << "MDCR2.SHORT_INT" << "" << V::MDCR2 << 4 << 1;
    QTest::newRow("status flag alone") << "OVP_INT" << "" << V::MDCR2 << 2 << 1;
    QTest::newRow("status flag alone, short") << "TSD" << "" << V::MDCR2 << 3 << 1;
    QTest::newRow("unknown, with a suggestion") << "BLMX9" << "unknown signal 'BLMX9' (did you mean" << V::MFDVID << 0 << 0;
    QTest::newRow("unknown register of a field") << "CFGX.BLV" << "unknown register 'CFGX'" << V::MFDVID << 0 << 0;
    QTest::newRow("field of another register") << "CFGR.L2_OUT" << "CFGR has no field 'L2_OUT' (its fields: SEL_AB"
                                               << V::MFDVID << 0 << 0;
    QTest::newRow("register without fields") << "BLMX1.X" << "BLMX1 has no fields" << V::MFDVID << 0 << 0;
    // A name that is known as a field but cannot be located in a register gets its own message,
    // not "unknown signal". completionOffersWhatResolves() checks that it is not offered either.
    QTest::newRow("field placed nowhere") << "MFID" << "field MFID has no place" << V::MFDVID << 0 << 0;
    QTest::newRow("letter case matters") << "blmx1" << "unknown signal 'blmx1' (did you mean BLMX1" << V::MFDVID << 0 << 0;
    QTest::newRow("empty") << "  " << "empty signal name" << V::MFDVID << 0 << 0;
}

// Errors are compared by their beginning, so a row can leave out the tail of a message, such as
// the list of suggestions or of fields.
void TestRecorder::signalNames()
{
    QFETCH(QString, name);
    QFETCH(QString, error);
    const SignalLookup l = resolveSignal(name);
    if (!error.isEmpty()) {
        QVERIFY(!l.signal);
        QVERIFY2(l.error.startsWith(error), qPrintable(l.error));
        return;
    }
    QVERIFY2(l.signal, qPrintable(l.error));
    // The signal keeps the name as typed, without the blanks around it: "BLV" stays "BLV" and is
    // not widened to "CFGR.BLV". That name becomes the column title in the CSV file.
    QCOMPARE(l.signal->name, name.trimmed());
    QTEST(l.signal->reg, "reg");
    QTEST(l.signal->shift, "shift");
    QTEST(l.signal->width, "width");
}

void TestRecorder::completionOffersWhatResolves()
{
    // The leading :: is needed: inside the class, signalNames means the test slot, which hides the
    // free function and returns nothing.
    const QStringList names = ::signalNames();
    for (const char* n : {"BLMX1", "CFGR.BLV", "BLV", "MDCR2.SHORT", "CCFG.L3_OUT", "L3_OUT2"})
        QVERIFY2(names.contains(QLatin1String(n)), n);
    QVERIFY(!names.contains(QStringLiteral("MFID")));
    // Ties the offered list to the resolver: a name added to one without the other fails here,
    // with the name in the message.
    for (const QString& n : names)
        QVERIFY2(resolveSignal(n).signal, qPrintable(n));
}

// In rows with an error, value and holds are fillers that the test does not reach. The expected
// error is a part of the message, not all of it.
void TestRecorder::conditions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error"); // empty: parses
    QTest::addColumn<int>("value");     // the signal's value tried
    QTest::addColumn<bool>("holds");
    QTest::newRow("flag raised") << "MDCR2.SHORT==1" << "" << 1 << true;
    QTest::newRow("flag not raised") << "MDCR2.SHORT==1" << "" << 0 << false;
    QTest::newRow("blanks") << "  BLMX1 >= 40 " << "" << 40 << true;
    QTest::newRow("greater or equal, below") << "BLMX1>=40" << "" << 39 << false;
    QTest::newRow("not equal") << "BLV!=2" << "" << 1 << true;
    // Numbers may be written in hexadecimal: 0x10 is 16, so 15 is below it. The next row tries the
    // same bound in decimal, with the value on the bound.
    QTest::newRow("less") << "BLMX1<0x10" << "" << 15 << true;
    QTest::newRow("less, at the bound") << "BLMX1<16" << "" << 16 << false;
    QTest::newRow("less or equal") << "BLMX1<=16" << "" << 16 << true;
    QTest::newRow("greater") << "CCFG>3" << "" << 4 << true;
    QTest::newRow("greater, equal") << "CCFG>3" << "" << 3 << false;
    QTest::newRow("one equals sign") << "BLMX1=40" << "use == to compare" << 0 << false;
    QTest::newRow("no comparison") << "BLMX1" << "no comparison" << 0 << false;
    QTest::newRow("no number") << "BLMX1>=" << "no number after" << 0 << false;
    QTest::newRow("no signal") << "==1" << "no signal before" << 0 << false;
    QTest::newRow("two comparisons") << "BLMX1>=1<=5" << "one comparison only" << 0 << false;
    QTest::newRow("unknown signal") << "BLMXX==1" << "unknown signal 'BLMXX'" << 0 << false;
    // The range follows from the signal's width: one bit allows 0 to 1, and a register of eight
    // bits 0 to 255, as the next row shows. Without this check such a condition would parse and
    // could not be met.
    QTest::newRow("beyond a one-bit field") << "MDCR2.SHORT==2" << "'2' is not a number from 0 to 1" << 0 << false;
    QTest::newRow("beyond a register") << "BLMX1<256" << "'256' is not a number from 0 to 255" << 0 << false;
    QTest::newRow("negative") << "BLMX1>-1" << "'-1' is not a number" << 0 << false;
    QTest::newRow("not a number") << "BLMX1==high" << "'high' is not a number" << 0 << false;
    QTest::newRow("empty") << "" << "empty condition" << 0 << false;
}

// The comparison is tried with a bare value through holdsFor(), so no sample is needed and the
// shift out of the register is not part of this test.
void TestRecorder::conditions()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    const ConditionParse p = parseCondition(text);
    if (!error.isEmpty()) {
        QVERIFY(!p.condition);
        QVERIFY2(p.error.contains(error), qPrintable(p.error));
        return;
    }
    QVERIFY2(p.condition, qPrintable(p.error));
    QFETCH(int, value);
    QTEST(p.condition->holdsFor(value), "holds");
}

// Both bounds belong to the accepted range, 10 to 10000 ms; the rows on either side of them catch
// a comparison that is off by one.
void TestRecorder::intervals_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("below the shortest") << 9 << false;
    QTest::newRow("shortest") << 10 << true;
    QTest::newRow("default") << 100 << true;
    QTest::newRow("longest") << 10000 << true;
    QTest::newRow("beyond the longest") << 10001 << false;
    QTest::newRow("zero") << 0 << false;
}

void TestRecorder::intervals()
{
    QFETCH(int, ms);
    QTEST(Sampler::intervalError(ms).isEmpty(), "accepted");
}

void TestRecorder::trigger_data()
{
    // One signal, BLMX1, one sample a second with the values given.
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("pre");
    QTest::addColumn<QString>("stop");
    QTest::addColumn<double>("duration"); // 0: none
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QList<int>>("kept");   // the times kept, in order
    QTest::addColumn<bool>("ended");
    QTest::newRow("no trigger keeps all") << "" << 0 << "" << 0.0 << QList<int>{1, 2, 3} << QList<int>{0, 1, 2} << false;
    // The value 40 at time 4 meets the condition. The two samples before it, at 2 and 3, come out
    // first, then 4 itself and what follows; those at 0 and 1 have dropped out of the pre-trigger
    // samples.
    QTest::newRow("trigger with pre-trigger samples")
        << "BLMX1>=40" << 2 << "" << 0.0 << QList<int>{1, 2, 3, 4, 40, 5} << QList<int>{2, 3, 4, 5} << false;
    QTest::newRow("fewer samples before than asked")
        << "BLMX1>=40" << 5 << "" << 0.0 << QList<int>{1, 40, 2} << QList<int>{0, 1, 2} << false;
    QTest::newRow("met at once") << "BLMX1==1" << 3 << "" << 0.0 << QList<int>{1, 2} << QList<int>{0, 1} << false;
    QTest::newRow("never met") << "BLMX1==9" << 2 << "" << 0.0 << QList<int>{1, 2, 3} << QList<int>{} << false;
    // The stop condition counts only once the trigger was met: the value 1 at time 0 is below 10
    // too, yet it is kept as a pre-trigger sample and ends nothing. The value 5 at time 3 ends the
    // recording and is itself kept; 70 is not.
    QTest::newRow("stop condition keeps its sample")
        << "BLMX1>=40" << 1 << "BLMX1<10" << 0.0 << QList<int>{1, 50, 60, 5, 70} << QList<int>{0, 1, 2, 3} << true;
    // One sample may start and end the recording. It is kept once, after its pre-trigger sample.
    QTest::newRow("stop on the trigger sample")
        << "BLMX1>=40" << 1 << "BLMX1>=40" << 0.0 << QList<int>{1, 50, 60} << QList<int>{0, 1} << true;
    // Time counts from the trigger at 1, not from the first sample fed, so 2 s last until the
    // sample at 3, which is included.
    QTest::newRow("duration from the trigger")
        << "BLMX1>=40" << 0 << "" << 2.0 << QList<int>{1, 50, 1, 1, 1, 1} << QList<int>{1, 2, 3} << true;
    QTest::newRow("duration without trigger") << "" << 0 << "" << 1.0 << QList<int>{1, 2, 3} << QList<int>{0, 1} << true;
}

// An empty text or a duration of 0 leaves the setting unset rather than passing it on, since an
// unset one means no trigger, no stop condition or no time limit.
void TestRecorder::trigger()
{
    QFETCH(QString, start);
    QFETCH(int, pre);
    QFETCH(QString, stop);
    QFETCH(double, duration);
    QFETCH(QList<int>, values);
    TriggerGate::Settings s;
    if (!start.isEmpty())
        s.start = condition(qPrintable(start));
    s.pre = pre;
    if (!stop.isEmpty())
        s.stop = condition(qPrintable(stop));
    if (duration > 0)
        s.duration = duration;
    TriggerGate gate(s);
    QList<int> kept;
    // feed() returns a batch: nothing while waiting for the trigger, the pre-trigger samples with
    // the trigger sample when it is met, one sample at a time after that. Feeding goes on after
    // the end to show that later samples are dropped.
    for (int i = 0; i < values.size(); ++i)
        for (const RecorderSample& k : gate.feed(sampleAt(i, V::BLMX1, values[i]))) {
            // Samples are fed with their index as the time, so the time leads back to the value
            // that was fed. This catches a gate that mixes up the times and values of buffered
            // samples.
            QCOMPARE(k.reg(V::BLMX1), values[static_cast<int>(k.time)]);
            kept << static_cast<int>(k.time);
        }
    QTEST(kept, "kept");
    QTEST(gate.state() == TriggerGate::State::Ended, "ended");
}

void TestRecorder::durationKeepsWholeIntervals_data()
{
    // Samples come every interval, each `late` seconds after it was due
    // (one sample at `lagAt` an extra `lag` seconds late, as a machine that
    // falls behind). The recording keeps the samples due at 0, i, 2i, ...
    // up to the duration, and ends with the last of them.
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("late");
    QTest::addColumn<int>("lagAt");
    QTest::addColumn<double>("lag");
    QTest::addColumn<int>("kept");
    // A duration of n whole intervals keeps n + 1 samples, because the one at 0 counts too: 1.0 s
    // at 0.1 s gives 0, 0.1, ... 1.0, which are 11.
    QTest::newRow("1 s at 100 ms") << 100 << 1.0 << 0.0 << -1 << 0.0 << 11;
    QTest::newRow("1 s at 100 ms, each 4 ms late") << 100 << 1.0 << 0.004 << -1 << 0.0 << 11;
    // In binary the quotient falls just short of 3. Cutting it down to 2 would end the recording
    // at 0.2 s with three samples; four are due, at 0, 0.1, 0.2 and 0.3.
    QTest::newRow("0.3 s at 100 ms (0.3 / 0.1 < 3 in binary)") << 100 << 0.3 << 0.001 << -1 << 0.0 << 4;
    QTest::newRow("0.25 s at 100 ms") << 100 << 0.25 << 0.0 << -1 << 0.0 << 3;
    QTest::newRow("shorter than one interval") << 100 << 0.05 << 0.0 << -1 << 0.0 << 1;
    QTest::newRow("0.3 s at 10 ms") << 10 << 0.3 << 0.002 << -1 << 0.0 << 31;
    // The times fed are 0, 0.1, 0.2, then 0.72, 0.82, 0.92 and 1.02: seven samples. The end goes
    // by time and not by a count, or the recording would run on until it had eleven.
    QTest::newRow("a sampler that fell behind ends on time") << 100 << 1.0 << 0.0 << 3 << 0.42 << 7;
    // The fourth sample, due at 0.3, comes at 0.38. It lies beyond the duration but is the one due
    // at its end, so it is kept and ends the recording.
    QTest::newRow("the last sample, most of an interval late, is still kept") << 100 << 0.3 << 0.0 << 3 << 0.08 << 4;
    // The times fed are 0, 0.096, 0.196 and 0.296. Rounding 0.296 down to the interval at 0.2
    // would make the gate wait for a fifth sample.
    QTest::newRow("a sample early against the first still counts as its own time")
        << 100 << 0.3 << 0.0 << 1 << -0.004 << 4;
}

void TestRecorder::durationKeepsWholeIntervals()
{
    QFETCH(int, intervalMs);
    QFETCH(double, duration);
    QFETCH(double, late);
    QFETCH(int, lagAt);
    QFETCH(double, lag);
    TriggerGate::Settings s;
    s.duration = duration;
    s.intervalMs = intervalMs;
    TriggerGate gate(s);
    int kept = 0;
    int fed = 0;
    double extra = 0;
    // The limit of 1000 turns a gate that does not end into a failed check instead of an endless
    // loop. The sample that ends the recording is counted in fed as well, since the state is
    // looked at only before the next one.
    for (int i = 0; i < 1000 && gate.state() != TriggerGate::State::Ended; ++i, ++fed) {
        // The lag stays in extra for the samples that follow, so falling behind moves the whole
        // rest of the series and not one sample alone.
        if (i == lagAt)
            extra = lag;
        kept += static_cast<int>(gate.feed(sampleAt(i * intervalMs / 1000.0 + late + extra, V::BLMX1, i)).size());
    }
    QTEST(kept, "kept");
    QCOMPARE(gate.state(), TriggerGate::State::Ended);
    // Ended by the last sample kept, not by one more taken after it.
    if (lagAt < 0)
        QCOMPARE(fed, kept);
    QVERIFY2(gate.endReason().startsWith("duration"), qPrintable(gate.endReason()));
}

void TestRecorder::csvLines()
{
    const std::vector<SignalRef> columns{*resolveSignal("BLMX1").signal, *resolveSignal("MDCR2.SHORT").signal,
                                         *resolveSignal("L2_OUT").signal};
    // A fixed offset from UTC keeps the expected text the same whatever time zone the machine is
    // set to.
    const QDateTime started(QDate(2026, 12, 16), QTime(12, 36, 47), Qt::OffsetFromUTC, 3600);
    QCOMPARE(CsvRecording::firstLine("BKL520", "/dev/ttyACM0", started),
             QStringLiteral("# BKL520 on /dev/ttyACM0, started 2026-12-16T12:36:47+01:00"));
    QCOMPARE(CsvRecording::headerLine(columns), QStringLiteral("time_s,BLMX1,MDCR2.SHORT,L2_OUT"));
    RecorderSample s = sampleAt(1.23456, V::BLMX1, 200);
    // 0x10 is bit 4, the place of SHORT, so its column reads 1. The time 1.23456 is rounded to
    // three decimals, 1.235.
    s.setReg(V::MDCR2, 0x10);
    // CCFG's reply did not come: an empty cell.
    QCOMPARE(CsvRecording::sampleLine(s, columns), QStringLiteral("1.235,200,1,"));
}

void TestRecorder::sidecarText()
{
    const std::vector<SignalRef> columns{*resolveSignal("BLMX1").signal, *resolveSignal("MDCR2.SHORT").signal};
    RecordingInfo info;
    info.chip = "BKL520";
    info.firmware = "1.4.2";
    info.port = "/dev/pts/3";
    info.started = QDateTime(QDate(2026, 12, 16), QTime(12, 36, 47), Qt::OffsetFromUTC, 3600);
    info.intervalMs = 100;
    // Compared byte by byte, as only this pins the order of the members and the newline at the
    // end: QJsonObject sorts its keys, so parsing the text would lose the order.
    QCOMPARE(CsvRecording::sidecarText(info, columns, 0),
             QByteArray(R"({"chip":"BKL520","firmware":"1.4.2","port":"/dev/pts/3","started":"2026-12-16T12:36:47+01:00",)"
                        R"("interval_ms":100,"columns":["time_s","BLMX1","MDCR2.SHORT"],"trigger":null,"pre_samples":0,)"
                        R"("duration_s":null,"samples":0})"
                        "\n"));
    // West of Greenwich, and at Greenwich: the offset written out.
    info.started = QDateTime(QDate(2026, 7, 1), QTime(8, 5, 9), Qt::OffsetFromUTC, -(4 * 3600 + 30 * 60));
    QVERIFY(CsvRecording::sidecarText(info, columns, 0).contains(R"("started":"2026-07-01T08:05:09-04:30")"));
    // Qt's ISO format writes a UTC time with a trailing Z. The sidecar is expected to give the
    // offset in digits here too, so that each start time has the same form.
    info.started = QDateTime(QDate(2026, 7, 1), QTime(8, 5, 9), Qt::UTC);
    QVERIFY(CsvRecording::sidecarText(info, columns, 0).contains(R"("started":"2026-07-01T08:05:09+00:00")"));
    info.trigger = "MDCR2.SHORT==1";
    info.preSamples = 10;
    info.duration = 2.5;
    info.port = "/dev/odd \"name\"";
    const QJsonObject o = QJsonDocument::fromJson(CsvRecording::sidecarText(info, columns, 26)).object();
    QCOMPARE(o.value("trigger").toString(), QStringLiteral("MDCR2.SHORT==1"));
    QCOMPARE(o.value("pre_samples").toInt(), 10);
    QCOMPARE(o.value("duration_s").toDouble(), 2.5);
    QCOMPARE(o.value("samples").toInt(), 26);
    QCOMPARE(o.value("port").toString(), QStringLiteral("/dev/odd \"name\""));
}

// A port or signal name is whatever the user typed: every string member is
// quoted so that the sidecar stays one JSON object that reads back the same.
void TestRecorder::sidecarQuotesStrings_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QByteArray>("quoted");
    QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c") << QByteArray(R"("a\"b\\c")");
    QTest::newRow("short escapes") << QStringLiteral("\b\f\n\r\t") << QByteArray(R"("\b\f\n\r\t")");
    QTest::newRow("other control characters") << QString::fromLatin1("\x01\x1f", 2) << QByteArray(R"("\u0001\u001f")");
    // JSON requires escapes only for the quote, the backslash and characters below 0x20. DEL is
    // 0x7f and the slash 0x2f, so both go out unchanged.
    QTest::newRow("slash and DEL as they are") << QStringLiteral("/dev/x\x7f") << QByteArray("\"/dev/x\x7f\"");
    QTest::newRow("UTF-8 as it is") << QStringLiteral("ttyé€") << QByteArray("\"tty\xc3\xa9\xe2\x82\xac\"");
    QTest::newRow("empty") << QString() << QByteArray(R"("")");
}

// One string serves as port and as trigger, so both members are checked for quoting. They differ
// for the empty string: the port is written as "" and the trigger as null.
void TestRecorder::sidecarQuotesStrings()
{
    QFETCH(QString, port);
    QFETCH(QByteArray, quoted);
    RecordingInfo info;
    info.port = port;
    info.trigger = port;
    info.started = QDateTime(QDate(2026, 12, 16), QTime(12, 36, 47), Qt::UTC);
    const QByteArray text = CsvRecording::sidecarText(info, {}, std::nullopt);
    // The name of the next member is part of the text searched for, which shows that the quoted
    // string ends where it should and not only that it begins right.
    QVERIFY2(text.contains("\"port\":" + quoted + ",\"started\""), text.constData());
    // No trigger is written as null.
    const QByteArray trigger = port.isEmpty() ? QByteArray("null") : quoted;
    QVERIFY2(text.contains("\"trigger\":" + trigger + ",\"pre_samples\""), text.constData());
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(text, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(o.value("port").toString(), port);
    QCOMPARE(o.value("columns").toArray(), QJsonArray{QStringLiteral("time_s")});
    // A count that is not given is written as null, unlike a count of 0 in sidecarText().
    QVERIFY(o.value("samples").isNull());
}

void TestRecorder::csvRefusesWhatIsNoRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("device node") << "device";
    QTest::newRow("folder") << "folder";
    QTest::newRow("link to a FIFO") << "link";
    QTest::newRow("sidecar a FIFO") << "sidecar fifo";
    QTest::newRow("sidecar a folder") << "sidecar folder";
}

// csvPath is what the recorder is asked to write, path the thing in its way that must stay as it
// is. They are the same except in the sidecar rows. Opening a FIFO for writing normally waits for
// a reader, so the refusal has to come before such an open, or the test would hang.
void TestRecorder::csvRefusesWhatIsNoRegularFile()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path = dir.filePath("out.csv");
    const QString fifo = dir.filePath("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    if (kind == "fifo")
        path = fifo;
    else if (kind == "device")
        path = "/dev/null";
    else if (kind == "folder")
        QVERIFY(QDir(dir.path()).mkdir("out.csv"));
    else if (kind == "link")
        QVERIFY(QFile::link(fifo, path));
    // Where the sidecar's name is taken, the CSV beside it is not touched either.
    const QString csvPath = path;
    if (kind == "sidecar fifo") {
        QVERIFY(QFile::rename(fifo, CsvRecording::sidecarPath(csvPath)));
        path = CsvRecording::sidecarPath(csvPath);
    } else if (kind == "sidecar folder") {
        QVERIFY(QDir(dir.path()).mkdir("out.csv.json"));
        path = CsvRecording::sidecarPath(csvPath);
    }
    // In the sidecar rows the CSV path itself is an ordinary file that could be written. Its
    // content shows at the end whether open() emptied it before it looked at the sidecar's name.
    if (kind.startsWith("sidecar")) {
        QFile old(csvPath);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("kept\n");
    }
    // stat() follows links, so for the link row the FIFO behind the link is compared.
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);

    // The path check and open() are tried separately: each has to refuse by itself, whether or not
    // the caller asked first.
    QVERIFY(!CsvRecording::checkRecordingPath(csvPath).isEmpty());
    CsvRecording csv;
    QVERIFY(!csv.open(csvPath));
    QVERIFY2(csv.error().contains("recordings are written only to regular files"), qPrintable(csv.error()));
    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    // An unchanged inode shows that the entry was not removed and created anew; the mode above
    // shows its type and permissions are the same.
    QCOMPARE(after.st_ino, before.st_ino);
    if (kind.startsWith("sidecar"))
        QCOMPARE(fileLines(csvPath), QStringList{"kept"});
}

void TestRecorder::csvReplacesARegularFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Far longer than what is written later, so any old content that was not cut off would
        // show in the lines read back. The block closes the file, which flushes it, before the
        // recording opens it.
        f.write(QByteArray(5000, 'x'));
    }
    CsvRecording csv;
    QVERIFY2(csv.open(path), qPrintable(csv.error()));
    {
        // Old sidecar content is put in place after open() and before writeHeader(), so it is
        // writeHeader() that has to replace it.
        QFile f(CsvRecording::sidecarPath(path));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 'y'));
    }
    const std::vector<SignalRef> columns{*resolveSignal("BLMX1").signal};
    QVERIFY(csv.writeHeader(columns, infoFor("BKL521", "/dev/pts/3")));
    QVERIFY(csv.writeSample(sampleAt(0, V::BLMX1, 7)));
    QVERIFY(csv.writeSample(sampleAt(0.01, V::BLMX1, 8)));
    // On disk at once, before the file is closed; the header first.
    QCOMPARE(fileLines(path), (QStringList{"time_s,BLMX1", "0.000,7", "0.010,8"}));
    QJsonObject side = jsonFile(CsvRecording::sidecarPath(path));
    QCOMPARE(side.value("chip").toString(), QStringLiteral("BKL521"));
    QCOMPARE(side.value("columns").toArray(), (QJsonArray{"time_s", "BLMX1"}));
    QCOMPARE(side.value("samples").toInt(-1), 0);
    // The count once the recording ends.
    csv.close();
    side = jsonFile(CsvRecording::sidecarPath(path));
    QCOMPARE(side.value("samples").toInt(-1), 2);
    QCOMPARE(side.value("interval_ms").toInt(), 10);
    QVERIFY(!CsvRecording::checkPath(dir.filePath("no/such/folder.csv")).isEmpty());

    // Asked for, the comment line comes before the header.
    CsvRecording commented;
    QVERIFY(commented.open(path));
    QVERIFY(commented.writeHeader(columns, infoFor("BKL520", "/dev/pts/4"), true));
    const QStringList lines = fileLines(path);
    // Two lines only: opening the path again dropped the samples of the first recording.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith("# BKL520 on /dev/pts/4, started 20"), qPrintable(lines[0]));
    QCOMPARE(lines[1], QStringLiteral("time_s,BLMX1"));
}

void TestRecorder::csvFullDiskKeepsWholeLines_data()
{
    QTest::addColumn<int>("limit"); // bytes
    // The header takes 18 bytes, the first ten samples 10 each ("0.000,0,3" and a newline) and the
    // next ones 11. After 90 samples the file has 18 + 100 + 880 = 998 bytes, so the limit falls
    // inside the next line.
    QTest::newRow("cut inside a sample line") << 1000;
    // Shorter than the header's 18 bytes, so writeHeader() fails and the loop takes no samples.
    QTest::newRow("cut inside the header") << 10;
}

void TestRecorder::csvFullDiskKeepsWholeLines()
{
    // A file size limit makes write() fail as a full disk does (with SIGXFSZ
    // ignored, as the programs do), for this process only; it is lifted
    // again before the checks.
    QFETCH(int, limit);
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    CsvRecording csv;
    QVERIFY(csv.open(path));
    const std::vector<SignalRef> columns{*resolveSignal("BLMX1").signal, *resolveSignal("CCFG").signal};
    struct rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets write() fail with EFBIG, whose text is
    // the "File too large" expected below.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. A process may raise that again up to its hard limit without
    // privileges, which is what makes restoring it possible.
    small.rlim_cur = static_cast<rlim_t>(limit);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool headerWritten = csv.writeHeader(columns, infoFor("BKL520", "/dev/ttyACM0"));
    bool ok = headerWritten;
    int written = 0;
    for (int i = 0; ok && i < 1000; ++i) {
        RecorderSample s = sampleAt(i * 0.01, V::BLMX1, i % 256);
        s.setReg(V::CCFG, 3);
        ok = csv.writeSample(s);
        written += ok ? 1 : 0;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!ok);
    QVERIFY2(csv.error().contains("no room left (File too large)"), qPrintable(csv.error()));
    // The limit is already lifted, so this write would fit. It is refused because the recording
    // remembers its failure; a line added now would leave a gap in the file that nothing tells of.
    QVERIFY(!csv.writeSample(sampleAt(99, V::BLMX1, 1))); // nothing after the failure
    QCOMPARE(csv.samplesWritten(), written);
    csv.close();
    QCOMPARE(jsonFile(CsvRecording::sidecarPath(path)).value("samples").toInt(-1), written);
    const QStringList lines = fileLines(path);
    if (!headerWritten) {
        // A header that was cut short is taken back as a whole and leaves an empty file, not part
        // of a title line.
        QCOMPARE(QFileInfo(path).size(), 0);
        return;
    }
    QCOMPARE(lines.size(), 1 + written);
    QVERIFY(written > 10);
    QVERIFY(QFileInfo(path).size() <= limit);
    // The last whole line belongs to index written - 1. With 90 samples that is "0.890,89,3".
    QCOMPARE(lines.last(), QStringLiteral("%1,%2,3").arg(QString::number((written - 1) * 0.01, 'f', 3)).arg((written - 1) % 256));
}

void TestRecorder::faultAfterPreTriggerSamples()
{
    // Sampling MDCR2 and the comparator register; the board raises the
    // short-circuit flag after five samples. The recording waits for it and
    // keeps the three samples before it.
    SessionRig r;
    r.rig.sim.setRegisterValue("L3_TRP", 20);
    r.rig.sim.setRegisterValue("CCFG", 0x02); // the L3 detector on
    r.rig.sim.setLight(1000.0);
    QVERIFY(r.open());
    ModelRegisterReader reader(r.rig.registers, r.session, 5000ms); // generous: a loaded machine
    Sampler sampler(reader, &r.rig.registers);
    TriggerGate::Settings settings;
    settings.start = condition("MDCR2.SHORT==1");
    settings.pre = 3;
    // This holds before the fault as well, since the flag is 0 then. It ends nothing there because
    // the stop condition counts only after the trigger.
    settings.stop = condition("MDCR2.SHORT==0");
    TriggerGate gate(settings);
    QTemporaryDir dir;
    CsvRecording csv;
    QVERIFY(csv.open(dir.filePath("fault.csv")));
    const std::vector<SignalRef> columns{*resolveSignal("MDCR2.SHORT").signal, *resolveSignal("L3_OUT").signal};
    QVERIFY(csv.writeHeader(columns, infoFor("BKL520", QString::fromStdString(r.rig.sim.slavePath()))));
    int taken = 0;
    // The sink runs between samples, so a change made in it shows from the next one. The flag
    // raised at sample 5 is seen in 6, 7 and 8; cleared at 8, it is gone in 9. With samples 3 to 5
    // kept from before, the file gets seven lines. The limit of 50 ends a run whose trigger fails.
    const Sampler::End end = sampler.run({V::MDCR2, V::CCFG}, 10, [&](const RecorderSample& s) {
        if (++taken == 5)
            r.rig.sim.raiseFault(SimFault::Short);
        if (taken == 8) {
            r.rig.sim.setRegisterValue("MDCR2", 0); // cleared: the stop condition
            r.rig.sim.setLight(0.0);
        }
        for (const RecorderSample& k : gate.feed(s))
            if (!csv.writeSample(k))
                return false;
        return gate.state() != TriggerGate::State::Ended && taken < 50;
    });
    // Stopped only says that the sink returned false, which a failed write or the limit of 50 also
    // brings about. The gate's state, checked next, tells that the recording ended by its
    // condition.
    QCOMPARE(end, Sampler::End::Stopped);
    QCOMPARE(gate.state(), TriggerGate::State::Ended);
    const QStringList lines = fileLines(dir.filePath("fault.csv"));
    QCOMPARE(lines[0], QStringLiteral("time_s,MDCR2.SHORT,L3_OUT"));
    // Three before the flag, the flag from sample 6 to 8, and its fall.
    QStringList flags;
    for (const QString& l : lines.mid(1))
        flags << l.section(',', 1);
    QCOMPARE(flags, (QStringList{"0,0", "0,0", "0,0", "1,0", "1,0", "1,0", "0,1"}));
}

void TestRecorder::ownAnswerDecodedLateIsNotTakenForAnother()
{
    // An answer of the sampler's own that its listener hears only after the
    // next read went out is still its own: no later sample takes a value
    // from the mirror instead of reading the chip.
    ModelRig rig;
    LateDecodingReader reader(rig.registers);
    Sampler sampler(reader, &rig.registers);
    QList<int> values;
    // Each sample must be a read of its own, so the values count up without gaps or repeats. Were
    // the late 1, heard during the second read, taken for someone else's answer, a later sample
    // would use a mirror value and the count of registers from the mirror would not be 0.
    sampler.run({V::BLMX1}, 10, [&](const RecorderSample& s) {
        values << s.reg(V::BLMX1);
        return values.size() < 5;
    });
    QCOMPARE(values, (QList<int>{1, 2, 3, 4, 5}));
    QCOMPARE(sampler.registersFromMirror(), 0LL);
}

void TestRecorder::valueLearnedFromAPageIsNotReadAgain()
{
    SessionRig r;
    QVERIFY(r.open());
    r.rig.sim.setRegisterValue("BLMX1", 33);
    ModelRegisterReader reader(r.rig.registers, r.session, 5000ms); // generous: a loaded machine
    Sampler sampler(reader, &r.rig.registers);
    QVector<int> values;
    int pageReads = 0;
    // BLMX1 answers decoded, counted on the read-data thread after the
    // sampler's own slot has seen them (connected after it).
    std::atomic<int> decoded{0};
    QObject counter;
    // The direct connection runs the lambda on the thread that emits, the read-data thread, while
    // the sink reads the count on another one. That is why the counter is atomic.
    QObject::connect(
        &r.rig.registers, &RegisterClass::registerDecoded, &counter,
        [&decoded](int reg, int) {
            if (reg == static_cast<int>(V::BLMX1))
                ++decoded;
        },
        Qt::DirectConnection);
    // Waits at most 2 s. On false the sink ends the run, and the check for six values then fails
    // instead of the test hanging.
    const auto decodedReach = [&decoded](int n) {
        QElapsedTimer t;
        t.start();
        while (decoded.load() < n) {
            if (t.elapsed() > 2000)
                return false;
            QThread::msleep(1);
        }
        return true;
    };
    // After every other sample a page reads BLMX1 before the next tick; the
    // sampler takes that value and reads only at the other ticks. Done from
    // the sink, which runs between every two ticks, however late the ticks
    // run on a loaded machine. The sampler's own answer may still be on its
    // way through the decoding thread when its reader returns, so the page
    // reads once every earlier answer is decoded, and the next tick comes
    // once the page's answer is.
    sampler.run({V::BLMX1}, 100, [&](const RecorderSample& s) {
        values << s.reg(V::BLMX1);
        if (values.size() % 2 == 1 && values.size() < 6) {
            // All BLMX1 answers asked for so far, by the sampler and by the page. At samples 1, 3
            // and 5 that is 1 + 0, 2 + 1 and 3 + 2.
            const int earlier = static_cast<int>(sampler.registersRead()) + pageReads;
            if (!decodedReach(earlier))
                return false;
            r.rig.registers.readValue(V::BLMX1);
            ++pageReads;
            if (!decodedReach(earlier + 1))
                return false;
        }
        return values.size() < 6;
    });
    QVERIFY(r.rig.sim.waitForSent(r.rig.sim.received().size(), 2000ms));
    QCOMPARE(values, QVector<int>(6, 33));
    QCOMPARE(pageReads, 3);
    QCOMPARE(sampler.registersFromMirror(), 3);
    QCOMPARE(sampler.registersRead(), 3);
    // The board's view of the same run: three reads by the sampler and three by the page. Samples
    // 2, 4 and 6 caused no traffic.
    QCOMPARE(r.readsOf(V::BLMX1), 6);
    // The slot writes to decoded, which is declared after the rig and so destroyed before it.
    // Stopping the thread here makes sure that no answer is counted into a variable that is gone.
    r.session.stopReadData();
}

void TestRecorder::lostLinkEndsSampling()
{
    SessionRig r;
    QVERIFY(r.open());
    ModelRegisterReader reader(r.rig.registers, r.session, 5000ms); // generous: a loaded machine
    Sampler sampler(reader, &r.rig.registers);
    // ended() comes from the sampler's thread.
    std::atomic<int> endedWith{-1};
    QObject counter;
    QObject::connect(&sampler, &Sampler::ended, &counter, [&endedWith](int end, const QString&) { endedWith = end; },
                     Qt::DirectConnection);
    std::atomic<int> taken{0};
    // start() samples on a thread of its own, unlike run(), which holds the caller. The sink
    // returns true each time, so it does not end the sampling itself and the end has to come from
    // the link.
    QVERIFY(sampler.start({V::MDCR2}, 10, [&](const RecorderSample&) {
        ++taken;
        return true;
    }));
    // Waits for a few samples first, so that the hang-up meets sampling under way and not its
    // start.
    QTRY_VERIFY_WITH_TIMEOUT(sampler.samplesTaken() >= 3, 5000);
    r.rig.sim.hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(endedWith.load() >= 0, 5000);
    QCOMPARE(endedWith.load(), static_cast<int>(Sampler::End::LinkLost));
    // Called after sampling has already ended by itself; stop() has to accept that and leave the
    // sampler not running.
    sampler.stop();
    QVERIFY(!sampler.running());
}

void TestRecorder::fileEndsOnceWhileSamplingGoesOn_data()
{
    QTest::addColumn<int>("limit"); // file size limit in bytes; 0: none
    QTest::newRow("by its stop condition") << 0;
    // Room for the sidecar and a few dozen sample lines.
    QTest::newRow("by a file size limit") << 300;
}

void TestRecorder::fileEndsOnceWhileSamplingGoesOn()
{
    // The window's way: sampling for the chart runs on, a file is written
    // beside it and ends on the sampling thread, is said once and closed on
    // the caller's thread; the next file starts afresh.
    QFETCH(int, limit);
    SessionRig r;
    r.rig.sim.setRegisterValue("BLMX1", 5);
    QVERIFY(r.open());
    ModelRegisterReader reader(r.rig.registers, r.session, 5000ms); // generous: a loaded machine
    Recording recording;
    recording.setReader(reader, &r.rig.registers);
    std::atomic<int> ends{0};
    QObject counter;
    QObject::connect(&recording, &Recording::fileEnded, &counter, [&ends] { ++ends; }, Qt::DirectConnection);

    const std::vector<SignalRef> columns{*resolveSignal("BLMX1").signal};
    TriggerGate::Settings gate;
    // There is no start condition, so the file takes samples from the first one on. BLMX1 stands
    // at 5 and stays below 40 until the test changes it.
    gate.stop = condition("BLMX1>=40");
    gate.intervalMs = 10;
    QVERIFY(recording.start(columns, Recording::registersFor(columns, gate), 10));
    QTRY_VERIFY_WITH_TIMEOUT(recording.store().size() >= 2, 5000);

    QTemporaryDir dir;
    const QString path = dir.filePath("first.csv");
    auto csv = std::make_unique<CsvRecording>();
    QVERIFY(csv->open(path));
    struct rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Set after the file was opened and before record(), so that the header, the sidecar and the
    // samples are all written under the limit.
    if (limit > 0) {
        struct rlimit small = saved;
        small.rlim_cur = static_cast<rlim_t>(limit);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    QString error;
    const bool recorded = recording.record(std::move(csv), columns, {"BKL520", "1.4.2", "/dev/pts/4"}, gate, false, &error);
    // Three samples are let into the file before the value changes, so that it holds lines with 5
    // ahead of the one with 40 that ends it.
    if (recorded && limit == 0) {
        QTRY_VERIFY_WITH_TIMEOUT(recording.samplesWritten() >= 3, 5000);
        r.rig.sim.setRegisterValue("BLMX1", 40);
    }
    QTRY_VERIFY_WITH_TIMEOUT(ends.load() > 0, 10000);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    // Checked only now: a failed check returns at once, and before this point that would have left
    // the limit in force for the rest of the process.
    QVERIFY2(recorded, qPrintable(error));

    const auto end = recording.fileEnd();
    QVERIFY(end);
    if (limit == 0) {
        QCOMPARE(end->why, QStringLiteral("ended on the stop condition BLMX1>=40"));
        QVERIFY(!end->failed);
    } else {
        QVERIFY2(end->why.contains("no room left (File too large)"), qPrintable(end->why));
        QVERIFY(end->failed);
    }
    // The chart's samples go on; the end is said once.
    const std::size_t kept = recording.store().size();
    // Five more samples in the store after the file's end show that sampling did not stop with it.
    // They also give a repeated fileEnded() time to turn up before the count is compared with 1.
    QTRY_VERIFY_WITH_TIMEOUT(recording.store().size() >= kept + 5, 5000);
    QVERIFY(recording.running());
    QCOMPARE(ends.load(), 1);
    QVERIFY(recording.hasFile());

    // The ended file stays with the recording until this call, which hands back its path, its
    // count and any error, and clears the end as well.
    const auto closed = recording.closeFile();
    QVERIFY(closed);
    QVERIFY(!recording.hasFile());
    QVERIFY(!recording.fileEnd());
    QCOMPARE(closed->path, path);
    QVERIFY(closed->sidecarWritten);
    QCOMPARE(closed->error.isEmpty(), limit == 0);
    const QStringList lines = fileLines(path);
    QCOMPARE(lines.value(0), QStringLiteral("time_s,BLMX1"));
    QCOMPARE(lines.size() - 1, closed->samples);
    QCOMPARE(jsonFile(CsvRecording::sidecarPath(path)).value("samples").toInt(-1), closed->samples);
    if (limit == 0) {
        QVERIFY2(lines.last().endsWith(",40"), qPrintable(lines.last()));
        QVERIFY2(lines.value(closed->samples - 1).endsWith(",5"), qPrintable(lines.join('|')));
    } else {
        // A header of 13 bytes and lines of 8, such as "0.000,5" with its newline, leave room for
        // 35 samples within 300 bytes while the time is below 10 s.
        QVERIFY(closed->samples > 10);
        QVERIFY(QFileInfo(path).size() <= limit);
    }
    QVERIFY(!recording.closeFile()); // closed once

    // A second file takes samples from the next one on.
    const QString second = dir.filePath("second.csv");
    csv = std::make_unique<CsvRecording>();
    QVERIFY(csv->open(second));
    // The empty settings have no stop condition, so this file goes on even where BLMX1 still
    // stands at 40.
    QVERIFY(recording.record(std::move(csv), columns, {"BKL520", "1.4.2", "/dev/pts/4"}, {}, false, &error));
    QTRY_VERIFY_WITH_TIMEOUT(recording.samplesWritten() >= 3, 5000);
    recording.stop();
    QVERIFY(!recording.running());
    const auto secondClosed = recording.closeFile();
    QVERIFY(secondClosed);
    QCOMPARE(fileLines(second).size() - 1, secondClosed->samples);
    // Stopping the recording and closing its file is the caller's own doing and is not announced:
    // the one signal is still that of the first file.
    QCOMPARE(ends.load(), 1);
}

// Runs with a QCoreApplication and needs no display. The moc file is included below because the
// class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRecorder)
#include "tst_recorder.moc"
