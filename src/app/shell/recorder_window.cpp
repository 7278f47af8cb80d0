/*
 * Samples chosen register signals of the chip at a set interval, draws them on a scrolling chart,
 * records them to CSV, and marks the present LED current codes on the curves of the two current
 * laws. Names and conditions typed in the window are resolved when sampling or recording starts;
 * from then on m_signals, in its fixed order, ties the series, the stored samples and the
 * recording together. Sampling and the open file are separate states: recording starts sampling
 * when it is not running, while sampling may run without a file. updateControls() sets the buttons
 * from these two states and from m_whyNot.
 */
#include "app/shell/recorder_window.h"

#include "app/shell/recorder_chart.h"
#include "app/style/widget_configs.h"
#include "model/chip_ids.h"
#include "model/led_current_tables.h"
#include "model/register_fields.h"
#include "model/register_meanings.h"
#include "recorder/model_register_reader.h"
#include "session/connection_session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QSvgGenerator>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using V = RegisterClass::Value;

namespace {

// Ten redraws a second, whatever the sampling interval. The timer is started by startSampling()
// and stopped where sampling ends, so an idle window does not redraw by itself.
constexpr int kRefreshMs = 100;
constexpr int kPointsPerSeries = 2000; // what a chart a screen wide can show
// Seconds of the view; 0 shows every kept sample.
const std::pair<const char*, double> kSpans[] = {{"10 s", 10}, {"1 min", 60}, {"10 min", 600}, {"all", 0}};

// The object name lets findChild() and style sheets reach the button; by the convention of this
// window it repeats the member's name.
QPushButton* button(const QString& text, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

} // namespace

// The signals a new window starts with. They take the same road as typed names, through
// addSignal(), so each must be a name resolveSignal() knows; one it refuses is reported and left
// out of the list.
QStringList RecorderWindow::defaultSignals()
{
    return {QStringLiteral("CCFG.L2_OUT"), QStringLiteral("CCFG.L3_OUT"), QStringLiteral("CCFG2.L2_OUT2"),
            QStringLiteral("CCFG2.L3_OUT2"), QStringLiteral("MDCR2.SHORT"), QStringLiteral("MDCR2.TSD"),
            QStringLiteral("MDCR2.OVP")};
}

// The order matters: the reader is set before anything can start, build() makes the widgets that
// addSignal(), refreshCurves() and updateControls() touch, and the register signals are connected
// once the curves exist. The model reader is the default until setReader() brings another.
RecorderWindow::RecorderWindow(RegisterClass& registers, ConnectionSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window), m_registers(registers), m_session(session),
      m_modelReader(std::make_unique<ModelRegisterReader>(registers, session))
{
    setWindowTitle(QStringLiteral("Recorder"));
    m_reader = m_modelReader.get();
    m_recording.setReader(*m_reader, &m_registers);
    // Queued, so that samplingEnded() runs from this window's event loop and may touch widgets,
    // even when the signal is emitted on the sampling thread.
    connect(&m_recording, &Recording::ended, this, &RecorderWindow::samplingEnded, Qt::QueuedConnection);
    // The file ends on the sampling thread; it is closed and said here.
    connect(&m_recording, &Recording::fileEnded, this, [this] {
        if (const auto end = m_recording.fileEnd())
            endRecording(end->why, end->failed ? LogLevel::Error : LogLevel::Info);
    }, Qt::QueuedConnection);
    build();
    for (const QString& name : defaultSignals())
        addSignal(name);
    // Created here but not started; startSampling() does that. refreshChart() compares sender()
    // with this timer to tell a periodic redraw from one the user asked for.
    m_refresh = new QTimer(this);
    m_refresh->setInterval(kRefreshMs);
    connect(m_refresh, &QTimer::timeout, this, [this] {
        refreshChart();
        Rate_Label->setText(QStringLiteral("requested %1 /s, achieved %2 /s")
                                .arg(requestedRate(), 0, 'f', 1)
                                .arg(achievedRate(), 0, 'f', 1));
    });
    // The curves follow the chip: what the pages write and the replies bring.
    connect(&m_registers, &RegisterClass::registerWritten, this, [this](int, int) { refreshCurves(); });
    connect(&m_registers, &RegisterClass::registerDecoded, this, [this](int, int) { refreshCurves(); });
    connect(&m_registers, &RegisterClass::mirrorReset, this, &RecorderWindow::refreshCurves);
    refreshCurves();
    updateControls();
    resize(1000, 640);
}

// The sampling thread uses the reader and the recording, both members of this window, so it is
// stopped here, before any member is destroyed.
RecorderWindow::~RecorderWindow()
{
    m_recording.stop();
}

void RecorderWindow::build()
{
    Tabs = new QTabWidget(this);
    Tabs->addTab(buildChartTab(), QStringLiteral("Chart"));
    Tabs->addTab(buildCurvesTab(), QStringLiteral("Curves"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Tabs);
}

// Builds the widgets first, then the layouts, then the connections, so that no handler can run on
// a widget that is not there yet. The tab has no parent here; the QTabWidget takes it over in
// build().
QWidget* RecorderWindow::buildChartTab()
{
    auto* tab = new QWidget;

    Signal_Input = new QLineEdit(tab);
    Signal_Input->setObjectName(QStringLiteral("Signal_Input"));
    Signal_Input->setPlaceholderText(QStringLiteral("BLMX1, CFGR.BLV, MDCR2.SHORT ..."));
    auto* completer = new QCompleter(signalNames(), Signal_Input);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    // Matches anywhere in the name, so typing "short" offers MDCR2.SHORT without its register
    // being known.
    completer->setFilterMode(Qt::MatchContains);
    Signal_Input->setCompleter(completer);
    Add_Button = button(QStringLiteral("Add"), "Add_Button", tab);
    Remove_Button = button(QStringLiteral("Remove"), "Remove_Button", tab);
    Signal_List = new QListWidget(tab);
    Signal_List->setObjectName(QStringLiteral("Signal_List"));
    Signal_List->setMaximumWidth(220);

    Interval_Box = new QSpinBox(tab);
    Interval_Box->setObjectName(QStringLiteral("Interval_Box"));
    // The box keeps to the sampler's own limits; startSampling() still asks
    // Sampler::intervalError() before it uses the value.
    Interval_Box->setRange(Sampler::kMinIntervalMs, Sampler::kMaxIntervalMs);
    Interval_Box->setValue(Sampler::kDefaultIntervalMs);
    Interval_Box->setSuffix(QStringLiteral(" ms"));
    Rate_Label = new QLabel(tab);
    Rate_Label->setObjectName(QStringLiteral("Rate_Label"));

    Trigger_Input = new QLineEdit(tab);
    Trigger_Input->setObjectName(QStringLiteral("Trigger_Input"));
    Trigger_Input->setPlaceholderText(QStringLiteral("none (e.g. MDCR2.SHORT==1)"));
    // How many samples from before the trigger go into the file. triggerSettings() reads it only
    // when a trigger condition is given.
    Pre_Box = new QSpinBox(tab);
    Pre_Box->setObjectName(QStringLiteral("Pre_Box"));
    Pre_Box->setRange(0, 100000);
    Pre_Box->setSuffix(QStringLiteral(" samples"));
    Stop_Input = new QLineEdit(tab);
    Stop_Input->setObjectName(QStringLiteral("Stop_Input"));
    Stop_Input->setPlaceholderText(QStringLiteral("none (e.g. BLMX1<10)"));
    Duration_Box = new QDoubleSpinBox(tab);
    Duration_Box->setObjectName(QStringLiteral("Duration_Box"));
    Duration_Box->setRange(0, 1e6);
    Duration_Box->setDecimals(1);
    Duration_Box->setSuffix(QStringLiteral(" s"));
    // Shown in place of the minimum, 0, which triggerSettings() takes as no time limit.
    Duration_Box->setSpecialValueText(QStringLiteral("none"));

    Start_Button = button(QStringLiteral("Start"), "Start_Button", tab);
    Stop_Button = button(QStringLiteral("Stop"), "Stop_Button", tab);
    Record_Button = button(QStringLiteral("Record to CSV..."), "Record_Button", tab);
    Pause_Button = button(QStringLiteral("Pause"), "Pause_Button", tab);
    Pause_Button->setCheckable(true);
    Span_Box = new QComboBox(tab);
    Span_Box->setObjectName(QStringLiteral("Span_Box"));
    // The seconds travel as the item's data, so visibleSpan() and refreshChart() read the number
    // and never parse the text.
    for (const auto& [text, seconds] : kSpans)
        Span_Box->addItem(QLatin1String(text), seconds);
    // Starts at "1 min", the second entry of kSpans. This is set before the box's signal is
    // connected, so it draws nothing.
    Span_Box->setCurrentIndex(1);
    Png_Button = button(QStringLiteral("Export PNG..."), "Png_Button", tab);
    Svg_Button = button(QStringLiteral("Export SVG..."), "Svg_Button", tab);
    Recording_Label = new QLabel(tab);
    Recording_Label->setObjectName(QStringLiteral("Recording_Label"));
    Recording_Label->setWordWrap(true);
    Cursor_Label = new QLabel(tab);
    Cursor_Label->setObjectName(QStringLiteral("Cursor_Label"));
    Cursor_Label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Cursor_Label->setWordWrap(true);

    m_chart = new QChart;
    m_chart->legend()->setVisible(true);
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_timeAxis = new QValueAxis(m_chart);
    m_timeAxis->setTitleText(QStringLiteral("time (s)"));
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    // Needs the chart and the time axis to exist already, and the axis to be in the chart. As a
    // member, m_view is destroyed before the child widgets, so its series and axes go while the
    // chart, owned by Chart_View, still lives.
    m_view = std::make_unique<RecorderChart>(m_chart, m_timeAxis);
    Milliamps_Box = new QCheckBox(QStringLiteral("Currents in mA"), tab);
    Milliamps_Box->setObjectName(QStringLiteral("Milliamps_Box"));
    Milliamps_Box->setToolTip(QStringLiteral("Draw the LED current registers and fields in mA, by the current table "
                                             "of the law the chip holds now"));
    Chart_View = new QChartView(m_chart, tab);
    Chart_View->setObjectName(QStringLiteral("Chart_View"));
    Chart_View->setRenderHint(QPainter::Antialiasing, false);
    Chart_View->setMouseTracking(true);
    // A graphics view gets its mouse events through its viewport, so the filter is put there, and
    // eventFilter() compares against the viewport, not against Chart_View.
    Chart_View->viewport()->installEventFilter(this);
    Scroll_Bar = new QScrollBar(Qt::Horizontal, tab);
    Scroll_Bar->setObjectName(QStringLiteral("Scroll_Bar"));

    auto* signalBox = new QVBoxLayout;
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(Signal_Input);
    addRow->addWidget(Add_Button);
    signalBox->addLayout(addRow);
    signalBox->addWidget(Signal_List, 1);
    signalBox->addWidget(Remove_Button);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Interval"), Interval_Box);
    form->addRow(QStringLiteral("Rate"), Rate_Label);
    form->addRow(QStringLiteral("Trigger"), Trigger_Input);
    form->addRow(QStringLiteral("Before trigger"), Pre_Box);
    form->addRow(QStringLiteral("Stop when"), Stop_Input);
    form->addRow(QStringLiteral("Stop after"), Duration_Box);
    signalBox->addLayout(form);
    auto* runRow = new QHBoxLayout;
    runRow->addWidget(Start_Button);
    runRow->addWidget(Stop_Button);
    signalBox->addLayout(runRow);
    signalBox->addWidget(Record_Button);
    signalBox->addWidget(Recording_Label);

    auto* viewRow = new QHBoxLayout;
    viewRow->addWidget(Pause_Button);
    viewRow->addWidget(new QLabel(QStringLiteral("Span"), tab));
    viewRow->addWidget(Span_Box);
    viewRow->addWidget(Milliamps_Box);
    viewRow->addStretch(1);
    viewRow->addWidget(Png_Button);
    viewRow->addWidget(Svg_Button);
    auto* chartBox = new QVBoxLayout;
    chartBox->addWidget(Chart_View, 1);
    chartBox->addWidget(Scroll_Bar);
    // On a line of its own, wrapped: the values of many signals never
    // widen the window past a laptop's screen.
    chartBox->addWidget(Cursor_Label);
    chartBox->addLayout(viewRow);

    auto* layout = new QHBoxLayout(tab);
    layout->addLayout(signalBox);
    layout->addLayout(chartBox, 1);

    connect(Add_Button, &QPushButton::clicked, this, [this] {
        if (addSignal(Signal_Input->text()))
            Signal_Input->clear();
    });
    // Enter goes through the button rather than straight to addSignal(): click() does nothing on a
    // disabled button, so both ways obey updateControls().
    connect(Signal_Input, &QLineEdit::returnPressed, Add_Button, &QPushButton::click);
    connect(Remove_Button, &QPushButton::clicked, this, &RecorderWindow::removeSignal);
    connect(Start_Button, &QPushButton::clicked, this, &RecorderWindow::startSampling);
    connect(Stop_Button, &QPushButton::clicked, this, &RecorderWindow::stopSampling);
    connect(Record_Button, &QPushButton::clicked, this, &RecorderWindow::chooseRecordFile);
    connect(Png_Button, &QPushButton::clicked, this, [this] { chooseExport(false); });
    connect(Svg_Button, &QPushButton::clicked, this, [this] { chooseExport(true); });
    // Leaving pause moves the bar to its end, back to the newest samples. The redraw is asked for
    // explicitly because the bar's valueChanged handler draws only while paused. Entering pause
    // redraws once at the bar's present place.
    connect(Pause_Button, &QPushButton::toggled, this, [this](bool paused) {
        if (!paused)
            Scroll_Bar->setValue(Scroll_Bar->maximum());
        refreshChart();
    });
    connect(Span_Box, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { refreshChart(); });
    // The switch changes the bands and the scales, not just the numbers, so the series are made
    // anew and then filled again from the kept samples. It works while sampling and after it.
    connect(Milliamps_Box, &QCheckBox::toggled, this, [this] {
        rebuildSeries();
        refreshChart();
    });
    // Moving the bar back from its end looks back: the live view pauses.
    connect(Scroll_Bar, &QScrollBar::sliderMoved, this, [this](int v) {
        if (v < Scroll_Bar->maximum())
            Pause_Button->setChecked(true);
        refreshChart();
    });
    // During a drag sliderMoved comes before the new value is set, so its handler has already
    // switched to pause, and the new position is drawn here. While the view is live a change of
    // value draws nothing, as the view then follows the newest sample.
    connect(Scroll_Bar, &QScrollBar::valueChanged, this, [this] {
        if (Pause_Button->isChecked())
            refreshChart();
    });
    return tab;
}

// Draws the two laws once from their tables, then adds two sets of marks that refreshCurves()
// moves. The view has no parent here; the tab widget takes it over in build().
QWidget* RecorderWindow::buildCurvesTab()
{
    m_curves = new QChart;
    m_curves->legend()->setAlignment(Qt::AlignBottom);
    auto* codeAxis = new QValueAxis(m_curves);
    codeAxis->setTitleText(QStringLiteral("current code"));
    codeAxis->setRange(0, 127);
    codeAxis->setLabelFormat(QStringLiteral("%d"));
    auto* currentAxis = new QValueAxis(m_curves);
    currentAxis->setTitleText(QStringLiteral("LED current (mA)"));
    m_curves->addAxis(codeAxis, Qt::AlignBottom);
    m_curves->addAxis(currentAxis, Qt::AlignLeft);
    double top = 0;
    for (int law : {0, 1}) {
        auto* s = new QLineSeries(m_curves);
        s->setName(law == 0 ? QStringLiteral("linear law") : QStringLiteral("square law"));
        const LedCurrentTable& table = ledCurrentTableForLaw(law);
        for (int code = 0; code < static_cast<int>(table.size()); ++code) {
            // The tables hold thousandths of a milliampere, so an entry of 12500 is drawn at 12.5
            // mA. The index in the table is the current code.
            s->append(code, table[static_cast<std::size_t>(code)] / 1000.0);
            top = std::max(top, table[static_cast<std::size_t>(code)] / 1000.0);
        }
        // A series must be in the chart before its axes are attached; Qt refuses to attach an axis
        // to a series outside the chart.
        m_curves->addSeries(s);
        s->attachAxis(codeAxis);
        s->attachAxis(currentAxis);
        m_lawSeries << s;
    }
    // Rounded up to a whole milliampere so that the highest point of either law stays inside: a
    // largest value of 24.3 gives an axis from 0 to 25.
    currentAxis->setRange(0, std::ceil(top));
    m_backlightMarks = new QScatterSeries(m_curves);
    m_backlightMarks->setMarkerSize(12);
    m_sinkMarks = new QScatterSeries(m_curves);
    m_sinkMarks->setMarkerSize(9);
    m_sinkMarks->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    // Added after the law curves, so the marks are drawn on top of them. The sinks' smaller
    // squares leave a backlight mark visible where both fall on the same point.
    for (QScatterSeries* s : {m_backlightMarks, m_sinkMarks}) {
        m_curves->addSeries(s);
        s->attachAxis(codeAxis);
        s->attachAxis(currentAxis);
    }
    Curves_View = new QChartView(m_curves);
    Curves_View->setObjectName(QStringLiteral("Curves_View"));
    Curves_View->setRenderHint(QPainter::Antialiasing);
    return Curves_View;
}

// Puts the marks where the mirror says the currents are now. It reads the mirror and not the chip,
// and it is cheap enough to run on each register written or decoded, since the curves themselves
// are not rebuilt.
void RecorderWindow::refreshCurves()
{
    const int mfdvid = m_registers.MFDVID();
    m_curves->setTitle(isKnownChip(mfdvid) ? QStringLiteral("LED current laws of the %1").arg(chipName(mfdvid))
                                           : QStringLiteral("LED current laws (no chip connected)"));
    // Each mark sits on the curve of the law its current runs under.
    const auto place = [](int law, int code) {
        const LedCurrentTable& t = ledCurrentTableForLaw(law);
        // A code beyond the table is drawn at its nearest end instead of being read outside the
        // array: with 128 entries, 130 becomes 127. The mark moves in both directions, so it still
        // lies on the curve.
        const int c = std::clamp(code, 0, static_cast<int>(t.size()) - 1);
        return QPointF(c, t[static_cast<std::size_t>(c)] / 1000.0);
    };
    const int backlightLaw = meanings::lawOf(regtable::Reading::BacklightCurrent, m_registers);
    const int level = fields::valueOf(V::BLV, m_registers); // 0..2 BLMX1..3, 3 off
    QList<QPointF> backlight;
    // BLV picks which of the three registers drives the backlight: 1 takes the code from BLMX2. At
    // 3 the list stays empty, and replace() below then removes the old mark.
    if (level <= 2) {
        const int code = level == 0 ? m_registers.BLMX1() : level == 1 ? m_registers.BLMX2() : m_registers.BLMX3();
        backlight << place(backlightLaw, code);
    }
    m_backlightMarks->replace(backlight);
    m_backlightMarks->setName(QStringLiteral("backlight (%1 law)").arg(backlightLaw == 0 ? "linear" : "square"));
    // The sinks have a law of their own, separate from the backlight's, so the two groups of marks
    // may sit on different curves.
    const int sinkLaw = meanings::lawOf(regtable::Reading::SinkCurrent, m_registers);
    // Each sink's enable in ISCC and the register of its current.
    const std::pair<V, V> sinkCurrents[] = {{V::SC1_EN, V::ISC1}, {V::SC2_EN, V::ISC2}, {V::SC3_EN, V::ISC3},
                                            {V::SC4_EN, V::ISC4}, {V::SC5_EN, V::ISC5}, {V::SC6_EN, V::ISC6},
                                            {V::SC7_EN, V::SCD7}};
    QList<QPointF> sinks;
    // A sink that is off gets no mark, even when its register holds a current. With SC1_EN and
    // SC3_EN set, two marks appear, from ISC1 and ISC3.
    for (const auto& [enable, current] : sinkCurrents)
        if (fields::valueOf(enable, m_registers))
            sinks << place(sinkLaw, m_registers.value(current));
    m_sinkMarks->replace(sinks);
    m_sinkMarks->setName(QStringLiteral("sinks on (%1 law)").arg(sinkLaw == 0 ? "linear" : "square"));
}

// Adds the signal under its resolved name, not as typed, because startSampling() resolves the
// list's texts again. Returns false, after reporting why, for an unknown name or a signal already
// listed. A running sampling is not changed; the list counts at the next start.
bool RecorderWindow::addSignal(const QString& name)
{
    const SignalLookup l = resolveSignal(name);
    if (!l.signal) {
        report(LogLevel::Error, QStringLiteral("Recorder: %1").arg(l.error));
        return false;
    }
    for (int i = 0; i < Signal_List->count(); ++i) {
        const auto other = resolveSignal(Signal_List->item(i)->text()).signal;
        // Compares the resolved signals, not their texts, so a second name for the same signal is
        // refused too, and the message tells under which name it is listed.
        if (other && other->sameAs(*l.signal)) {
            report(LogLevel::Error, QStringLiteral("Recorder: %1 is already chosen (as %2)").arg(l.signal->name, other->name));
            return false;
        }
    }
    Signal_List->addItem(l.signal->name);
    return true;
}

// Deleting a QListWidgetItem also takes it out of its list, and with no current item this deletes
// a null pointer, which does nothing. The chart keeps its series until the next start, as it draws
// from m_signals.
void RecorderWindow::removeSignal()
{
    delete Signal_List->currentItem();
}

// Turns the input fields into settings. An empty field means no condition, which is not an error;
// nullopt comes back only for a text that does not parse, with the reason in *error, so error must
// point to a string.
std::optional<TriggerGate::Settings> RecorderWindow::triggerSettings(QString* error) const
{
    TriggerGate::Settings s;
    if (!Trigger_Input->text().trimmed().isEmpty()) {
        const ConditionParse p = parseCondition(Trigger_Input->text());
        if (!p.condition) {
            *error = QStringLiteral("trigger: %1").arg(p.error);
            return std::nullopt;
        }
        s.start = p.condition;
        s.pre = Pre_Box->value();
    }
    if (!Stop_Input->text().trimmed().isEmpty()) {
        const ConditionParse p = parseCondition(Stop_Input->text());
        if (!p.condition) {
            *error = QStringLiteral("stop: %1").arg(p.error);
            return std::nullopt;
        }
        s.stop = p.condition;
    }
    if (Duration_Box->value() > 0)
        s.duration = Duration_Box->value();
    s.intervalMs = Interval_Box->value();
    return s;
}

// Checks everything before it changes the view, so a refused start leaves the old curves in place.
// Returns true when sampling already runs, without taking over changed fields. A trigger or stop
// text that does not parse also refuses the start, because the conditions help decide which
// registers are read.
bool RecorderWindow::startSampling()
{
    if (m_recording.running())
        return true;
    if (!m_whyNot.isEmpty()) {
        report(LogLevel::Error, QStringLiteral("Recorder: %1").arg(m_whyNot));
        return false;
    }
    if (const QString e = Sampler::intervalError(Interval_Box->value()); !e.isEmpty()) {
        report(LogLevel::Error, QStringLiteral("Recorder: %1").arg(e));
        return false;
    }
    std::vector<SignalRef> signalRefs;
    for (int i = 0; i < Signal_List->count(); ++i)
        if (const auto s = resolveSignal(Signal_List->item(i)->text()).signal)
            signalRefs.push_back(*s);
    if (signalRefs.empty()) {
        report(LogLevel::Error, QStringLiteral("Recorder: choose at least one signal"));
        return false;
    }
    QString error;
    const auto trigger = triggerSettings(&error);
    if (!trigger) {
        report(LogLevel::Error, QStringLiteral("Recorder: %1").arg(error));
        return false;
    }
    // The copy is fixed for the whole run: the position of a signal here is also its position in
    // the stored samples, which cursorText() relies on. It is set before rebuildSeries(), which
    // reads it.
    m_signals = signalRefs;
    rebuildSeries();
    Pause_Button->setChecked(false);
    // The settings are passed along so that registers used only by a condition are sampled too.
    // recordTo() later refuses a condition on a register outside this set.
    if (!m_recording.start(m_signals, Recording::registersFor(m_signals, *trigger), Interval_Box->value())) {
        report(LogLevel::Error, QStringLiteral("Recorder: the sampler did not start"));
        return false;
    }
    m_refresh->start();
    report(LogLevel::Info, QStringLiteral("Recorder: sampling %1 every %2 ms")
                               .arg(Signal_List->count())
                               .arg(Interval_Box->value()));
    updateControls();
    return true;
}

// Closes the file, if there is one, and says how it ended. Several paths lead here, such as the
// file's own end and the end of sampling; the first to arrive closes and reports, and a later one
// finds no file and returns quietly.
void RecorderWindow::endRecording(const QString& why, LogLevel level)
{
    const auto closed = m_recording.closeFile();
    if (!closed)
        return;
    report(level, QStringLiteral("Recording %1: %2 samples in %3").arg(why).arg(closed->samples).arg(closed->path));
    if (!closed->sidecarError.isEmpty())
        report(LogLevel::Error, QStringLiteral("Recorder: %1").arg(closed->sidecarError));
    updateControls();
}

// Starts a recording, and sampling with it when none runs. Whatever fails is reported here or in
// startSampling(), and the answer is then false. Samples reach the file by way of m_recording,
// according to the start, stop and duration settings.
bool RecorderWindow::recordTo(const QString& path)
{
    if (recording()) {
        report(LogLevel::Error, QStringLiteral("Recorder: a recording is being made; stop it first"));
        return false;
    }
    QString error;
    const auto trigger = triggerSettings(&error);
    if (!trigger) {
        report(LogLevel::Error, QStringLiteral("Recorder: %1").arg(error));
        return false;
    }
    // A condition on a register the running sampling does not read could never be decided.
    const std::vector<V>& sampled = m_recording.registers();
    // Needed only while sampling runs, as its set of registers is then already fixed. Otherwise
    // startSampling() below chooses the registers with these same conditions in view.
    if (m_recording.running())
        for (const auto& c : {trigger->start, trigger->stop})
            if (c && std::find(sampled.begin(), sampled.end(), c->signal.reg) == sampled.end()) {
                report(LogLevel::Error, QStringLiteral("Recorder: %1 is not sampled now; stop and start again to use it")
                                            .arg(c->signal.name));
                return false;
            }
    // Opened before sampling is started, so a path that cannot be written is reported without
    // setting the sampler going.
    auto csv = std::make_unique<CsvRecording>();
    if (!csv->open(path)) {
        report(LogLevel::Error, QStringLiteral("Recorder: %1").arg(csv->error()));
        return false;
    }
    // Reports its own failure, so nothing is added here. After it m_signals holds the signals now
    // sampled, which record() needs below.
    if (!m_recording.running() && !startSampling())
        return false;
    const int mfdvid = m_registers.MFDVID();
    Recording::Board board;
    board.chip = isKnownChip(mfdvid) ? chipName(mfdvid) : QStringLiteral("unknown chip");
    // The firmware as the connect sequence read it.
    board.firmware = Recording::firmwareText(m_registers._sw_maj_ver(), m_registers._sw_feat_ver(),
                                             m_registers._sw_min_ver());
    // The port's name comes from a callback that may be unset; the board is then described with an
    // empty port.
    board.port = m_portName ? m_portName() : QString();
    // Hands the file over to the recording, which from here on is reached through hasFile() and
    // closeFile(). m_signals is passed rather than the list on screen, because it is what the
    // running sampling delivers.
    if (!m_recording.record(std::move(csv), m_signals, board, *trigger, false, &error)) {
        report(LogLevel::Error, QStringLiteral("Recorder: %1").arg(error));
        return false;
    }
    report(LogLevel::Info, trigger->start ? QStringLiteral("Recording to %1 once %2 (with %3 samples before)")
                                                .arg(path, trigger->start->text)
                                                .arg(trigger->pre)
                                          : QStringLiteral("Recording to %1").arg(path));
    updateControls();
    return true;
}

// The sampler is stopped first, and then the chart is drawn once more, since the timer that would
// have shown the last samples is off. The file is closed after that; without one, endRecording()
// does nothing.
void RecorderWindow::stopSampling()
{
    m_recording.stop();
    m_refresh->stop();
    refreshChart();
    endRecording(QStringLiteral("stopped"), LogLevel::Info);
    updateControls();
}

// Handles an end that the sampler reports. A lost link and a failure are told to the user and
// close the file; for any other end only the chart and the controls are brought up to date, as the
// caller that stopped the sampling does the rest.
void RecorderWindow::samplingEnded(int end, const QString& error)
{
    m_refresh->stop();
    refreshChart();
    if (end == static_cast<int>(Sampler::End::LinkLost)) {
        report(LogLevel::Error, QStringLiteral("Recorder: sampling stopped, the connection was lost"));
        endRecording(QStringLiteral("stopped by the lost connection (the file is whole)"), LogLevel::Error);
    } else if (end == static_cast<int>(Sampler::End::Failed)) {
        report(LogLevel::Error, QStringLiteral("Recorder: sampling stopped: %1").arg(error));
        endRecording(QStringLiteral("stopped"), LogLevel::Error);
    }
    updateControls();
}

bool RecorderWindow::sampling() const
{
    return m_recording.running();
}

bool RecorderWindow::recording() const
{
    return m_recording.hasFile();
}

// From the interval in the box: 20 ms gives 50.0 per second. The box is disabled while sampling
// runs, so the number belongs to the present run.
double RecorderWindow::requestedRate() const
{
    return 1000.0 / Interval_Box->value();
}

double RecorderWindow::achievedRate() const
{
    // The sampler is asked only while sampling runs; otherwise the rate is 0 and sampler() is not
    // touched.
    return m_recording.running() ? m_recording.sampler()->achievedRate() : 0.0;
}

// Allows or forbids sampling from outside. A sampling that runs when it is forbidden is stopped at
// once and its file closed, with the reason given in both messages.
void RecorderWindow::setSamplingAllowed(bool allowed, const QString& whyNot)
{
    // An empty m_whyNot is what marks sampling as allowed, in startSampling() and updateControls()
    // alike. A refusal without a reason therefore gets a general text; left empty, it would read
    // as permission.
    m_whyNot = allowed ? QString() : (whyNot.isEmpty() ? QStringLiteral("sampling is not possible now") : whyNot);
    if (!allowed && m_recording.running()) {
        m_recording.stop();
        m_refresh->stop();
        report(LogLevel::Error, QStringLiteral("Recorder: sampling stopped: %1").arg(m_whyNot));
        endRecording(QStringLiteral("stopped (%1; the file is whole)").arg(m_whyNot), LogLevel::Error);
    }
    updateControls();
}

// Takes ownership of the reader; a null one brings back the model reader. A running sampling is
// stopped first and is not started again. The old reader is kept in a local until the function
// returns, by which time m_recording already points to the new one.
void RecorderWindow::setReader(std::unique_ptr<RegisterReader> reader)
{
    if (m_recording.running())
        stopSampling();
    // The sampler reading through the old reader goes before the reader does.
    std::unique_ptr<RegisterReader> old = std::move(m_ownReader);
    m_ownReader = std::move(reader);
    m_reader = m_ownReader ? m_ownReader.get() : m_modelReader.get();
    m_recording.setReader(*m_reader, &m_registers);
    updateControls();
}

// Sets the controls from the present state alone, so it can be called after any change and in any
// order. Callers run it after the state has changed, not before.
void RecorderWindow::updateControls()
{
    const bool running = m_recording.running();
    const bool rec = recording();
    Start_Button->setEnabled(!running && m_whyNot.isEmpty());
    Start_Button->setToolTip(m_whyNot);
    // Enabled also while nothing is sampled, since recordTo() starts the sampling itself.
    Record_Button->setEnabled(!rec && m_whyNot.isEmpty());
    Record_Button->setToolTip(m_whyNot);
    Stop_Button->setEnabled(running);
    // The signals and the interval are fixed while sampling runs, but the trigger and stop fields
    // further down only while a file is open, so a recording can be set up during a run. The casts
    // give the list the single type that range-for needs.
    for (QWidget* w : {static_cast<QWidget*>(Signal_Input), static_cast<QWidget*>(Add_Button),
                       static_cast<QWidget*>(Remove_Button), static_cast<QWidget*>(Interval_Box)})
        w->setEnabled(!running);
    for (QWidget* w : {static_cast<QWidget*>(Trigger_Input), static_cast<QWidget*>(Pre_Box),
                       static_cast<QWidget*>(Stop_Input), static_cast<QWidget*>(Duration_Box)})
        w->setEnabled(!rec);
    Recording_Label->setText(rec ? QStringLiteral("recording") : QString());
}

void RecorderWindow::rebuildSeries()
{
    m_view->setSignals(m_signals, Milliamps_Box->isChecked());
}

const QList<QLineSeries*>& RecorderWindow::chartSeries() const
{
    return m_view->series();
}

const RecorderChart& RecorderWindow::chart() const
{
    return *m_view;
}

// Shows signals without sampling them. The store is cleared for the new number of signals, so that
// old samples are not drawn under the wrong names.
void RecorderWindow::prepareView(const std::vector<SignalRef>& signalRefs)
{
    m_signals = signalRefs;
    m_recording.clearSamples(static_cast<int>(m_signals.size()));
    rebuildSeries();
}

// The stretch of time to draw, in seconds. Live, it ends at the last sample; paused, the scroll
// bar sets it. With samples from 0 to 100 s and a span of 60 s, the live view is 40 to 100, and a
// bar at 150 gives 15 to 75.
std::pair<double, double> RecorderWindow::visibleSpan() const
{
    const SampleStore& kept = m_recording.store();
    const double first = kept.firstTime().value_or(0);
    const double last = kept.lastTime().value_or(0);
    const double span = Span_Box->currentData().toDouble();
    // All samples, or fewer than fill the span. The range never shrinks to nothing: "all" covers
    // at least one second, and 20 s of samples in a 60 s span are drawn from 0 to 60, so the curve
    // grows to the right on a steady axis.
    if (span <= 0 || last - first <= span)
        return {span <= 0 ? first : std::max(first, last - span), span <= 0 ? std::max(last, first + 1) : std::max(last, first + span)};
    // The bar counts tenths of a second of the kept samples.
    const double end = Pause_Button->isChecked() ? first + span + Scroll_Bar->value() / 10.0 : last;
    return {end - span, end};
}

// Fits the scroll bar to the kept samples, then draws the visible part. The bar comes first
// because visibleSpan() reads its value when paused. It also returns when the number of series
// differs from m_signals, as draw() would then work on curves that do not match the samples.
void RecorderWindow::refreshChart()
{
    // Nothing to draw before the first start (the span may change before it).
    if (!m_view->triggerLine() || m_view->series().size() != static_cast<int>(m_signals.size()))
        return;
    const SampleStore& kept = m_recording.store();
    const double first = kept.firstTime().value_or(0);
    const double last = kept.lastTime().value_or(0);
    const double span = Span_Box->currentData().toDouble();
    {
        // Without the block, changing the range or value here would call the valueChanged handler,
        // which calls this function again while paused.
        const QSignalBlocker block(Scroll_Bar);
        // In tenths of a second, the unit visibleSpan() reads back: 100 s kept and a span of 60 s
        // give 400 steps. It is 0 when the samples fit into the span or all are shown, and the bar
        // then cannot move.
        const int maximum = span > 0 ? std::max(0, static_cast<int>((last - first - span) * 10)) : 0;
        Scroll_Bar->setRange(0, maximum);
        // One page moves the view by a whole span. For "all" the span is 0, so the step is held at
        // 1.
        Scroll_Bar->setPageStep(std::max(1, static_cast<int>(span * 10)));
        if (!Pause_Button->isChecked())
            Scroll_Bar->setValue(maximum);
    }
    // Only the timer's calls stop here. Scrolling, a new span or the end of sampling still redraws
    // a paused view, and the bar's range has already grown above to reach the newest samples.
    if (Pause_Button->isChecked() && sender() == m_refresh)
        return; // paused: the view stays where the user looks
    const auto [t0, t1] = visibleSpan();
    m_view->draw(kept, t0, t1, kPointsPerSeries, m_recording.triggerTime(), m_registers);
}

// Describes the kept sample nearest to t, so the time shown is the sample's own and not the
// cursor's. Empty when nothing is kept. Milliamperes are worked out with the law the mirror holds
// now, also for samples taken earlier.
QString RecorderWindow::cursorText(double t) const
{
    const auto n = m_recording.store().nearest(t);
    if (!n)
        return QString();
    QString text = QStringLiteral("t = %1 s").arg(n->first, 0, 'f', 3);
    // Bounded by both lengths, so a sample with fewer values than there are signals is not read
    // past its end.
    for (std::size_t i = 0; i < m_signals.size() && i < n->second.size(); ++i) {
        // A negative value stands for one that is not known; it is shown as "?" and gets no
        // milliamperes.
        const int v = n->second[i];
        text += QStringLiteral("   %1 = %2").arg(m_signals[i].name, v < 0 ? QStringLiteral("?") : QString::number(v));
        // A current shown in mA is read out in mA too.
        if (const auto reading = m_view->showsMilliamps() && v >= 0 ? RecorderChart::currentReading(m_signals[i]) : std::nullopt)
            if (const auto mA = RecorderChart::milliamps(*reading, v, m_registers))
                text += QStringLiteral(" (%1 mA)").arg(*mA);
    }
    return text;
}

// Follows the mouse over the chart and writes the values under it to Cursor_Label. The event is
// only watched: it goes on to the base class, so the chart view still handles it.
bool RecorderWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Chart_View->viewport() && event->type() == QEvent::MouseMove) {
        const auto* e = static_cast<QMouseEvent*>(event);
        const QPointF scene = Chart_View->mapToScene(e->pos());
        const QPointF chartPos = m_chart->mapFromScene(scene);
        if (m_chart->plotArea().contains(chartPos) && m_view->triggerLine()) {
            // The position goes from viewport to scene to chart, and then to axis values. That
            // last step needs a series for its axes; the trigger line serves, as it exists once
            // signals are set, and only the time in x is used.
            const QPointF value = m_chart->mapToValue(chartPos, m_view->triggerLine());
            Cursor_Label->setText(cursorText(value.x()));
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Saves what the widget shows, at its present size on screen. The format is fixed to PNG, whatever
// the file's name ends in.
bool RecorderWindow::exportPng(const QString& path)
{
    const QPixmap picture = Chart_View->grab();
    if (picture.isNull() || !picture.save(path, "PNG")) {
        report(LogLevel::Error, QStringLiteral("Recorder: the chart could not be saved as %1").arg(path));
        return false;
    }
    report(LogLevel::Info, QStringLiteral("Recorder: chart saved as %1").arg(path));
    return true;
}

// Draws the view anew as vectors instead of copying pixels. The path is checked first, which gives
// the user a reason in words where painter.begin() could only say that it failed.
bool RecorderWindow::exportSvg(const QString& path)
{
    if (const QString e = CsvRecording::checkPath(path); !e.isEmpty()) {
        report(LogLevel::Error, QStringLiteral("Recorder: %1").arg(e));
        return false;
    }
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(Chart_View->size());
    // The view box equals the size, so one unit in the picture is one pixel of the widget.
    svg.setViewBox(QRect(QPoint(0, 0), Chart_View->size()));
    svg.setTitle(QStringLiteral("Recorder"));
    QPainter painter;
    if (!painter.begin(&svg)) {
        report(LogLevel::Error, QStringLiteral("Recorder: the chart could not be saved as %1").arg(path));
        return false;
    }
    Chart_View->render(&painter);
    // Ends the drawing, and with it the writing of the file, before success is reported.
    painter.end();
    report(LogLevel::Info, QStringLiteral("Recorder: chart saved as %1").arg(path));
    return true;
}

// The dialog returns an empty path when it is cancelled, and nothing is then started or reported.
void RecorderWindow::chooseRecordFile()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Record to CSV"), QString(),
                                                      QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (!path.isEmpty())
        recordTo(path);
}

// Asks for the path only; the export functions check it and report the outcome.
void RecorderWindow::chooseExport(bool svg)
{
    const QString path = QFileDialog::getSaveFileName(
        this, svg ? QStringLiteral("Export SVG") : QStringLiteral("Export PNG"), QString(),
        svg ? QStringLiteral("SVG pictures (*.svg)") : QStringLiteral("PNG pictures (*.png)"));
    if (path.isEmpty())
        return;
    if (svg)
        exportSvg(path);
    else
        exportPng(path);
}

// The one way out for messages: each goes to the log through updateLogs, and errors are also shown
// beside the controls, in the label that updateControls() uses for the recording state.
void RecorderWindow::report(LogLevel level, const QString& text)
{
    if (level == LogLevel::Error)
        Recording_Label->setText(text);
    emit updateLogs(level, text);
}
