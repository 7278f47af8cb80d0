/*
 * Lets the user choose one of two light comparators, its filter time and detectors, and the shared
 * thresholds, and turns each choice into register fields followed by a load call. A slider move
 * takes three steps: the position becomes a table code, the code is stored in the register model
 * and shown in the read-out, and the read-out's change of text sets off the write. In the other
 * direction, followChip and restoreStartState set the controls with their signals blocked, so that
 * showing a state writes nothing. The comparator poller is shared, not owned; its signal refreshes
 * the brightness level on the GUI thread. Widgets must be built and filled before the signals are
 * connected.
 */
#include "app/pages/als_tab.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

#include <initializer_list>
#include <memory>
#include <vector>

#include "app/shell/busy_cursor.h"
#include "app/style/widget_configs.h"
#include "model/als_level.h"
#include "model/als_tables.h"
#include "model/led_current_tables.h"
#include "model/page_defaults.h"
#include "model/register_class.h"
#include "session/comparator_poller.h"
#include "session/sequence_waiter.h"
#include "app/style/picture_paths.h"

namespace {

// The radius of 70 is half of the 140 pixel size that ALS_Button fixes, which makes the button
// round; change the two together.
const char* const kAlsButtonStyle =
    "QPushButton { background-color: #f9f9f9; border-style: outset; border-width: 2px; border-radius: 70px; "
    "border-color: beige; font: bold 14px;} QPushButton:hover { background-color: #f0f1fc}QPushButton:checked { "
    "background-color: #e6e8ff; border-style: inset}QPushButton:pressed { background-color: #e6e8ff; border-style: "
    "inset}";

// The radius of 30 is half of the 60 pixel height of both button classes that use this sheet,
// which gives them round ends.
const char* const kAlsEnButtonStyle =
    "QPushButton { background-color: #f9f9f9; border-style: outset; border-width: 2px; border-radius: 30px; "
    "border-color: beige; font: bold 20px 'Barlow ExtraBold'; color: #1185e0} QPushButton:hover { background-color: "
    "#f0f1fc}QPushButton:checked { background-color: #e6e8ff; border-style: inset}QPushButton:pressed { "
    "background-color: #e6e8ff; border-style: inset}QPushButton:disabled { color:#9f9f9f }";

// The combo index is the FILT / FILT2 code.
const char* const kFilterTimes[] = {"80ms", "160ms", "320ms", "640ms", "1280ms", "2560ms", "5120ms", "10240ms"};

// Slider ranges: tenths of a microampere for L2, hundredths for L3.
constexpr int kL2SliderMax = 11060;
constexpr int kL3SliderMax = 13770;

// These two texts serve both the first build and restoreStartState, so the page looks the same
// after a reset as when new.
const char* const kStartReadout = "0uA";
const char* const kStartLevel = "OFF";

// The order of the arguments matters: read_backlight_setting passes BLMX1, BLMX2 and BLMX3 as
// daylight, office and dark.
QString backlightSummary(const QString& day, const QString& office, const QString& dark)
{
    return QStringLiteral("Daylight:\t   ") + day + QStringLiteral("\nOffice:\t   ") + office +
           QStringLiteral("\nDark:\t   ") + dark;
}

// The summary before the page was first entered: whole zeros.
QString startSummary()
{
    const QString zero = QStringLiteral("0mA");
    return backlightSummary(zero, zero, zero);
}

// The slider starts disabled because no detector is on yet; the L2 and L3 enable handlers and
// followChip put it in reach. A QSlider built without an orientation is vertical, which the
// layout's three-row span relies on.
QSlider* makeThresholdSlider(int maximum, const char* name, QWidget* parent)
{
    auto* s = new QSlider(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(0, maximum);
    s->setEnabled(false);
    return s;
}

// The text set here would start a register write if the read-out were already connected, since its
// textChanged signal is what sets off the threshold loads.
Setting_Text_Edit* makeReadout(const char* name, QWidget* parent)
{
    auto* e = new Setting_Text_Edit(QStringLiteral("current"), parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setText(QString::fromLatin1(kStartReadout));
    return e;
}

} // namespace

// Being checkable, the button emits toggled for a click and for a setChecked call that changes its
// state; the comparator handlers hang on that signal.
ALS_Button::ALS_Button(const QIcon& icon, QWidget* parent)
    : QPushButton(parent)
{
    setStyleSheet(QString::fromLatin1(kAlsButtonStyle));
    setIcon(icon);
    setIconSize(QSize(100, 100));
    setFixedSize(140, 140);
    setCheckable(true);
}

// A checkable button whose state stands for one detector's enable bit. The comparator handlers
// also clear it from code, and that runs the same toggled handler as a click.
ALS_EN_Button::ALS_EN_Button(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    setStyleSheet(QString::fromLatin1(kAlsEnButtonStyle));
    setFixedSize(120, 60);
    setCheckable(true);
}

// Unlike the enable buttons that share its style, this one is not checkable: it starts an action
// through clicked and holds no state.
Reload_Button::Reload_Button(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    setStyleSheet(QString::fromLatin1(kAlsEnButtonStyle));
    setFixedSize(210, 60);
}

// The poller is kept by reference and the destructor still calls it, so it must outlive the page.
// The layout step uses the widgets made by the step before it.
ALS_Setting_Tab::ALS_Setting_Tab(RegisterClass& registers, ComparatorPoller& poller,
                                 QWidget* parent)
    : FeatureTabBase(registers, parent), m_poller(poller)
{
    buildWidgets();
    buildLayout();
    // Filters filled and comparator 1 on before the connections: building the
    // page writes nothing.
    connectSignals();
}

// The poller is not owned by the page and would go on running after it, so its thread is stopped
// here.
ALS_Setting_Tab::~ALS_Setting_Tab()
{
    stopALSThread();
}

// Every control gets its starting value here, while nothing is connected. Filling a combo box
// moves its index from -1 to 0, for example, which would otherwise run the filter handler.
void ALS_Setting_Tab::buildWidgets()
{
    ALS_label = makeTitleStrip(QStringLiteral("GUI_Images/als_label.png"));
    ALS_label->setObjectName(QStringLiteral("ALS_label"));
    Note_Text = new Setting_Label(QStringLiteral("Note: Configure backlight settings first before setting ALS!"), this);
    Note_Text->setObjectName(QStringLiteral("Note_Text"));

    COMP1_Button = new ALS_Button(QIcon(picturePath(QStringLiteral("GUI_Images/main_comp.png"))), this);
    COMP1_Button->setObjectName(QStringLiteral("COMP1_Button"));
    COMP2_Button = new ALS_Button(QIcon(picturePath(QStringLiteral("GUI_Images/second_comp.png"))), this);
    COMP2_Button->setObjectName(QStringLiteral("COMP2_Button"));
    describeControl(COMP1_Button, QStringLiteral("Comparator 1"));
    describeControl(COMP2_Button, QStringLiteral("Comparator 2"));
    COMP1_Filter = new Setting_Cbox(this);
    COMP1_Filter->setObjectName(QStringLiteral("COMP1_Filter"));
    COMP2_Filter = new Setting_Cbox(this);
    COMP2_Filter->setObjectName(QStringLiteral("COMP2_Filter"));
    // Both boxes take the list in the same order because the filter handlers store the index
    // itself as the code.
    for (const char* t : kFilterTimes) {
        COMP1_Filter->addItem(QString::fromLatin1(t));
        COMP2_Filter->addItem(QString::fromLatin1(t));
    }
    COMP1_L2_EN = new ALS_EN_Button(QStringLiteral("L2 EN"), this);
    COMP1_L2_EN->setObjectName(QStringLiteral("COMP1_L2_EN"));
    COMP1_L3_EN = new ALS_EN_Button(QStringLiteral("L3 EN"), this);
    COMP1_L3_EN->setObjectName(QStringLiteral("COMP1_L3_EN"));
    COMP2_L2_EN = new ALS_EN_Button(QStringLiteral("L2 EN"), this);
    COMP2_L2_EN->setObjectName(QStringLiteral("COMP2_L2_EN"));
    COMP2_L3_EN = new ALS_EN_Button(QStringLiteral("L3 EN"), this);
    COMP2_L3_EN->setObjectName(QStringLiteral("COMP2_L3_EN"));

    // Threshold and hysteresis of one detector share a range because both are looked up in the
    // same current table, L2_List or L3_List.
    L2_Threshold = makeThresholdSlider(kL2SliderMax, "L2_Threshold", this);
    L2_Hysteresis = makeThresholdSlider(kL2SliderMax, "L2_Hysteresis", this);
    L3_Threshold = makeThresholdSlider(kL3SliderMax, "L3_Threshold", this);
    L3_Hysteresis = makeThresholdSlider(kL3SliderMax, "L3_Hysteresis", this);
    describeControl(L2_Threshold, QStringLiteral("L2 threshold"));
    describeControl(L2_Hysteresis, QStringLiteral("L2 hysteresis"));
    describeControl(L3_Threshold, QStringLiteral("L3 threshold"));
    describeControl(L3_Hysteresis, QStringLiteral("L3 hysteresis"));
    describeControl(COMP1_Filter, QStringLiteral("Comparator 1 filter"));
    describeControl(COMP2_Filter, QStringLiteral("Comparator 2 filter"));
    L2_Threshold_Edit = makeReadout("L2_Threshold_Edit", this);
    L2_Hysteresis_Edit = makeReadout("L2_Hysteresis_Edit", this);
    L3_Threshold_Edit = makeReadout("L3_Threshold_Edit", this);
    L3_Hysteresis_Edit = makeReadout("L3_Hysteresis_Edit", this);
    L2_Threshold_Edit->setAccessibleName(QStringLiteral("L2 threshold read-out"));
    L2_Hysteresis_Edit->setAccessibleName(QStringLiteral("L2 hysteresis read-out"));
    L3_Threshold_Edit->setAccessibleName(QStringLiteral("L3 threshold read-out"));
    L3_Hysteresis_Edit->setAccessibleName(QStringLiteral("L3 hysteresis read-out"));

    Level_Label = new Setting_Label(QStringLiteral("BRIGHTNESS LEVEL:"), this);
    Level_Label->setObjectName(QStringLiteral("Level_Label"));
    Level_Disp = new Setting_Label(QString::fromLatin1(kStartLevel), this);
    Level_Disp->setObjectName(QStringLiteral("Level_Disp"));
    Level_Disp->setFixedSize(160, 80);
    Level_Disp->setAlignment(Qt::AlignCenter);
    Level_Disp->setStyleSheet(QStringLiteral("background-color: #f3f3f3;border-radius: 20px; font: bold 25px;"));
    Backlight_Values_Indicator = new Setting_Label(startSummary(), this);
    Backlight_Values_Indicator->setObjectName(QStringLiteral("Backlight_Values_Indicator"));
    // The member has the same name as its class and hides it inside this scope, so the leading ::
    // is needed to name the type.
    Reload_Button = new ::Reload_Button(QStringLiteral("Reload Settings"), this);
    Reload_Button->setObjectName(QStringLiteral("Reload_Button"));

    // Start: comparator 1 selected, comparator 2 off and out of reach.
    COMP1_Button->setChecked(true);
    // No handler runs yet, so the state that Comp1Clicked would leave for a selected comparator 1
    // is set by hand, except for the poller's selection.
    COMP2_Button->setEnabled(false);
    setComparator2ControlsEnabled(false);
}

// The page grid has ten columns: two for each comparator, one for each of the two dividers and
// four for the right-hand side. Below the title row, the level block's two rows and the threshold
// block's five add up to the seven rows that the comparators and dividers span.
void ALS_Setting_Tab::buildLayout()
{
    // Builds the same block for either comparator: the button across both columns, then the filter
    // row, then the two enables. The returned grid has no parent until addLayout gives it to the
    // page grid.
    auto comparatorGrid = [this](ALS_Button* button, Setting_Cbox* filter, ALS_EN_Button* l2, ALS_EN_Button* l3) {
        auto* g = new QGridLayout;
        // The page grid's 15 pixels, set here rather than inherited: the
        // page grid's own spacing narrows on a narrow screen.
        g->setSpacing(15);
        g->addWidget(button, 0, 0, 1, 2, Qt::AlignCenter);
        g->addWidget(new Setting_Label(QStringLiteral("FILTER:"), this), 1, 0, Qt::AlignCenter);
        g->addWidget(filter, 1, 1, Qt::AlignCenter);
        g->addWidget(l2, 2, 0, Qt::AlignCenter);
        g->addWidget(l3, 2, 1, Qt::AlignCenter);
        return g;
    };

    auto* level = new QGridLayout;
    level->setSpacing(15);
    int column = 0;
    for (QWidget* w : std::initializer_list<QWidget*>{Level_Label, Level_Disp, Backlight_Values_Indicator, Reload_Button})
        level->addWidget(w, 0, column++, 2, 1, Qt::AlignCenter);

    auto* thresholds = new QGridLayout;
    thresholds->setHorizontalSpacing(20);
    thresholds->setVerticalSpacing(15);
    // Each entry becomes one column: read-out in row 0, slider over rows 1 to 3, caption in row 4.
    const struct {
        Setting_Text_Edit* readout;
        QSlider* slider;
        const char* caption;
    } columns[] = {
        {L2_Threshold_Edit, L2_Threshold, "L2 Threshold"},
        {L2_Hysteresis_Edit, L2_Hysteresis, "L2 Hysteresis"},
        {L3_Threshold_Edit, L3_Threshold, "L3 Threshold"},
        {L3_Hysteresis_Edit, L3_Hysteresis, "L3 Hysteresis"},
    };
    // The level row left the counter at 4, so it has to go back to 0 before the threshold columns
    // are placed.
    column = 0;
    for (const auto& c : columns) {
        thresholds->addWidget(c.readout, 0, column, Qt::AlignHCenter);
        thresholds->addWidget(c.slider, 1, column, 3, 1, Qt::AlignHCenter);
        thresholds->addWidget(new Setting_Label(QString::fromLatin1(c.caption), this), 4, column, Qt::AlignCenter);
        ++column;
    }

    auto* page = new QGridLayout(this);
    // Kept so that narrowTo can change this grid's spacing later.
    m_pageGrid = page;
    page->setSpacing(15);
    // The title strip and the note share one cell area over all ten columns; their opposite
    // alignment is what keeps them apart.
    page->addWidget(ALS_label, 0, 0, 1, 10, Qt::AlignTop | Qt::AlignRight);
    page->addWidget(Note_Text, 0, 0, 1, 10, Qt::AlignLeft | Qt::AlignVCenter);
    page->addLayout(comparatorGrid(COMP1_Button, COMP1_Filter, COMP1_L2_EN, COMP1_L3_EN), 1, 0, 7, 2);
    page->addWidget(new Frame_Divider(QStringLiteral("Vertical"), this), 1, 2, 7, 1);
    page->addLayout(comparatorGrid(COMP2_Button, COMP2_Filter, COMP2_L2_EN, COMP2_L3_EN), 1, 3, 7, 2);
    page->addWidget(new Frame_Divider(QStringLiteral("Vertical"), this), 1, 5, 7, 1);
    page->addLayout(level, 1, 6, 2, 4);
    page->addLayout(thresholds, 3, 6, 5, 4);
}

// The 15 repeats the spacing that buildLayout gives the page grid, so the two must change
// together. The nested grids are not passed on and keep the spacing they set themselves.
void ALS_Setting_Tab::narrowTo(int width)
{
    narrowGridSpacing(m_pageGrid, 15, 4, this, width);
}

// Called once, at the end of construction. The toggled, index, value and text signals also fire
// for changes made by code, so code that only wants to show a state must hold the result of
// blockControlSignals.
void ALS_Setting_Tab::connectSignals()
{
    connect(COMP1_Button, &QPushButton::toggled, this, &ALS_Setting_Tab::Comp1Clicked);
    connect(COMP2_Button, &QPushButton::toggled, this, &ALS_Setting_Tab::Comp2Clicked);
    connect(COMP1_Filter, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ALS_Setting_Tab::Comp1FilterTextChanged);
    connect(COMP2_Filter, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ALS_Setting_Tab::Comp2FilterTextChanged);
    connect(COMP1_L2_EN, &QPushButton::toggled, this, &ALS_Setting_Tab::Comp1L2EnClicked);
    connect(COMP1_L3_EN, &QPushButton::toggled, this, &ALS_Setting_Tab::Comp1L3EnClicked);
    connect(COMP2_L2_EN, &QPushButton::toggled, this, &ALS_Setting_Tab::Comp2L2EnClicked);
    connect(COMP2_L3_EN, &QPushButton::toggled, this, &ALS_Setting_Tab::Comp2L3EnClicked);
    connect(L2_Threshold, &QSlider::valueChanged, this, &ALS_Setting_Tab::L2ThresholdSliderChanged);
    connect(L2_Hysteresis, &QSlider::valueChanged, this, &ALS_Setting_Tab::L2HysteresisSliderChanged);
    connect(L3_Threshold, &QSlider::valueChanged, this, &ALS_Setting_Tab::L3ThresholdSliderChanged);
    connect(L3_Hysteresis, &QSlider::valueChanged, this, &ALS_Setting_Tab::L3HysteresisSliderChanged);
    // The slider handlers only store a code; these text connections lead to the write. QLineEdit
    // emits textChanged only when the text really differs, which filters out moves that stay on
    // the same current.
    connect(L2_Threshold_Edit, &QLineEdit::textChanged, this, &ALS_Setting_Tab::L2ThresholdTextChanged);
    connect(L2_Hysteresis_Edit, &QLineEdit::textChanged, this, &ALS_Setting_Tab::L2HysteresisTextChanged);
    connect(L3_Threshold_Edit, &QLineEdit::textChanged, this, &ALS_Setting_Tab::L3ThresholdTextChanged);
    connect(L3_Hysteresis_Edit, &QLineEdit::textChanged, this, &ALS_Setting_Tab::L3HysteresisTextChanged);
    connect(Reload_Button, &QPushButton::clicked, this, &ALS_Setting_Tab::reloadSettings);
    // The poller's passes end on the GUI thread.
    connect(&m_poller, &ComparatorPoller::polled, this, &ALS_Setting_Tab::setBLVDisplay, Qt::QueuedConnection);
}

// The sliders are left out on purpose of scope: they are shared by both comparators and follow the
// L2 and L3 enables instead.
void ALS_Setting_Tab::setComparator1ControlsEnabled(bool enabled)
{
    COMP1_Filter->setEnabled(enabled);
    COMP1_L2_EN->setEnabled(enabled);
    COMP1_L3_EN->setEnabled(enabled);
}

void ALS_Setting_Tab::setComparator2ControlsEnabled(bool enabled)
{
    COMP2_Filter->setEnabled(enabled);
    COMP2_L2_EN->setEnabled(enabled);
    COMP2_L3_EN->setEnabled(enabled);
}

// The defaults go in first, then the summary is built from the registers, and polling starts last,
// so this call starts no pass before the defaults are handled.
void ALS_Setting_Tab::load_init()
{
    writeAlsDefaults(m_registers);
    read_backlight_setting();
    startALSThread();
}

// The signals stay blocked for as long as the caller keeps the returned vector; dropping the
// result unblocks them at once. Handlers do not run meanwhile, so the caller must also set what
// they would have set, such as enabled states and read-outs. A new control whose signal leads to a
// write belongs in this list.
std::vector<std::unique_ptr<QSignalBlocker>> ALS_Setting_Tab::blockControlSignals()
{
    const QList<QObject*> controls = {COMP1_Button,  COMP2_Button,  COMP1_Filter,      COMP2_Filter,
                                      COMP1_L2_EN,   COMP1_L3_EN,   COMP2_L2_EN,       COMP2_L3_EN,
                                      L2_Threshold,  L2_Hysteresis, L3_Threshold,      L3_Hysteresis,
                                      L2_Threshold_Edit, L2_Hysteresis_Edit, L3_Threshold_Edit, L3_Hysteresis_Edit};
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (QObject* o : controls)
        blockers.push_back(std::make_unique<QSignalBlocker>(o));
    return blockers;
}

void ALS_Setting_Tab::restoreStartState()
{
    // No display step of a pass from before the reset may follow it.
    stopALSThread();
    // The poller's signal is queued and waits as a MetaCall event for this page. The thread is
    // stopped first, since a pass still running could post another one after the removal. Any
    // other queued call to this page is dropped too.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    // The blocked buttons will not run Comp1Clicked, so the poller is told of the selection
    // directly. It stays stopped here; load_init starts it again.
    m_poller.setSelection(ComparatorPoller::Comparator1);

    // Held to the end of the function, so the resets below change the page without storing or
    // loading a register.
    const auto blockers = blockControlSignals();

    COMP1_Button->setChecked(true);
    COMP1_Button->setEnabled(true);
    COMP2_Button->setChecked(false);
    COMP2_Button->setEnabled(false);
    COMP1_Filter->setCurrentIndex(0);
    COMP2_Filter->setCurrentIndex(0);
    for (ALS_EN_Button* b : {COMP1_L2_EN, COMP1_L3_EN, COMP2_L2_EN, COMP2_L3_EN})
        b->setChecked(false);
    setComparator1ControlsEnabled(true);
    setComparator2ControlsEnabled(false);
    // With signals blocked a slider at 0 does not update its read-out, so the next loop sets the
    // texts separately.
    for (QSlider* s : {L2_Threshold, L2_Hysteresis, L3_Threshold, L3_Hysteresis}) {
        s->setValue(0);
        s->setEnabled(false);
    }
    for (Setting_Text_Edit* e : {L2_Threshold_Edit, L2_Hysteresis_Edit, L3_Threshold_Edit, L3_Hysteresis_Edit})
        e->setText(QString::fromLatin1(kStartReadout));
    Level_Disp->setText(QString::fromLatin1(kStartLevel));
    Backlight_Values_Indicator->setText(startSummary());
}

// Sets the whole page from the register model, without writing back. The handlers are silent
// during this, so the reach of each control and the poller's selection are worked out here.
void ALS_Setting_Tab::followChip()
{
    auto blockers = blockControlSignals();

    // SEL_AB of 0 means comparator 1, whatever CMP2_SEL holds. SEL_AB and CMP2_SEL both set mean
    // comparator 2, and SEL_AB set with CMP2_SEL at 0 means neither, which leaves both buttons in
    // reach. The two flags can never both be true.
    const bool comparator2 = m_registers.SEL_AB() != 0 && m_registers.CMP2_SEL() != 0;
    const bool comparator1 = m_registers.SEL_AB() == 0;
    COMP1_Button->setChecked(comparator1);
    COMP1_Button->setEnabled(!comparator2);
    COMP2_Button->setChecked(comparator2);
    COMP2_Button->setEnabled(!comparator1);
    setComparator1ControlsEnabled(comparator1);
    setComparator2ControlsEnabled(comparator2);
    m_poller.setSelection(comparator1   ? ComparatorPoller::Comparator1
                          : comparator2 ? ComparatorPoller::Comparator2
                                        : ComparatorPoller::NoComparator);

    // FILT and FILT2 are 3-bit codes: every one has its entry.
    COMP1_Filter->setCurrentIndex(qBound(0, m_registers.FILT(), COMP1_Filter->count() - 1));
    COMP2_Filter->setCurrentIndex(qBound(0, m_registers.FILT2(), COMP2_Filter->count() - 1));
    COMP1_L2_EN->setChecked(m_registers.L2_EN() != 0);
    COMP1_L3_EN->setChecked(m_registers.L3_EN() != 0);
    COMP2_L2_EN->setChecked(m_registers.L2_EN2() != 0);
    COMP2_L3_EN->setChecked(m_registers.L3_EN2() != 0);
    // The shared sliders are in reach while the chosen comparator's detector is on.
    const bool l2On = (comparator1 && COMP1_L2_EN->isChecked()) || (comparator2 && COMP2_L2_EN->isChecked());
    const bool l3On = (comparator1 && COMP1_L3_EN->isChecked()) || (comparator2 && COMP2_L3_EN->isChecked());

    // A code's position is its table entry (L2 sliders count tenths of a
    // microampere, the table hundredths; the L3 sliders count hundredths).
    const struct {
        QSlider* slider;
        Setting_Text_Edit* readout;
        const AlsCodeTable& table;
        int code;
        // How many hundredths of a microampere one slider step is worth; it converts a table entry
        // to a position.
        int hundredthsPerStep;
        bool enabled;
    } thresholds[] = {
        {L2_Threshold, L2_Threshold_Edit, L2_List(), m_registers.L2_TRP(), 10, l2On},
        {L2_Hysteresis, L2_Hysteresis_Edit, L2_List(), m_registers.L2_HYS(), 10, l2On},
        {L3_Threshold, L3_Threshold_Edit, L3_List(), m_registers.L3_TRP(), 1, l3On},
        {L3_Hysteresis, L3_Hysteresis_Edit, L3_List(), m_registers.L3_HYS(), 1, l3On},
    };
    for (const auto& t : thresholds) {
        // The check guards the table index. A code outside the table leaves the slider where it
        // was, while the read-out is still set from that code.
        if (t.code >= 0 && t.code < static_cast<int>(t.table.size())) {
            const int hundredths = t.table[static_cast<std::size_t>(t.code)];
            // Divides rounding up, so the position never falls below the entry. An L2 entry of
            // 1085 would give (1085 + 9) / 10 = 109, and with one hundredth per step an L3 entry
            // is its own position.
            t.slider->setValue((hundredths + t.hundredthsPerStep - 1) / t.hundredthsPerStep);
        }
        t.slider->setEnabled(t.enabled);
        t.readout->setText(alsCurrentText(t.table, t.code));
    }
    // Ends the blocking. Signals held back are not sent later, and the two calls below only set
    // label texts, so still nothing is written.
    blockers.clear();

    setBLVDisplay();
    read_backlight_setting();
}

// The law selects the table, so the currents shown depend on it as well as on the three codes. The
// summary is a snapshot: load_init and followChip refresh it.
void ALS_Setting_Tab::read_backlight_setting()
{
    // A code above 127, possible only by read-back, shows raw.
    const LedCurrentTable& table = ledCurrentTableForLaw(m_registers.Law());
    Backlight_Values_Indicator->setText(backlightSummary(ledCurrentText(table, m_registers.BLMX1()),
                                                         ledCurrentText(table, m_registers.BLMX2()),
                                                         ledCurrentText(table, m_registers.BLMX3())));
}

void ALS_Setting_Tab::startALSThread()
{
    m_poller.start();
}

// A display step that was already queued can still arrive after this returns; restoreStartState
// removes it for that reason.
void ALS_Setting_Tab::stopALSThread()
{
    m_poller.stop();
}

bool ALS_Setting_Tab::comparatorThreadRunning() const
{
    return m_poller.running();
}

// The waiter may be null; the check is then passed over and the registers are loaded all the same.
void ALS_Setting_Tab::reloadSettings()
{
    // Never half-way into another sequence.
    if (m_waiter && m_waiter->inSequence())
        return;
    // The scope and the busy cursor are named objects so that both last until the function returns
    // and cover the whole load.
    const SequenceWaiter::Scope sequence(m_waiter);
    const BusyCursor busy;
    m_registers.LoadAllRegisters();
}

// Comparator selection: comparator 1, none, or comparator 2; from comparator 1
// only "none" is reached, and comparator 2 only from "none".
void ALS_Setting_Tab::Comp1Clicked()
{
    // Runs on every toggle of the button, on or off. Both directions clear comparator 1's
    // detectors, so it is always selected with L2 and L3 off.
    const bool on = COMP1_Button->isChecked();
    COMP2_Button->setEnabled(!on);
    setComparator2ControlsEnabled(false);
    setComparator1ControlsEnabled(on);
    // Each enable that was on runs its own handler and writes CCFG.
    COMP1_L2_EN->setChecked(false);
    // If it was checked, this runs Comp1L3EnClicked at once, which clears L3_EN, takes the L3
    // sliders out of reach and loads CCFG before the selection below changes.
    COMP1_L3_EN->setChecked(false);
    m_registers.setCMP_IEN(on ? 1 : 0);
    m_registers.setSEL_AB(on ? 0 : 1);
    m_poller.setSelection(on ? ComparatorPoller::Comparator1 : ComparatorPoller::NoComparator);
    // Both loads come after all the fields are stored, so neither carries a half-made selection.
    m_registers.load_INTR_EN();
    m_registers.load_CFGR();
}

// Mirrors Comp1Clicked for the second comparator, with CMP2_SEL as an extra field. Switching on
// stores 1 in both SEL_AB and CMP2_SEL, the pair by which followChip recognises comparator 2.
void ALS_Setting_Tab::Comp2Clicked()
{
    const bool on = COMP2_Button->isChecked();
    COMP1_Button->setEnabled(!on);
    setComparator1ControlsEnabled(false);
    setComparator2ControlsEnabled(on);
    // An enable that was on runs its handler here, which clears its bit, disables the shared
    // sliders and loads CCFG2.
    COMP2_L2_EN->setChecked(false);
    COMP2_L3_EN->setChecked(false);
    m_registers.setCMP2_IEN(on ? 1 : 0);
    m_registers.setSEL_AB(on ? 1 : 0);
    m_registers.setCMP2_SEL(on ? 1 : 0);
    m_poller.setSelection(on ? ComparatorPoller::Comparator2 : ComparatorPoller::NoComparator);
    m_registers.load_INTR_EN();
    m_registers.load_CFGR();
}

// The index needs no conversion: choosing "320ms", the third entry, stores 2 in FILT.
void ALS_Setting_Tab::Comp1FilterTextChanged()
{
    m_registers.setFILT(COMP1_Filter->currentIndex());
    m_registers.load_CCFG();
}

// The second comparator has its own code and control register, so this loads CCFG2 and leaves CCFG
// alone.
void ALS_Setting_Tab::Comp2FilterTextChanged()
{
    m_registers.setFILT2(COMP2_Filter->currentIndex());
    m_registers.load_CCFG2();
}

// Both comparators' detectors drive the same sliders: the thresholds and
// hysteresis are shared registers.
void ALS_Setting_Tab::Comp1L2EnClicked()
{
    // Also reached from Comp1Clicked when it clears the button. Switching off only disables the
    // sliders; their positions and the stored threshold codes stay.
    const bool on = COMP1_L2_EN->isChecked();
    m_registers.setL2_EN(on ? 1 : 0);
    L2_Threshold->setEnabled(on);
    L2_Hysteresis->setEnabled(on);
    m_registers.load_CCFG();
}

void ALS_Setting_Tab::Comp1L3EnClicked()
{
    const bool on = COMP1_L3_EN->isChecked();
    m_registers.setL3_EN(on ? 1 : 0);
    L3_Threshold->setEnabled(on);
    L3_Hysteresis->setEnabled(on);
    m_registers.load_CCFG();
}

// Sets the same sliders as Comp1L2EnClicked. The two do not compete for them, because only the
// selected comparator's enable buttons can be clicked.
void ALS_Setting_Tab::Comp2L2EnClicked()
{
    const bool on = COMP2_L2_EN->isChecked();
    m_registers.setL2_EN2(on ? 1 : 0);
    m_registers.load_CCFG2();
    L2_Threshold->setEnabled(on);
    L2_Hysteresis->setEnabled(on);
}

void ALS_Setting_Tab::Comp2L3EnClicked()
{
    const bool on = COMP2_L3_EN->isChecked();
    m_registers.setL3_EN2(on ? 1 : 0);
    m_registers.load_CCFG2();
    L3_Threshold->setEnabled(on);
    L3_Hysteresis->setEnabled(on);
}

// The code is stored before the read-out changes, so the write that the
// read-out's change sets off carries the new code; a move within one table
// step leaves the text, and writes nothing.
void ALS_Setting_Tab::L2ThresholdSliderChanged()
{
    // The position counts tenths of a microampere, so 250 stands for 25.0 uA before it is matched
    // to a table code.
    const int code = l2CodeForSliderPosition(L2_Threshold->value());
    m_registers.setL2_TRP(code);
    L2_Threshold_Edit->setText(alsCurrentText(L2_List(), code));
}

// Uses the L2 table and conversion just as the threshold does, but stores its code in L2_HYS.
void ALS_Setting_Tab::L2HysteresisSliderChanged()
{
    const int code = l2CodeForSliderPosition(L2_Hysteresis->value());
    m_registers.setL2_HYS(code);
    L2_Hysteresis_Edit->setText(alsCurrentText(L2_List(), code));
}

void ALS_Setting_Tab::L3ThresholdSliderChanged()
{
    // L3 needs its own conversion because its steps are hundredths: the same position of 250
    // stands for 2.50 uA here.
    const int code = l3CodeForSliderPosition(L3_Threshold->value());
    m_registers.setL3_TRP(code);
    L3_Threshold_Edit->setText(alsCurrentText(L3_List(), code));
}

void ALS_Setting_Tab::L3HysteresisSliderChanged()
{
    const int code = l3CodeForSliderPosition(L3_Hysteresis->value());
    m_registers.setL3_HYS(code);
    L3_Hysteresis_Edit->setText(alsCurrentText(L3_List(), code));
}

// The text is only the trigger and is not parsed; the code comes from the register model, where
// the slider handler stored it just before. Changing the text from elsewhere would therefore write
// the code already stored.
void ALS_Setting_Tab::L2ThresholdTextChanged()
{
    m_registers.load_L2_TRP();
    m_registers.read_CFGR();
}

void ALS_Setting_Tab::L2HysteresisTextChanged()
{
    m_registers.load_L2_HYS();
    m_registers.read_CFGR();
}

void ALS_Setting_Tab::L3ThresholdTextChanged()
{
    m_registers.load_L3_TRP();
    m_registers.read_CFGR();
}

// Like the other three text handlers, this writes its own register first and reads CFGR
// afterwards.
void ALS_Setting_Tab::L3HysteresisTextChanged()
{
    m_registers.load_L3_HYS();
    m_registers.read_CFGR();
}

// Runs for each poll and directly from followChip. It takes the selection and the detector enables
// from the buttons but the outputs from the register model, so followChip sets the buttons before
// calling it.
void ALS_Setting_Tab::setBLVDisplay()
{
    // Left without values because each branch either sets all three or returns.
    bool detectorOn;
    int l2;
    int l3;
    if (COMP1_Button->isChecked()) {
        detectorOn = COMP1_L2_EN->isChecked() || COMP1_L3_EN->isChecked();
        l2 = m_registers.L2_OUT();
        l3 = m_registers.L3_OUT();
    } else if (COMP2_Button->isChecked()) {
        detectorOn = COMP2_L2_EN->isChecked() || COMP2_L3_EN->isChecked();
        l2 = m_registers.L2_OUT2();
        l3 = m_registers.L3_OUT2();
    } else {
        // With no comparator selected, the last level shown stays on display.
        return;
    }
    Level_Disp->setText(ambientLightLevel(detectorOn, l2, l3));
}
