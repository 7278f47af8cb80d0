/*
 * Drives seven LED current sinks, each with a switch, a current slider and an off-time slider,
 * plus four settings they share. Widget signals go to handlers that put the new code into the
 * register mirror and then write the register that holds it. A current change takes one step more:
 * the slider handler sets the read-out's text, and that text change triggers the write. While a
 * sink is off its sliders update only the read-outs, and switching it on first writes whatever
 * differs. Reset and chip-driven updates block the signals, so they set the read-outs directly.
 */
#include "app/pages/sink_tab.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QSignalBlocker>

#include "app/style/widget_configs.h"
#include "model/led_current_tables.h"
#include "model/page_defaults.h"
#include "model/register_class.h"
#include "model/register_table.h"
#include "app/style/picture_paths.h"

namespace {

using V = RegisterClass::Value;

// Where each sink lives in the chip. Sinks 1 to 4 keep their off time in
// ISCT2, sinks 5 to 7 share ISCT1 with the on time; sink 7's current is a
// field of ISC7 beside the range bit SCR.
struct SinkRegisters {
    V enable;       // D<n>EN of BLSEN: LED n leaves the backlight group
    V sinkEnable;   // SC<n>_EN of ISCC
    V current;      // ISC<n>, SCD7 for sink 7
    V offtime;      // SC<n>OFF
    // Writers of the whole registers that hold the two codes above, so sending one sink's off time
    // also sends its neighbours' values from the mirror.
    void (RegisterClass::*loadCurrent)();
    void (RegisterClass::*loadOfftime)();
};

// Row n - 1 belongs to sink n, so the order is fixed by registersOf(); the member tables below
// must follow the same order, as buildSink() indexes them by sink too.
const SinkRegisters kSinkRegisters[Sink_Setting_Tab::SinkCount] = {
    {V::D1EN, V::SC1_EN, V::ISC1, V::SC1OFF, &RegisterClass::load_ISC1, &RegisterClass::load_ISCT2},
    {V::D2EN, V::SC2_EN, V::ISC2, V::SC2OFF, &RegisterClass::load_ISC2, &RegisterClass::load_ISCT2},
    {V::D3EN, V::SC3_EN, V::ISC3, V::SC3OFF, &RegisterClass::load_ISC3, &RegisterClass::load_ISCT2},
    {V::D4EN, V::SC4_EN, V::ISC4, V::SC4OFF, &RegisterClass::load_ISC4, &RegisterClass::load_ISCT2},
    {V::D5EN, V::SC5_EN, V::ISC5, V::SC5OFF, &RegisterClass::load_ISC5, &RegisterClass::load_ISCT1},
    {V::D6EN, V::SC6_EN, V::ISC6, V::SC6OFF, &RegisterClass::load_ISC6, &RegisterClass::load_ISCT1},
    {V::D7EN, V::SC7_EN, V::SCD7, V::SC7OFF, &RegisterClass::load_ISC7, &RegisterClass::load_ISCT1},
};

using T = Sink_Setting_Tab;
// Pointers to the page's public widget members, which let buildSink() fill the separately named
// members by index; kButtons[2] is S3_button.
Sink_Button_Setting* T::* const kButtons[T::SinkCount] = {&T::S1_button, &T::S2_button, &T::S3_button, &T::S4_button,
                                                          &T::S5_button, &T::S6_button, &T::S7_button};
Sink_Current_Slider* T::* const kCurrentSliders[T::SinkCount] = {
    &T::S1_Current_slider, &T::S2_Current_slider, &T::S3_Current_slider, &T::S4_Current_slider,
    &T::S5_Current_slider, &T::S6_Current_slider, &T::S7_Current_slider};
Sink_Timeout_Slider* T::* const kTimeoutSliders[T::SinkCount] = {
    &T::S1_Timeout_Slider, &T::S2_Timeout_Slider, &T::S3_Timeout_Slider, &T::S4_Timeout_Slider,
    &T::S5_Timeout_Slider, &T::S6_Timeout_Slider, &T::S7_Timeout_Slider};
Setting_Text_Edit* T::* const kCurrentEdits[T::SinkCount] = {
    &T::Sink_Current_Line_Edit1, &T::Sink_Current_Line_Edit2, &T::Sink_Current_Line_Edit3,
    &T::Sink_Current_Line_Edit4, &T::Sink_Current_Line_Edit5, &T::Sink_Current_Line_Edit6,
    &T::Sink_Current_Line_Edit7};
Setting_Text_Edit* T::* const kOfftimeEdits[T::SinkCount] = {
    &T::Sink_Offtime_Line_Edit1, &T::Sink_Offtime_Line_Edit2, &T::Sink_Offtime_Line_Edit3,
    &T::Sink_Offtime_Line_Edit4, &T::Sink_Offtime_Line_Edit5, &T::Sink_Offtime_Line_Edit6,
    &T::Sink_Offtime_Line_Edit7};

// Set by hand at reset, when the blocked sliders cannot produce the text.
const QString kCurrentStartText = QStringLiteral("0.0mA");
const QString kOfftimeStartText = QStringLiteral("0s");

// Takes the sink number counted from 1, so callers must pass 1 to 7; sink 7 uses row 6.
const SinkRegisters& registersOf(int n)
{
    return kSinkRegisters[n - 1];
}

QString offtimeText(int code)
{
    // A code beyond the list is shown as a bare number, for example "code 9" if the list ends
    // earlier, so an unexpected register value stays visible.
    if (code < 0 || code >= int(Sink_Setting_Tab::Offtime_List.size()))
        return QStringLiteral("code %1").arg(code);
    // The list holds tenths of a second: 12 becomes 1.2s and 5 becomes 0.5s.
    const int tenths = Sink_Setting_Tab::Offtime_List[std::size_t(code)];
    return QStringLiteral("%1.%2s").arg(tenths / 10).arg(tenths % 10);
}

} // namespace

