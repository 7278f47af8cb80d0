// The recorder window against the simulated board: opened beside the map,
// the default signals, names refused, a recording that waits for the
// short-circuit flag and keeps the samples before it (in the file and on
// the chart), the chart's read-out and pictures, the current laws following
// the chip, and a hang-up that ends a recording with the file whole.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QSpinBox>
#include <QLineEdit>
#include <QTemporaryDir>

#include "app/shell/recorder_window.h"
#include "model/led_current_tables.h"
#include "connection_rig.h"
#include "gui_test_support.h"

using namespace rig;
using Value = RegisterClass::Value;

namespace {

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

QJsonObject jsonFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

} // namespace

class tst_RecorderWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<Rig> m_rig;
    QTemporaryDir m_dir;

    RecorderWindow& rec() { return *m_rig->window->Recorder; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_rig = std::make_unique<Rig>(SimChip::BKL520, Waits::Short);
        QVERIFY(m_rig->sim.start());
    }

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
        QVERIFY(!rec().addSignal("MDCR2.SHORT_INT")); // MDCR2.SHORT is chosen already
        QVERIFY(logs.last().at(1).toString().contains("already chosen"));
        QCOMPARE(rec().Signal_List->count(), count);
        QVERIFY(rec().addSignal("BLMX1"));
        QCOMPARE(rec().Signal_List->count(), count + 1);
    }

    void badTriggerIsRefusedBeforeAnythingIsSent()
    {
        connectToBoard(*m_rig);
        QVERIFY(linkSettled(*m_rig));
        QVERIFY(rec().Start_Button->isEnabled());
        const auto before = m_rig->sim.received().size();
        QSignalSpy logs(&rec(), &RecorderWindow::updateLogs);
        rec().Trigger_Input->setText("MDCR2.SHORT=1");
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
        QTRY_VERIFY_WITH_TIMEOUT(rec().store().size() >= 6, 20000);
        m_rig->sim.raiseFault(SimFault::Short);
        // The flag's rise and three samples after it.
        QTRY_VERIFY_WITH_TIMEOUT(fileLines(path).size() >= 1 + 3 + 4, 20000);
        rec().stopSampling();
        QVERIFY(!rec().recording());

        const QStringList lines = fileLines(path);
        QCOMPARE(lines[0], "time_s," + (RecorderWindow::defaultSignals() << "BLMX1").join(','));
        const int shortColumn = RecorderWindow::defaultSignals().indexOf("MDCR2.SHORT") + 1;
        QStringList flags;
        for (const QString& l : lines.mid(1))
            flags << l.section(',', shortColumn, shortColumn);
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
        QCOMPARE(side.value("samples").toInt(), lines.size() - 1);

        // The chart holds the same samples: the flag's trace rises once,
        // after samples at 0, and the trigger is marked where it rose.
        rec().refreshChart();
        const int series = shortColumn - 1;
        const double rise = lines[4].section(',', 0, 0).toDouble();
        const auto* chart = rec().Chart_View->chart();
        const auto* trace = static_cast<QLineSeries*>(chart->series().at(series));
        QCOMPARE(trace->name(), QStringLiteral("MDCR2.SHORT"));
        bool sawLowBefore = false, sawHighAfter = false;
        for (const QPointF& p : trace->points()) {
            sawLowBefore = sawLowBefore || (p.x() < rise - 0.001 && p.y() == 0);
            sawHighAfter = sawHighAfter || (p.x() >= rise - 0.001 && p.y() == 1);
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
        m_rig->sim.setRegisterValue("MDCR2", 0);
    }

    void curvesFollowTheChip()
    {
        QCOMPARE(rec().lawSeries().size(), 2);
        for (int law : {0, 1}) {
            const auto points = rec().lawSeries()[law]->points();
            QCOMPARE(points.size(), 128);
            QCOMPARE(points[100].y(), ledCurrentTableForLaw(law)[100] / 1000.0);
        }
        RegisterClass& regs = *m_rig->window->Registers;
        // Daylight level (BLV 0) under the linear law: the mark sits on BLMX1's code.
        regs.storeRegisterValue(Value::CFGR, regs.CFGR() & ~0x1E);
        regs.loadValue(Value::CFGR);
        regs.storeRegisterValue(Value::BLMX1, 100);
        regs.loadValue(Value::BLMX1);
        QTRY_COMPARE(rec().backlightMarks()->count(), 1);
        QTRY_COMPARE(rec().backlightMarks()->at(0), QPointF(100, Law_Linear_list()[100] / 1000.0));
        QVERIFY(linkSettled(*m_rig));
    }

    void hangUpEndsTheRecordingWithTheFileWhole()
    {
        rec().Trigger_Input->clear();
        const QString path = m_dir.filePath("lost.csv");
        QSignalSpy logs(&rec(), &RecorderWindow::updateLogs);
        QVERIFY(rec().recordTo(path));
        QTRY_VERIFY_WITH_TIMEOUT(fileLines(path).size() >= 4, 20000);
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
};

QTEST_MAIN(tst_RecorderWindow)
#include "tst_recorder_window.moc"
