// The recorder window against the simulated board: opened beside the map,
// the default signals, names refused, a recording that waits for the
// short-circuit flag and keeps the samples before it (in the file and on
// the chart), the chart's read-out and pictures, the current laws following
// the chip, and a hang-up that ends a recording with the file whole.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCheckBox>
#include <QDir>
#include <QComboBox>
#include <QListWidget>
#include <QSpinBox>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>

#include "app/shell/recorder_chart.h"
#include "app/shell/recorder_window.h"
#include "model/led_current_tables.h"
#include "rig/connection_rig.h"
#include "gui_test_support.h"

using namespace rig;
using Value = RegisterClass::Value;

namespace {

// Gives the file's lines without their line ends. The text after the last newline is an empty
// piece and is dropped, so "a\nb\n" gives two entries. If the file does not end in a newline, a
// marker entry is added instead, which lets a test tell a cut last line from a whole one. A file
// that cannot be opened gives an empty list, an empty file gives an empty string and the marker.
QStringList fileLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    QStringList lines = QString::fromUtf8(all).split(QLatin1Char('\n'));
    if (!all.endsWith('\n'))
        lines << QStringLiteral("<no newline at the end>");
    else
        lines.removeLast();
    return lines;
}

// Keeps the order of names, so a signal's position in the list is also its position in the chart's
// series and in each row appended to the store. The result of resolveSignal() is dereferenced
// without a check: pass only names that resolve.
std::vector<SignalRef> signalsNamed(const QStringList& names)
{
    std::vector<SignalRef> out;
    for (const QString& n : names)
        out.push_back(*resolveSignal(n).signal);
    return out;
}

// A file that is missing or holds no JSON object gives an empty object. The lookups on it then
// yield 0 or an empty string, so the caller's comparison fails instead of crashing.
QJsonObject jsonFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

} // namespace

// Qt Test runs the slots in the order they are declared, and all of them share one rig, so the
// order matters. The first tests need the window unconnected,
// badTriggerIsRefusedBeforeAnythingIsSent() connects it for those after it, and
// hangUpEndsTheRecordingWithTheFileWhole() loses the board. The tests below that one use no board:
// they fill the sample store by hand.
class tst_RecorderWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<Rig> m_rig;
    QTemporaryDir m_dir;

    // Valid only between initTestCase() and cleanupTestCase(), while m_rig holds a rig.
    RecorderWindow& rec() { return *m_rig->window->Recorder; }