// In these lists the position is the code written to the chip, so entries may not be reordered:
// "0.8s" is code 2.
const QStringList Sink_Setting_Tab::OnTime_List = {"0.2s", "0.6s", "0.8s", "1.2s"};
// The current tables are chosen by comparing the selected name with "Linear"; any other name
// selects the square table, so renaming that entry would change the conversion.
const QStringList Sink_Setting_Tab::Law_List = regtable::lawNames();
// Steps of 0.3 s up to code 10 (3.0s), then of 0.5 s up to code 15 (5.5s).
const QStringList Sink_Setting_Tab::Fade_List = {"Disabled", "0.3s", "0.6s", "0.9s", "1.2s", "1.5s",
                                                 "1.8s",     "2.1s", "2.4s", "2.7s", "3.0s", "3.5s",
                                                 "4.0s",     "4.5s", "5.0s", "5.5s"};

Sink_Setting_Tab::Sink_Setting_Tab(RegisterClass& registers, QWidget* parent)
    : FeatureTabBase(registers, parent)
{
    // The sinks and the boxes must exist before connectSink() and buildLayout() use them.
    for (int i = 0; i < SinkCount; ++i)
        buildSink(i);

    auto makeCbox = [this](const char* name, const QStringList& items) {
        auto* cbox = new Setting_Cbox(this);
        cbox->setObjectName(QLatin1String(name));
        cbox->addItems(items);
        return cbox;
    };
    // Filled before any connection, so filling them writes nothing.
    Sink_On_Time_Cbox = makeCbox("Sink_On_Time_Cbox", OnTime_List);
    Sink_Law_Cbox = makeCbox("Sink_Law_Cbox", Law_List);
    Sink_Fade_In = makeCbox("Sink_Fade_In", Fade_List);
    Sink_Fade_Out = makeCbox("Sink_Fade_Out", Fade_List);

    for (const Sink& sink : m_sinks)
        connectSink(sink);
    connect(Sink_On_Time_Cbox, &QComboBox::currentTextChanged, this, &Sink_Setting_Tab::OnTimeLawCboxChanged);
    connect(Sink_Law_Cbox, &QComboBox::currentTextChanged, this, &Sink_Setting_Tab::SinkLawCboxChanged);
    connect(Sink_Fade_In, &QComboBox::currentTextChanged, this, &Sink_Setting_Tab::SinkFadeInChanged);
    connect(Sink_Fade_Out, &QComboBox::currentTextChanged, this, &Sink_Setting_Tab::SinkFadeOutChanged);

    setStyleSheet(QStringLiteral(
        "QLineEdit { border: none }QLineEdit:hover { background-color: #f0f1fc}QLineEdit:pressed { "
        "background-color: #e6e8ff}QPushButton { border: none; padding-top: 10px } QPushButton:hover { "
        "background-color: #f0f1fc}QPushButton:checked { background-color: #e6e8ff}QPushButton:pressed { "
        "background-color: #e6e8ff}"));
    buildLayout();
}

void Sink_Setting_Tab::buildSink(int index)
{
    Sink& sink = m_sinks[std::size_t(index)];
    sink.n = index + 1;
    const QString n = QString::number(sink.n);

    sink.button = new Sink_Button_Setting(QIcon(picturePath(QStringLiteral("GUI_Images/sinks/sink%1.png").arg(n))), this);
    sink.button->setObjectName(QStringLiteral("S%1_button").arg(n));
    sink.current = new Sink_Current_Slider(this);
    sink.current->setObjectName(QStringLiteral("S%1_Current_slider").arg(n));
    sink.offtime = new Sink_Timeout_Slider(this);
    sink.offtime->setObjectName(QStringLiteral("S%1_Timeout_Slider").arg(n));
    sink.currentEdit = new Setting_Text_Edit(QStringLiteral("current"), this);
    sink.currentEdit->setObjectName(QStringLiteral("Sink_Current_Line_Edit%1").arg(n));
    sink.offtimeEdit = new Setting_Text_Edit(QStringLiteral("time"), this);
    sink.offtimeEdit->setObjectName(QStringLiteral("Sink_Offtime_Line_Edit%1").arg(n));
    describeControl(sink.button, QStringLiteral("LED%1 sink").arg(n));
    describeControl(sink.current, QStringLiteral("LED%1 sink current").arg(n));
    describeControl(sink.offtime, QStringLiteral("LED%1 sink off time").arg(n));
    sink.currentEdit->setAccessibleName(QStringLiteral("LED%1 sink current read-out").arg(n));
    sink.offtimeEdit->setAccessibleName(QStringLiteral("LED%1 sink off time read-out").arg(n));

    // Fourteen read-outs side by side: a smaller face than the kit's.
    for (Setting_Text_Edit* edit : {sink.currentEdit, sink.offtimeEdit}) {
        edit->setStyleSheet(QStringLiteral("font: bold 14px 'Barlow Black'; color: #1185e0; "));
        // Applies the style sheet now; otherwise the metrics below could still be those of the
        // previous font and the width would come out wrong.
        edit->ensurePolished();
        // Wide enough for the longest current ("29.529mA"); both read-outs of
        // a sink alike, so the seven sink columns come out even.
        const int text = edit->fontMetrics().horizontalAdvance(QStringLiteral("00.000mA"));
        edit->setFixedWidth(qMax(edit->minimumWidth(), text + 12));
    }

    this->*kButtons[index] = sink.button;
    this->*kCurrentSliders[index] = sink.current;
    this->*kTimeoutSliders[index] = sink.offtime;
    this->*kCurrentEdits[index] = sink.currentEdit;
    this->*kOfftimeEdits[index] = sink.offtimeEdit;
}

void Sink_Setting_Tab::connectSink(const Sink& sink)
{
    connect(sink.button, &QPushButton::toggled, this, [this, b = sink.button] { SinkButtonClicked(b); });
    connect(sink.current, &QSlider::valueChanged, this,
            [this, s = sink] { CurrentSliderChanged(s.current, s.currentEdit, s.button); });
    // This connection is what writes a moved current to the chip; the off-time read-out has none,
    // because its slider handler writes directly.
    connect(sink.currentEdit, &QLineEdit::textChanged, this,
            [this, s = sink] { CurrentTextChanged(s.current, s.currentEdit); });
    connect(sink.offtime, &QSlider::valueChanged, this,
            [this, s = sink] { OfftimeSliderChanged(s.offtime, s.offtimeEdit, s.button); });
}

void Sink_Setting_Tab::narrowTo(int width)
{
    // Fourteen sink columns and six dividers: nineteen gaps to take from.
    narrowGridSpacing(m_sinkGrid, kSinkColumnSpacing, kTightestSinkColumnSpacing, this, width);
}