private slots:
    // Starts the simulated board but does not connect the window to it, because
    // nothingStartsWithoutABoard() needs that state. A check that fails here makes Qt Test skip
    // the other tests.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_rig = std::make_unique<Rig>(SimChip::BKL520, Waits::Short);
        QVERIFY(m_rig->sim.start());
    }

    // The window is destroyed here, before the temporary directory, which goes only with the test
    // object itself.
    void cleanupTestCase() { m_rig.reset(); }

    void openedBesideTheMapWithTheDefaultSignals()
    {
        QPushButton* b = m_rig->window->Recorder_Button;
        QCOMPARE(b->text(), QStringLiteral("Recorder"));
        QPushButton* map = m_rig->window->Register_Map_Button;
        QCOMPARE(b->parentWidget(), map->parentWidget());
        QVERIFY(!rec().isVisible());
        b->click();
        QVERIFY(rec().isVisible());
        QVERIFY(rec().isWindow());
        QVERIFY(!rec().isModal());
        QCOMPARE(rec().windowTitle(), QStringLiteral("Recorder"));
        // Both positions are mapped into the window's coordinates: an equal y puts the buttons on
        // one row, and a larger x puts the recorder's button to the right of the map's.
        QCOMPARE(b->mapTo(m_rig->window.get(), QPoint()).y(), map->mapTo(m_rig->window.get(), QPoint()).y());
        QVERIFY(b->mapTo(m_rig->window.get(), QPoint()).x() > map->mapTo(m_rig->window.get(), QPoint()).x());
        QStringList shown;
        for (int i = 0; i < rec().Signal_List->count(); ++i)
            shown << rec().Signal_List->item(i)->text();
        QCOMPARE(shown, RecorderWindow::defaultSignals());
        QCOMPARE(rec().Interval_Box->value(), 100);
        QCOMPARE(rec().Interval_Box->minimum(), 10);
        QCOMPARE(rec().Interval_Box->maximum(), 10000);
        // The view's controls before anything was sampled.
        rec().Span_Box->setCurrentIndex(0);
        rec().Pause_Button->click();
        rec().Pause_Button->click();
        rec().refreshChart();
        QCOMPARE(rec().cursorText(1.0), QString());
    }

    // Not connected: nothing starts, and the buttons say why.
    void nothingStartsWithoutABoard()
    {
        QVERIFY(!rec().Start_Button->isEnabled());
        QVERIFY(rec().Start_Button->toolTip().contains("Not connected"));
        const auto before = m_rig->sim.received().size();
        QVERIFY(!rec().startSampling());
        QVERIFY(!rec().sampling());
        QCOMPARE(m_rig->sim.received().size(), before);
    }

    void namesAreCheckedAsTheyAreAdded()
    {
        QSignalSpy logs(&rec(), &RecorderWindow::updateLogs);
        const int count = rec().Signal_List->count();
        QVERIFY(!rec().addSignal("BLMX9"));
        QVERIFY(logs.last().at(1).toString().contains("unknown signal 'BLMX9' (did you mean"));
        // The text differs from the name in the list, yet it is refused: duplicates are found by
        // the signal a name resolves to, not by its spelling.
        QVERIFY(!rec().addSignal("MDCR2.SHORT_INT")); // MDCR2.SHORT is chosen already
        QVERIFY(logs.last().at(1).toString().contains("already chosen"));
        QCOMPARE(rec().Signal_List->count(), count);
        // This signal stays in the list for the tests that follow.
        // recordingWaitsForTheFlagAndKeepsTheSamplesBefore() expects it as the last column of its
        // file.
        QVERIFY(rec().addSignal("BLMX1"));
        QCOMPARE(rec().Signal_List->count(), count + 1);
    }

    void badTriggerIsRefusedBeforeAnythingIsSent()
    {
        connectToBoard(*m_rig);
        // The frames of the connect sequence have to be through before the count below is taken,
        // otherwise they would look like frames sent by the refused recording. The same wait comes
        // before the second count, so that a late frame is not missed.
        QVERIFY(linkSettled(*m_rig));
        QVERIFY(rec().Start_Button->isEnabled());
        const auto before = m_rig->sim.received().size();
        QSignalSpy logs(&rec(), &RecorderWindow::updateLogs);
        rec().Trigger_Input->setText("MDCR2.SHORT=1");
        // The expression is checked before the file is created and before sampling starts, so a
        // refusal leaves no file, no sampling and no frame behind.
        QVERIFY(!rec().recordTo(m_dir.filePath("never.csv")));
        QVERIFY(logs.last().at(1).toString().contains("use == to compare"));
        QVERIFY(!QFile::exists(m_dir.filePath("never.csv")));
        QVERIFY(!rec().sampling());
        QVERIFY(linkSettled(*m_rig));
        QCOMPARE(m_rig->sim.received().size(), before);
    }

    void recordingWaitsForTheFlagAndKeepsTheSamplesBefore()
    {
        rec().Interval_Box->setValue(50);
        rec().Trigger_Input->setText("MDCR2.SHORT==1");
        rec().Pre_Box->setValue(3);
        rec().Stop_Input->clear();
        const QString path = m_dir.filePath("short.csv");
        QVERIFY(rec().recordTo(path));
        QVERIFY(rec().sampling());
        QVERIFY(rec().recording());
        // Six samples are more than the three that Pre_Box keeps, so older ones must already have
        // been dropped when the flag rises. The file can then show that exactly the last three
        // before the rise were written.
        QTRY_VERIFY_WITH_TIMEOUT(rec().store().size() >= 6, 20000);
        m_rig->sim.raiseFault(SimFault::Short);
        // The flag's rise and three samples after it.
        QTRY_VERIFY_WITH_TIMEOUT(fileLines(path).size() >= 1 + 3 + 4, 20000);
        rec().stopSampling();
        QVERIFY(!rec().recording());

        const QStringList lines = fileLines(path);
        QCOMPARE(lines[0], "time_s," + (RecorderWindow::defaultSignals() << "BLMX1").join(','));
        // Column 0 of the file is time_s, so a signal's column is its index in the list plus one.
        const int shortColumn = RecorderWindow::defaultSignals().indexOf("MDCR2.SHORT") + 1;
        QStringList flags;
        for (const QString& l : lines.mid(1))
            flags << l.section(',', shortColumn, shortColumn);
        // Row by row: lines[0] is the header, lines[1] to lines[3] are the three samples from
        // before the trigger, and lines[4] is the sample in which the flag first reads 1.
        QCOMPARE(flags.mid(0, 4), (QStringList{"0", "0", "0", "1"}));
        QVERIFY(!flags.mid(4).contains("0"));
        // Beside the file, what the recording was.
        const QJsonObject side = jsonFile(path + ".json");
        QCOMPARE(side.value("chip").toString(), QStringLiteral("BKL520"));
        QCOMPARE(side.value("port").toString(), QString::fromStdString(m_rig->sim.slavePath()));
        QCOMPARE(side.value("interval_ms").toInt(), 50);
        QCOMPARE(side.value("trigger").toString(), QStringLiteral("MDCR2.SHORT==1"));
        QCOMPARE(side.value("pre_samples").toInt(), 3);
        QCOMPARE(side.value("columns").toArray().size(), lines[0].count(',') + 1);
        // One line of the file is the header, the others are samples.
        QCOMPARE(side.value("samples").toInt(), lines.size() - 1);

        // The chart holds the same samples: the flag's trace rises once,
        // after samples at 0, and the trigger is marked where it rose.
        rec().refreshChart();
        // The chart's series have no time column, so the index is one less than in the file.
        const int series = shortColumn - 1;
        const double rise = lines[4].section(',', 0, 0).toDouble();
        const QLineSeries* trace = rec().chartSeries().at(series);
        QCOMPARE(trace->name(), QStringLiteral("MDCR2.SHORT"));
        // rowOf() gives the height at which the chart draws a value of this series. The trace is
        // compared with these heights, not with 0 and 1, because each signal is moved into its own
        // band.
        const double low = *rec().chart().rowOf(series, 0), high = *rec().chart().rowOf(series, 1);
        bool sawLowBefore = false, sawHighAfter = false;
        for (const QPointF& p : trace->points()) {
            // The rise time was read back from the file's text and may differ slightly from the
            // chart's number. One millisecond of slack covers that and is far below the 50 ms
            // between samples, so no neighbouring sample lands on the wrong side.
            sawLowBefore = sawLowBefore || (p.x() < rise - 0.001 && qFuzzyCompare(p.y(), low));
            sawHighAfter = sawHighAfter || (p.x() >= rise - 0.001 && qFuzzyCompare(p.y(), high));
        }
        QVERIFY(sawLowBefore);
        QVERIFY(sawHighAfter);
        QVERIFY(rec().cursorText(rise).contains("MDCR2.SHORT = 1"));
        QVERIFY(rec().cursorText(0).contains("MDCR2.SHORT = 0"));

        QVERIFY(rec().exportPng(m_dir.filePath("chart.png")));
        QImage png(m_dir.filePath("chart.png"));
        QVERIFY(!png.isNull());
        QVERIFY(rec().exportSvg(m_dir.filePath("chart.svg")));
        QFile svg(m_dir.filePath("chart.svg"));
        QVERIFY(svg.open(QIODevice::ReadOnly));
        const QByteArray text = svg.readAll();
        QVERIFY(text.contains("<svg"));
        QVERIFY(text.contains("<polyline") || text.contains("<path"));
        // Clears the flag that the raised fault left in the simulated chip, so the later tests do
        // not start with it set.
        m_rig->sim.setRegisterValue("MDCR2", 0);
    }

    void curvesFollowTheChip()
    {
        QCOMPARE(rec().lawSeries().size(), 2);
        for (int law : {0, 1}) {
            const auto points = rec().lawSeries()[law]->points();
            QCOMPARE(points.size(), 128);
            // The tables are indexed by the register code and hold thousandths of the milliamps
            // that the curves show.
            QCOMPARE(points[100].y(), ledCurrentTableForLaw(law)[100] / 1000.0);
        }
        // The mask 0x1E used below covers bits 4 to 1, so clearing it sets both BLV and Law to 0
        // and leaves CFGR's other bits as they were.
        RegisterClass& regs = *m_rig->window->Registers;
        // Daylight level (BLV 0) under the linear law: the mark sits on BLMX1's code.
        regs.storeRegisterValue(Value::CFGR, regs.CFGR() & ~0x1E);
        regs.loadValue(Value::CFGR);
        regs.storeRegisterValue(Value::BLMX1, 100);
        regs.loadValue(Value::BLMX1);
        // Nothing in this test calls refreshCurves(): the mark has to move because the registers
        // changed, so the check polls until it has.
        QTRY_COMPARE(rec().backlightMarks()->count(), 1);
        QTRY_COMPARE(rec().backlightMarks()->at(0), QPointF(100, Law_Linear_list()[100] / 1000.0));
        QVERIFY(linkSettled(*m_rig));
    }

    // Where the curves' marks sit for the level, law and sink enables the
    // mirror holds: CFGR's BLV (bits 4-3) picks BLMX1..3 or none, its Law
    // (bits 2-1) the backlight's curve, ISCC's bits 0-6 the sinks on and
    // ISCFR their curve. Bits beside them move nothing.
    void curveMarksFollowLevelLawAndSinks_data()
    {
        QTest::addColumn<int>("cfgr");
        QTest::addColumn<int>("iscc");
        QTest::addColumn<int>("iscfr");
        QTest::addColumn<int>("backlightCode"); // -1: no mark
        QTest::addColumn<int>("backlightLaw");
        QTest::addColumn<QList<int>>("sinkCodes");
        // BLMX1..3 hold 100, 60, 30; ISC1..6 11..16; SCD7 17.
        QTest::newRow("BLV 0, linear, no sink") << 0x00 << 0x00 << 0 << 100 << 0 << QList<int>{};
        // 0x0A is 01010 in binary: bits 4-3 are 01, which picks BLMX2 with its 60, and bits 2-1
        // are 01, law 1. 0x41 has bits 0 and 6 set, which are the sinks with codes 11 and 17.
        QTest::newRow("BLV 1, square, sinks 1 and 7") << 0x0A << 0x41 << 1 << 60 << 1 << QList<int>{11, 17};
        // 0x51 has bits 4-3 at 10, which picks BLMX3, and bits 2-1 at 00. Its bits 6 and 0 are the
        // ones that must change nothing. 0x22 has bits 1 and 5 set, so sinks 2 and 6 are on.
        QTest::newRow("BLV 2, FOVR and SEL_AB set") << 0x51 << 0x22 << 0 << 30 << 0 << QList<int>{12, 16};
        QTest::newRow("BLV 3: backlight off") << 0x1A << 0x3F << 1 << -1 << 1 << QList<int>{11, 12, 13, 14, 15, 16};
        QTest::newRow("CMP2_SEL beside BLV 0") << 0x20 << 0x80 << 0 << 100 << 0 << QList<int>{};
    }

    void curveMarksFollowLevelLawAndSinks()
    {
        QFETCH(int, cfgr);
        QFETCH(int, iscc);
        QFETCH(int, iscfr);
        QFETCH(int, backlightCode);
        QFETCH(int, backlightLaw);
        QFETCH(QList<int>, sinkCodes);
        RegisterClass& regs = *m_rig->window->Registers;
        // These values go into the register mirror only; the test then calls refreshCurves()
        // itself. The old values are saved in the same loop and put back before anything is
        // compared.
        const std::pair<Value, int> values[] = {
            {Value::BLMX1, 100}, {Value::BLMX2, 60}, {Value::BLMX3, 30}, {Value::ISC1, 11}, {Value::ISC2, 12},
            {Value::ISC3, 13},   {Value::ISC4, 14},  {Value::ISC5, 15},  {Value::ISC6, 16}, {Value::SCD7, 17},
            {Value::CFGR, cfgr}, {Value::ISCC, iscc}, {Value::ISCFR, iscfr}};
        std::vector<std::pair<Value, int>> saved;
        for (const auto& [reg, v] : values) {
            saved.emplace_back(reg, regs.value(reg));
            regs.storeRegisterValue(reg, v);
        }
        rec().refreshCurves();
        // The expected point for a code, taken straight from the law's table: x is the code, y the
        // current in milliamps.
        const auto point = [](int law, int code) { return QPointF(code, ledCurrentTableForLaw(law)[code] / 1000.0); };
        QList<QPointF> backlight;
        if (backlightCode >= 0)
            backlight << point(backlightLaw, backlightCode);
        QList<QPointF> sinks;
        for (int code : sinkCodes)
            sinks << point(iscfr, code);
        // The marks are copied before the mirror is restored, and compared only afterwards. A
        // failed QCOMPARE returns from the function at once, and would otherwise leave this row's
        // values in the mirror for the next row.
        const QList<QPointF> shownBacklight = rec().backlightMarks()->points();
        const QList<QPointF> shownSinks = rec().sinkMarks()->points();
        for (const auto& [reg, v] : saved)
            regs.storeRegisterValue(reg, v);
        rec().refreshCurves();
        QCOMPARE(shownBacklight, backlight);
        QCOMPARE(shownSinks, sinks);
    }

    // Under a file size limit (with SIGXFSZ ignored, as the program's entry
    // point does) the recording ends by itself at the limit, with its last
    // whole line, says why, and the sidecar counts what the file holds. The
    // limit holds for the whole test process only while the recording runs.
    // The end is said as an error whatever the file is called: a name that
    // begins with "ended" once passed for a recording that ended as asked.
    void fileSizeLimitEndsTheRecordingWithTheFileWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("relative");
        QTest::newRow("full path") << "limited.csv" << false;
        QTest::newRow("relative name beginning with ended") << "ended.csv" << true;
    }

    void fileSizeLimitEndsTheRecordingWithTheFileWhole()
    {
        QFETCH(QString, name);
        QFETCH(bool, relative);
        rec().Trigger_Input->clear();
        rec().Interval_Box->setValue(20);
        const QString path = m_dir.filePath(name);
        const QString here = QDir::currentPath();
        // The current directory is changed just for the call that opens the file. The result is
        // kept and checked after the directory is back, so a failure cannot leave the process in
        // the wrong place. The checks further down use the full path in both rows.
        if (relative)
            QVERIFY(QDir::setCurrent(m_dir.path()));
        QSignalSpy logs(&rec(), &RecorderWindow::updateLogs);
        const bool recording = rec().recordTo(relative ? name : path);
        QDir::setCurrent(here);
        QVERIFY(recording);
        struct rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with "File too large", which is the error the recorder has to report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // The limit is counted from what the file already holds, so 500 more bytes can be written:
        // room for several samples, but soon used up at 20 ms each. Only the soft limit is
        // lowered, which is why it can be raised again afterwards.
        const int limit = static_cast<int>(QFileInfo(path).size()) + 500;
        small.rlim_cur = static_cast<rlim_t>(limit);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is stored and not checked here, because a failed check would return with the
        // limit and the signal handler still changed for the rest of the process.
        const bool ended = QTest::qWaitFor([this] { return !rec().recording(); }, 30000);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        rec().stopSampling();
        QVERIFY(ended);

        QStringList texts;
        for (const auto& l : logs)
            texts << l.at(1).toString();
        QVERIFY2(texts.join('\n').contains("no room left (File too large)"), qPrintable(texts.join('\n')));
        const QString endLine = "Recording " + (relative ? name : path) + ": no room left";
        // Each log entry holds its level first and its text second. The entry is searched for by
        // the name exactly as it was given to recordTo(), so the second row looks for "Recording
        // ended.csv: no room left".
        const auto end = std::find_if(logs.begin(), logs.end(),
                                      [&endLine](const QList<QVariant>& l) { return l.at(1).toString().startsWith(endLine); });
        QVERIFY2(end != logs.end(), qPrintable(texts.join('\n')));
        QCOMPARE(end->at(0).value<LogLevel>(), LogLevel::Error);
        QVERIFY(QFileInfo(path).size() <= limit);
        const QStringList lines = fileLines(path);
        QVERIFY(!lines.contains("<no newline at the end>"));
        QVERIFY2(lines.size() > 5, qPrintable(lines.join('\n')));
        // A row cut short would have fewer commas than the header, so equal counts show that no
        // sample was written in part.
        const int columns = lines[0].count(',');
        for (const QString& l : lines.mid(1))
            QCOMPARE(l.count(','), columns);
        QCOMPARE(jsonFile(path + ".json").value("samples").toInt(), lines.size() - 1);
    }

    void hangUpEndsTheRecordingWithTheFileWhole()
    {
        rec().Trigger_Input->clear();
        const QString path = m_dir.filePath("lost.csv");
        QSignalSpy logs(&rec(), &RecorderWindow::updateLogs);
        QVERIFY(rec().recordTo(path));
        // The header and at least three samples are in the file before the board goes.
        QTRY_VERIFY_WITH_TIMEOUT(fileLines(path).size() >= 4, 20000);
        // Has to exist before the hang-up: the window reports the lost connection in a modal box,
        // which would otherwise stay open with nobody to answer it. The texts it collects are
        // compared below.
        BoxAnswerer answerer(QMessageBox::Ok);
        m_rig->sim.hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(!rec().recording(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.texts, QStringList{"Connection interrupted."}, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!rec().sampling(), 20000);
        QStringList texts;
        for (const auto& l : logs)
            texts << l.at(1).toString();
        QVERIFY2(texts.join('\n').contains("the file is whole"), qPrintable(texts.join('\n')));
        const QStringList lines = fileLines(path);
        QVERIFY(!lines.contains("<no newline at the end>"));
        const int columns = lines[0].count(',');
        for (const QString& l : lines.mid(1))
            QCOMPARE(l.count(','), columns);
    }

    // Two flags that rise together are two edges in two lanes, each lane
    // named on the axis; the wider values share one scale beneath them.
    void eachOneBitSignalHasALaneOfItsOwn()
    {
        // No sampling may be running, since the rows appended below are the only ones the chart
        // should hold.
        rec().stopSampling();
        rec().Milliamps_Box->setChecked(false);
        rec().Span_Box->setCurrentIndex(3); // all
        const QStringList names{"MDCR2.SHORT", "BLMX1", "MDCR2.OVP", "CCFG.L3_OUT", "CFGR.BLV"};
        rec().prepareView(signalsNamed(names));
        // Twenty samples, 0.1 s apart. Both flags are 0 up to 0.9 s and 1 from 1.0 s on, BLMX1
        // climbs from 40 to 59, L3_OUT alternates and BLV cycles through 0 to 3. The values in a
        // row follow the order of names.
        for (int i = 0; i < 20; ++i) {
            const int flag = i >= 10 ? 1 : 0; // SHORT and OVP rise together
            rec().sampleStore().append(i * 0.1, {flag, 40 + i, flag, i % 2, i % 4});
        }
        rec().refreshChart();

        const RecorderChart& chart = rec().chart();
        const RecorderChart::Layout& layout = chart.layout();
        using Kind = RecorderChart::Band::Kind;
        // Lanes from the top in the signals' order, named on the lane axis.
        QStringList topDown = chart.laneAxis()->categoriesLabels();
        // The axis gives its labels from the bottom up, so they are reversed to compare them with
        // the signals' order.
        std::reverse(topDown.begin(), topDown.end());
        QCOMPARE(topDown, (QStringList{"MDCR2.SHORT", "MDCR2.OVP", "CCFG.L3_OUT", "value"}));
        // bandOf is indexed by the signal's position in names. BLMX1 and CFGR.BLV are wider than
        // one bit and must share one band.
        const int blmx1 = layout.bandOf[1], blv = layout.bandOf[4];
        QCOMPARE(blmx1, blv);
        QCOMPARE(layout.bands[static_cast<std::size_t>(blmx1)].kind, Kind::Values);
        for (int lane : {0, 2, 3}) {
            const auto& band = layout.bands[static_cast<std::size_t>(layout.bandOf[static_cast<std::size_t>(lane)])];
            QCOMPARE(band.kind, Kind::Lane);
            QCOMPARE(band.label, names[lane]);
            // Every point of the trace inside its own lane.
            for (const QPointF& p : rec().chartSeries()[lane]->points())
                QVERIFY2(p.y() > band.bottom && p.y() < band.top, qPrintable(QString::number(p.y())));
        }
        // After the rise the two flags are apart.
        const auto highAfterRise = [&](int signal) {
            // Ends up as the height of the trace's last point. The bound of 1.05 s lies between
            // the samples at 1.0 and 1.1 s, so the edge itself is left out; -1 remains if no point
            // is later.
            double y = -1;
            for (const QPointF& p : rec().chartSeries()[signal]->points())
                if (p.x() > 1.05)
                    y = p.y();
            return y;
        };
        QCOMPARE(highAfterRise(0), *chart.rowOf(0, 1));
        QCOMPARE(highAfterRise(2), *chart.rowOf(2, 1));
        // Both flags are 1 at the same moment, so a distance of at least one row shows that
        // neither trace covers the other.
        QVERIFY(std::abs(highAfterRise(0) - highAfterRise(2)) >= 1.0);
        // The shared scale shows both values: BLMX1 up to 59, BLV from 0.
        const auto range = chart.bandRange(blmx1);
        QVERIFY(range);
        QVERIFY(range->first <= 0 && range->second >= 59);
        QVERIFY(chart.valueAxis()->isVisible());
        QVERIFY(chart.valueAxis()->categoriesLabels().contains("0"));
        // Drawn at the scale's rows, below every lane.
        for (const QPointF& p : rec().chartSeries()[1]->points())
            QVERIFY(p.y() < layout.bands[static_cast<std::size_t>(layout.bandOf[3])].bottom);
    }

    void currentsInMilliamps_data()
    {
        // In the rows for currents the two laws always differ, so a chart that took the law from
        // the wrong register would use the wrong table and fail. BLMX1 follows CFGR, while ISC1
        // and SCD7 follow ISCFR.
        QTest::addColumn<QString>("signal");
        QTest::addColumn<int>("cfgrLaw");  // CFGR's Law field (bits 2-1)
        QTest::addColumn<int>("iscfrLaw"); // ISCFR's low bits
        QTest::addColumn<int>("tableLaw"); // the law whose table applies; -1: not a current
        QTest::newRow("BLMX1, linear backlight law") << "BLMX1" << 0 << 1 << 0;
        QTest::newRow("BLMX1, square backlight law") << "BLMX1" << 1 << 0 << 1;
        QTest::newRow("ISC1 by the sink law") << "ISC1" << 0 << 1 << 1;
        QTest::newRow("ISC7.SCD7 by the sink law") << "ISC7.SCD7" << 1 << 0 << 0;
        QTest::newRow("CFGR.BLV is no current") << "CFGR.BLV" << 1 << 1 << -1;
    }

    void currentsInMilliamps()
    {
        QFETCH(QString, signal);
        QFETCH(int, cfgrLaw);
        QFETCH(int, iscfrLaw);
        QFETCH(int, tableLaw);
        RegisterClass& regs = *m_rig->window->Registers;
        const int cfgr = regs.CFGR(), iscfr = regs.ISCFR();
        // The law is shifted into bits 2-1, so law 1 sets 0x02. ISCFR holds its law in the two
        // lowest bits and needs no shift. The other bits of both registers are kept.
        regs.storeRegisterValue(Value::CFGR, (cfgr & ~0x06) | (cfgrLaw << 1));
        regs.storeRegisterValue(Value::ISCFR, (iscfr & ~0x03) | iscfrLaw);
        rec().stopSampling();
        rec().Span_Box->setCurrentIndex(3);
        rec().prepareView(signalsNamed({"MDCR2.SHORT", signal}));
        // The last code is neither the lowest nor the highest. The last point therefore tests the
        // conversion of 60, while 3 and 100 set the range the scale must cover. The fifth sample
        // lies at 0.4 s, the time used for the read-out below.
        const QList<int> codes{3, 3, 100, 100, 60};
        for (int i = 0; i < codes.size(); ++i)
            rec().sampleStore().append(i * 0.1, {0, codes[i]});
        rec().Milliamps_Box->setChecked(true); // draws again
        const RecorderChart& chart = rec().chart();
        // A copy, so it still describes the chart with the box ticked after the layout changes.
        const auto band = chart.layout().bands[static_cast<std::size_t>(chart.layout().bandOf[1])];
        const QList<QPointF> points = rec().chartSeries()[1]->points();
        QVERIFY(!points.isEmpty());
        if (tableLaw < 0) {
            QCOMPARE(band.kind, RecorderChart::Band::Kind::Values);
            // A signal that is no current stays on the shared scale at its plain code, even with
            // the box ticked.
            QCOMPARE(points.last().y(), *chart.rowOf(1, codes.last()));
        } else {
            QCOMPARE(band.kind, RecorderChart::Band::Kind::Milliamps);
            QCOMPARE(band.label, QStringLiteral("mA"));
            QVERIFY(rec().chartSeries()[1]->name().endsWith("(mA)"));
            const LedCurrentTable& table = ledCurrentTableForLaw(tableLaw);
            QCOMPARE(points.last().y(), *chart.rowOf(1, table[60] / 1000.0));
            const auto range = chart.bandRange(chart.layout().bandOf[1]);
            QVERIFY(range->first <= table[3] / 1000.0 && range->second >= table[100] / 1000.0);
            QVERIFY2(rec().cursorText(0.4).contains(QStringLiteral("= 60 (%1 mA)").arg(table[60] / 1000.0)),
                     qPrintable(rec().cursorText(0.4)));
        }
        // Off again: codes on the shared scale.
        rec().Milliamps_Box->setChecked(false);
        QCOMPARE(chart.layout().bands[static_cast<std::size_t>(chart.layout().bandOf[1])].kind,
                 RecorderChart::Band::Kind::Values);
        QCOMPARE(rec().chartSeries()[1]->points().last().y(), *chart.rowOf(1, 60));
        regs.storeRegisterValue(Value::CFGR, cfgr);
        regs.storeRegisterValue(Value::ISCFR, iscfr);
    }

    // The read-out of many signals wraps instead of widening the window.
    void manySignalsStillFitTheLaptop()
    {
        rec().stopSampling();
        rec().Tabs->setCurrentIndex(0);
        const QStringList names = RecorderWindow::defaultSignals() << "BLMX1" << "BLMX2" << "CFGR.BLV" << "ISC1";
        rec().prepareView(signalsNamed(names));
        // One sample in which every signal is 1; the row needs one value for each name.
        rec().sampleStore().append(0.0, std::vector<int>(static_cast<std::size_t>(names.size()), 1));
        rec().refreshChart();
        rec().Cursor_Label->setText(rec().cursorText(0));
        QVERIFY(rec().Cursor_Label->text().contains("ISC1 = 1"));
        // Shown, so the layouts take the new text.
        rec().show();
        QVERIFY(QTest::qWaitForWindowExposed(&rec()));
        QTest::qWait(50);
        // The window can be made no smaller than the larger of its layout's minimum and its own
        // set minimum, so both are combined before the size is checked.
        const QSize least = rec().minimumSizeHint().expandedTo(rec().minimumSize());
        QVERIFY2(least.width() <= 1366 && least.height() <= 690,
                 qPrintable(QStringLiteral("%1 x %2").arg(least.width()).arg(least.height())));
    }
};

// The .moc file included below carries the meta-object code of the class. It is needed here
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(tst_RecorderWindow)
#include "tst_recorder_window.moc"