void Sink_Setting_Tab::buildLayout()
{
    auto* sinkGrid = new QGridLayout;
    // Kept for narrowTo(), which changes this grid's spacing later.
    m_sinkGrid = sinkGrid;
    sinkGrid->setHorizontalSpacing(kSinkColumnSpacing);
    sinkGrid->setVerticalSpacing(15);
    for (const Sink& sink : m_sinks) {
        // Three columns per sink: off time, current, divider. Sink 1 takes columns 0 and 1, sink 7
        // takes 18 and 19 and has no divider after it.
        const int c = 3 * (sink.n - 1);
        sinkGrid->addWidget(sink.button, 0, c, 1, 2, Qt::AlignCenter);
        sinkGrid->addWidget(sink.offtimeEdit, 1, c, Qt::AlignCenter);
        sinkGrid->addWidget(sink.currentEdit, 1, c + 1, Qt::AlignCenter);
        sinkGrid->addWidget(sink.offtime, 2, c, Qt::AlignHCenter);
        sinkGrid->addWidget(sink.current, 2, c + 1, Qt::AlignHCenter);
        sinkGrid->addWidget(new Setting_Label(QStringLiteral("OFF Time:"), this), 3, c, Qt::AlignCenter);
        sinkGrid->addWidget(new Setting_Label(QStringLiteral("Current:"), this), 3, c + 1, Qt::AlignCenter);
        // Spare width is shared alike by the fourteen sink columns.
        sinkGrid->setColumnStretch(c, 1);
        sinkGrid->setColumnStretch(c + 1, 1);
    }
    // Runs over columns 2, 5 and so on to 17, which gives six dividers.
    for (int c = 2; c < 3 * SinkCount - 1; c += 3)
        sinkGrid->addWidget(new Frame_Divider(QStringLiteral("Vertical"), this), 0, c, 4, 1);
    sinkGrid->setRowStretch(2, 1); // the sliders take the height

    auto* sharedGrid = new QGridLayout;
    const std::pair<const char*, Setting_Cbox*> shared[] = {
        {"ON Time:", Sink_On_Time_Cbox}, {"Sink Law:", Sink_Law_Cbox}, {"Fade In:", Sink_Fade_In},
        {"Fade Out:", Sink_Fade_Out}};
    for (int column = 0; column < 4; ++column) {
        sharedGrid->addWidget(new Setting_Label(QLatin1String(shared[column].first), this), 0, column,
                              Qt::AlignHCenter);
        sharedGrid->addWidget(shared[column].second, 1, column, Qt::AlignHCenter);
        sharedGrid->setColumnStretch(column, 1);
    }

    auto* page = new QGridLayout(this);
    page->setVerticalSpacing(20);
    page->addWidget(makeTitleStrip(QStringLiteral("GUI_Images/sink_label.png")), 0, 0, 1, 20,
                    Qt::AlignTop | Qt::AlignRight);
    page->addLayout(sinkGrid, 2, 0, 1, 20);
    page->addWidget(new Frame_Divider(QStringLiteral("Horizontal"), this), 3, 0, 1, 20);
    page->addLayout(sharedGrid, 4, 0, 2, 20);
    page->setRowStretch(2, 1);
}

// Finds the sink that owns any of its five widgets, and gives nullptr for null or a foreign
// widget. The match does not say which of the five it was, so the handlers compare again with the
// one they expect. The pointer leads into m_sinks and is not the caller's to delete.
const Sink_Setting_Tab::Sink* Sink_Setting_Tab::sinkOf(const QObject* widget) const
{
    if (!widget)
        return nullptr;
    for (const Sink& sink : m_sinks)
        if (widget == sink.button || widget == sink.current || widget == sink.offtime ||
            widget == sink.currentEdit || widget == sink.offtimeEdit)
            return &sink;
    return nullptr;
}

int Sink_Setting_Tab::currentCode(const Sink& sink) const
{
    const LedCurrentTable& table =
        Sink_Law_Cbox->currentText() == QLatin1String("Linear") ? Law_Linear_list() : Law_Square_list();
    // Slider positions are hundredths of a milliampere; the table holds microamperes.
    return ledCurrentCodeFor(table, sink.current->value() * 10);
}

QString Sink_Setting_Tab::currentText(int code) const
{
    const LedCurrentTable& table =
        Sink_Law_Cbox->currentText() == QLatin1String("Linear") ? Law_Linear_list() : Law_Square_list();
    return ledCurrentText(table, code);
}

void Sink_Setting_Tab::load_init()
{
    writeSinkDefaults(m_registers);
}

void Sink_Setting_Tab::restoreStartState()
{
    for (const Sink& sink : m_sinks) {
        const QSignalBlocker button(sink.button);
        const QSignalBlocker current(sink.current);
        const QSignalBlocker offtime(sink.offtime);
        const QSignalBlocker currentEdit(sink.currentEdit);
        const QSignalBlocker offtimeEdit(sink.offtimeEdit);
        sink.button->setChecked(false);
        sink.current->setValue(0);
        sink.current->setEnabled(false);
        sink.offtime->setValue(0);
        sink.offtime->setEnabled(false);
        sink.currentEdit->setText(kCurrentStartText);
        sink.offtimeEdit->setText(kOfftimeStartText);
    }
    for (Setting_Cbox* cbox : {Sink_On_Time_Cbox, Sink_Law_Cbox, Sink_Fade_In, Sink_Fade_Out}) {
        const QSignalBlocker blocker(cbox);
        cbox->setCurrentIndex(0);
    }
}

void Sink_Setting_Tab::followChip()
{
    const std::pair<Setting_Cbox*, int> choices[] = {{Sink_On_Time_Cbox, m_registers.SCON()},
                                                     {Sink_Law_Cbox, m_registers.ISCFR()},
                                                     {Sink_Fade_In, m_registers.SCFI()},
                                                     {Sink_Fade_Out, m_registers.SCFO()}};
    for (const auto& [cbox, index] : choices) {
        const QSignalBlocker blocker(cbox);
        // An index outside the list leaves the box as it was.
        if (index >= 0 && index < cbox->count())
            cbox->setCurrentIndex(index);
    }
    // Chosen only after the law box has been set above, because the law decides which table turns
    // a code into a current.
    const LedCurrentTable& table =
        Sink_Law_Cbox->currentText() == QLatin1String("Linear") ? Law_Linear_list() : Law_Square_list();
    for (const Sink& sink : m_sinks) {
        const SinkRegisters& regs = registersOf(sink.n);
        const bool on = m_registers.value(regs.sinkEnable) != 0;
        const int code = m_registers.value(regs.current);
        // The current read-out needs blocking as well: for a sink that is on, a change of its text
        // writes the register.
        const QSignalBlocker button(sink.button), current(sink.current), offtime(sink.offtime),
            currentEdit(sink.currentEdit), offtimeEdit(sink.offtimeEdit);
        sink.button->setChecked(on);
        sink.current->setEnabled(on);
        sink.offtime->setEnabled(on);
        // The slider works in hundredths of a milliampere, so the last digit is dropped: 29529
        // microamperes gives position 2952. The read-out is therefore made from the code and not
        // from the slider.
        if (code >= 0 && code < static_cast<int>(table.size()))
            sink.current->setValue(table[static_cast<std::size_t>(code)] / 10);
        sink.currentEdit->setText(currentText(code));
        sink.offtime->setValue(m_registers.value(regs.offtime));
        // Read back from the slider, which limits the value to its range, so text and slider
        // agree.
        sink.offtimeEdit->setText(offtimeText(sink.offtime->value()));
    }
}

void Sink_Setting_Tab::SinkButtonClicked(Sink_Button_Setting* button)
{
    const Sink* sink = sinkOf(button);
    if (!sink || sink->button != button)
        return;
    const bool on = button->isChecked();
    emit updateLogs(LogLevel::Info, QStringLiteral("Set LED%1 as independent sink: %2")
                                                .arg(sink->n)
                                                .arg(on ? QStringLiteral("True") : QStringLiteral("False")));
    sink->current->setEnabled(on);
    sink->offtime->setEnabled(on);
    const SinkRegisters& regs = registersOf(sink->n);
    // These calls change only the mirror; the writes follow below, after the current and off time
    // have been brought in line.
    m_registers.setValue(regs.enable, on ? 1 : 0);
    m_registers.setValue(regs.sinkEnable, on ? 1 : 0);
    if (on)
        bringChipInStep(*sink);
    // BLSEN goes out before ISCC, so when a sink is switched on its LED leaves the backlight group
    // before the sink is enabled.
    m_registers.set_BLSEN_reg();
    m_registers.load_BLSEN();
    m_registers.load_ISCC();
}

// While a sink is off its sliders still move (the reset sequence sets them to
// 0, a law change re-maps them) but only its read-outs follow; the chip keeps
// the current and off time last written. Before the sink is switched on they
// are brought in line with what the page shows; a sink whose sliders did not
// move writes nothing extra.
void Sink_Setting_Tab::bringChipInStep(const Sink& sink)
{
    const SinkRegisters& regs = registersOf(sink.n);
    const int code = currentCode(sink);
    // The slider handlers leave the mirror alone while the sink is off, so it still holds the
    // earlier code; comparing with it shows what has to be sent.
    if (code != m_registers.value(regs.current)) {
        m_registers.setValue(regs.current, code);
        (m_registers.*regs.loadCurrent)();
    }
    const int offtime = sink.offtime->value();
    if (offtime != m_registers.value(regs.offtime)) {
        m_registers.setValue(regs.offtime, offtime);
        (m_registers.*regs.loadOfftime)();
    }
}

void Sink_Setting_Tab::CurrentSliderChanged(Sink_Current_Slider* slider, Setting_Text_Edit* edit,
                                            Sink_Button_Setting* button)
{
    const Sink* sink = sinkOf(slider);
    if (!sink || sink->current != slider || !edit || !button)
        return;
    const int code = currentCode(*sink);
    // The code goes into the mirror before the text changes: the text change
    // is what writes, and it must carry the new code.
    if (button->isChecked())
        m_registers.setValue(registersOf(sink->n).current, code);
    // A text equal to the old one emits no textChanged, so neighbouring slider positions that map
    // to the same code cause no further write.
    edit->setText(currentText(code));
}

// Works from the mirror and does not parse the text; the changed text serves only as the trigger
// for writing the current that CurrentSliderChanged() stored.
void Sink_Setting_Tab::CurrentTextChanged(Sink_Current_Slider* slider, Setting_Text_Edit* edit)
{
    const Sink* sink = sinkOf(slider);
    if (!sink || sink->current != slider || !edit)
        return;
    if (sink->button->isChecked())
        (m_registers.*registersOf(sink->n).loadCurrent)();
}

void Sink_Setting_Tab::OfftimeSliderChanged(Sink_Timeout_Slider* slider, Setting_Text_Edit* edit,
                                            Sink_Button_Setting* button)
{
    const Sink* sink = sinkOf(slider);
    if (!sink || sink->offtime != slider || !edit || !button)
        return;
    const int code = slider->value();
    // For a sink that is off the mirror is left alone: bringChipInStep() needs the old value to
    // notice the difference, and a write of the shared off-time register for another sink must not
    // carry this one.
    if (!button->isChecked()) {
        edit->setText(offtimeText(code));
        return;
    }
    const SinkRegisters& regs = registersOf(sink->n);
    m_registers.setValue(regs.offtime, code);
    edit->setText(offtimeText(code));
    (m_registers.*regs.loadOfftime)();
}

void Sink_Setting_Tab::OnTimeLawCboxChanged()
{
    const int code = Sink_On_Time_Cbox->currentIndex();
    // A box without a selection gives -1, which is no code to write.
    if (code < 0)
        return;
    m_registers.setSCON(code);
    emit updateLogs(LogLevel::Info, QStringLiteral("Set SC on time.: 0b") + QString::number(code, 2));
    // ISCT1 also holds the off times of sinks 5 to 7, which go out again as the mirror has them.
    m_registers.load_ISCT1();
}

void Sink_Setting_Tab::SinkLawCboxChanged()
{
    const int law = Sink_Law_Cbox->currentIndex();
    if (law < 0)
        return;
    m_registers.setISCFR(law);
    // The law is written before the currents, so the new codes arrive under the law they were
    // computed for.
    m_registers.load_ISCFR();
    LoadCurrentSliderIndex();
}

void Sink_Setting_Tab::LoadCurrentSliderIndex()
{
    // The sliders stay where they are and their positions are converted again under the new law.
    // Sinks that are on write when their read-out changes; the others refresh only the text.
    for (const Sink& sink : m_sinks)
        CurrentSliderChanged(sink.current, sink.currentEdit, sink.button);
}

void Sink_Setting_Tab::SinkFadeInChanged()
{
    const int code = Sink_Fade_In->currentIndex();
    if (code < 0)
        return;
    m_registers.setSCFI(code);
    // Fade-in and fade-out both go out through ISCF, so each handler sets its own code in the
    // mirror and leaves the other as it stands.
    m_registers.load_ISCF();
}

void Sink_Setting_Tab::SinkFadeOutChanged()
{
    const int code = Sink_Fade_Out->currentIndex();
    if (code < 0)
        return;
    m_registers.setSCFO(code);
    m_registers.load_ISCF();
}
