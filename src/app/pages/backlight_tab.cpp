/*
 * Turns the positions of the backlight controls into register codes, puts the codes into the
 * register model and has it write the registers. A current or fade slider sets a code and then its
 * read-out, and the read-out's textChanged signal triggers the write; the time-out sliders, the
 * law box, the level buttons and the inner tabs call the load functions from their own handlers.
 * Moving a current slider also checks the button of its level, which runs the level handler. The
 * handlers depend on signals raised by program changes, so code that sets a control without
 * wanting a write must block that control's signals, as restoreStartState() and followChip() do.
 */
#include "app/pages/backlight_tab.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegion>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>

#include "app/style/widget_configs.h"
#include "model/led_current_tables.h"
#include "model/page_defaults.h"
#include "app/style/picture_paths.h"

namespace {

using Value = RegisterClass::Value;

// Indexed by level code, in the same order as levelButtons(); levelToggled() uses it for the log
// text.
const char* const kLevelNames[3] = {"Daylight", "Office", "Dark"};
// The BLV code for no active level. It lies just past the three button indexes, so followChip()
// unchecks all three buttons when it reads 3.
constexpr int kLevelOff = 3;

// Tabs are 120 px wide, and wider where a tab's text needs it: with a wide
// default font "Fade Override" does not fit in 120 px and would be clipped.
// The tab bar takes the tabs' 15 px font so that it sizes them by that font.
const QString kPageStyle = QStringLiteral(
    "QLineEdit { border: none }QPushButton { border: none} QPushButton:hover { background-color: "
    "#f0f1fc}QPushButton:checked { background-color: #e6e8ff}QTabWidget:tab-bar {alignment: center; "
    "}QTabWidget:pane {border-top: 2px solid #1185e0}QTabBar { font: 15px; }QTabBar:tab { height: 20px; min-width: 120px; padding: 0px 8px;}QTabBar:tab:selected "
    "{background-color: #4dcfe0; color: white; font: 15px;}QTabBar:tab:!selected {color: #1185e0; font: 15px; "
    "border: 2px}");

// Fills the table at compile time with entry n equal to n, so 45 seconds gives code 45. The array
// is value-initialised because a C++17 constexpr function may not hold an uninitialised variable.
constexpr std::array<int, 128> makeTimeoutList()
{
    std::array<int, 128> t{};
    for (int s = 0; s < 128; ++s)
        t[static_cast<std::size_t>(s)] = s;
    return t;
}
constexpr std::array<int, 128> kTimeoutList = makeTimeoutList();

// A new QSlider stands at 0, and the range clamps each later setValue(). The time-out handlers use
// the position as an array index and depend on that limit.
QSlider* makeSlider(Qt::Orientation orientation, int maximum, QWidget* parent)
{
    auto* s = new QSlider(orientation, parent);
    s->setRange(0, maximum);
    return s;
}

// The button is checkable but not auto-exclusive, so clicking the checked one unchecks it and
// turns the level off. Exclusion between the three is done in levelToggled().
QPushButton* makeLevelButton(const QString& picture, const QString& tip, QWidget* parent)
{
    auto* b = new QPushButton(QIcon(picturePath(picture)), QString(), parent);
    b->setCheckable(true);
    b->setIconSize(QSize(50, 50));
    b->setFixedSize(75, 75);
    // Makes the button round: the mask also limits mouse input, so a click in a corner of the 75 x
    // 75 square does not reach it.
    b->setMask(QRegion(0, 0, 75, 75, QRegion::Ellipse));
    b->setToolTip(tip);
    b->setStyleSheet(kPageStyle);
    return b;
}

// Splits with integer arithmetic, so no rounding occurs: 55 gives "5.5s", 10 gives "1.0s" and 1
// gives "0.1s".
QString fadeText(int tenths)
{
    return QStringLiteral("%1.%2s").arg(tenths / 10).arg(tenths % 10);
}

} // namespace

// In C++17 a static constexpr member is implicitly inline, so this line only redeclares it; older
// standards need it as the definition once the array is used by reference.
constexpr std::array<int, 16> Backlight_Setting_Tab::FOVR_List;

const std::array<int, 128>& Backlight_Setting_Tab::Backlight_Timeout_list()
{
    return kTimeoutList;
}

// Creates the controls with this page as parent and gives them their start values, then arranges
// them and finally connects them. The layout functions use the control pointers, so the controls
// must exist before buildLayout() runs.
Backlight_Setting_Tab::Backlight_Setting_Tab(RegisterClass& registers, QWidget* parent)
    : FeatureTabBase(registers, parent)
{
    Level_daylight_button = makeLevelButton(QStringLiteral("GUI_Images/sun.png"), QStringLiteral("Daylight"), this);
    Level_office_button = makeLevelButton(QStringLiteral("GUI_Images/lamp.png"), QStringLiteral("Office"), this);
    Level_dark_button = makeLevelButton(QStringLiteral("GUI_Images/moon.png"), QStringLiteral("Dark"), this);
    Level_daylight_button->setChecked(true);

    Law_cbox = new Setting_Cbox(this);
    // The item order matters: LawCboxChanged() sends the index as the law code, and followChip()
    // selects the item by that code.
    Law_cbox->addItems(LAW_List);
    Law_cbox->setCurrentIndex(0);

    // Full scale is 3000 hundredths of a milliampere, that is 30.00 mA.
    Day_bright_slider = makeSlider(Qt::Vertical, 3000, this);
    Office_bright_slider = makeSlider(Qt::Vertical, 3000, this);
    Dark_bright_slider = makeSlider(Qt::Vertical, 3000, this);
    Day_dim_slider = makeSlider(Qt::Vertical, 3000, this);
    Office_dim_slider = makeSlider(Qt::Vertical, 3000, this);
    Dark_dim_slider = makeSlider(Qt::Vertical, 3000, this);
    // The maximum of 127 matches the last index of the 128-entry time-out table; raise one only
    // together with the other.
    Off_timeout_slider = makeSlider(Qt::Vertical, 127, this);
    Dim_timeout_slider = makeSlider(Qt::Vertical, 127, this);
    // Fade positions are tenths of a second, so 55 stands for 5.5 s.
    Fade_in_slider = makeSlider(Qt::Horizontal, 55, this);
    Fade_out_slider = makeSlider(Qt::Horizontal, 55, this);

    const QString current = QStringLiteral("current");
    const QString time = QStringLiteral("time");
    Day_bright_edit = new Setting_Text_Edit(current, this);
    Office_bright_edit = new Setting_Text_Edit(current, this);
    Dark_bright_edit = new Setting_Text_Edit(current, this);
    Day_dim_edit = new Setting_Text_Edit(current, this);
    Office_dim_edit = new Setting_Text_Edit(current, this);
    Dark_dim_edit = new Setting_Text_Edit(current, this);
    Off_timeout_edit = new Setting_Text_Edit(time, this);
    Dim_timeout_edit = new Setting_Text_Edit(time, this);
    Fade_in_edit = new Setting_Text_Edit(time, this);
    Fade_out_edit = new Setting_Text_Edit(time, this);

    const std::pair<QWidget*, const char*> names[] = {
        {Level_daylight_button, "Daylight level"},  {Level_office_button, "Office level"},
        {Level_dark_button, "Dark level"},          {Day_bright_slider, "Day bright current"},
        {Office_bright_slider, "Office bright current"}, {Dark_bright_slider, "Dark bright current"},
        {Day_dim_slider, "Day dim current"},        {Office_dim_slider, "Office dim current"},
        {Dark_dim_slider, "Dark dim current"},      {Off_timeout_slider, "Off timeout"},
        {Dim_timeout_slider, "Dim timeout"},        {Fade_in_slider, "Fade in time"},
        {Fade_out_slider, "Fade out time"},         {Law_cbox, "Backlight law"}};
    for (const auto& [control, name] : names)
        describeControl(control, QString::fromLatin1(name));
    // The read-outs are focus stops too (their text can be selected).
    const std::pair<QWidget*, const char*> readouts[] = {
        {Day_bright_edit, "Day bright current"},     {Office_bright_edit, "Office bright current"},
        {Dark_bright_edit, "Dark bright current"},   {Day_dim_edit, "Day dim current"},
        {Office_dim_edit, "Office dim current"},     {Dark_dim_edit, "Dark dim current"},
        {Off_timeout_edit, "Off timeout"},           {Dim_timeout_edit, "Dim timeout"},
        {Fade_in_edit, "Fade in time"},              {Fade_out_edit, "Fade out time"}};
    // The suffix keeps a read-out apart from the slider that carries the same name, for example
    // "Off timeout read-out" beside "Off timeout".
    for (const auto& [readout, name] : readouts)
        readout->setAccessibleName(QString::fromLatin1(name) + QStringLiteral(" read-out"));

    Backlight_Tab = new QTabWidget(this);
    Backlight_Tab->setStyleSheet(kPageStyle);
    Backlight_Tab->setTabPosition(QTabWidget::North);
    Backlight_Tab->setTabShape(QTabWidget::Triangular);
    Backlight_Tab->setElideMode(Qt::ElideLeft);
    Backlight_Tab->setIconSize(QSize(40, 15));

    buildLayout();
    // Last, with every control at its start value: building the page writes nothing.
    connectHandlers();
}

// Builds one inner page: read-outs in row 0, sliders over rows 1 to 4, captions in row 5, with a
// divider in column 3 and the time-out in column 4. The page has no parent yet; addTab() gives it
// one. Adding the sliders and read-outs to the grid moves them from the outer page to this one.
// The captions list must hold at least three entries.
QWidget* Backlight_Setting_Tab::makeCurrentPage(const std::array<QSlider*, 3>& sliders,
                                                const std::array<Setting_Text_Edit*, 3>& edits,
                                                const QStringList& captions, QSlider* timeoutSlider,
                                                Setting_Text_Edit* timeoutEdit, const QString& timeoutCaption)
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    auto place = [grid](int column, QSlider* slider, Setting_Text_Edit* edit, const QString& caption) {
        grid->addWidget(edit, 0, column, Qt::AlignHCenter);
        grid->addWidget(slider, 1, column, 4, 1, Qt::AlignHCenter);
        grid->addWidget(new Setting_Label(caption), 5, column, Qt::AlignHCenter);
    };
    for (int i = 0; i < 3; ++i)
        place(i, sliders[static_cast<std::size_t>(i)], edits[static_cast<std::size_t>(i)], captions[i]);
    grid->addWidget(new Frame_Divider(QStringLiteral("Vertical")), 0, 3, 6, 1);
    place(4, timeoutSlider, timeoutEdit, timeoutCaption);
    return page;
}

// Uses the same ownership scheme as makeCurrentPage(): the unparented page goes to the tab widget,
// and the grid takes over the sliders and read-outs. Each slider spans columns 1 to 4, between its
// caption and its read-out.
QWidget* Backlight_Setting_Tab::makeFadePage()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->addWidget(new Setting_Label(QStringLiteral("Fade In:")), 0, 0, Qt::AlignCenter);
    grid->addWidget(Fade_in_slider, 0, 1, 1, 4);
    grid->addWidget(Fade_in_edit, 0, 5, Qt::AlignCenter);
    grid->addWidget(new Setting_Label(QStringLiteral("Fade Out:")), 1, 0, Qt::AlignCenter);
    grid->addWidget(Fade_out_slider, 1, 1, 1, 4);
    grid->addWidget(Fade_out_edit, 1, 5, Qt::AlignCenter);
    return page;
}

void Backlight_Setting_Tab::buildLayout()
{
    // The order of the three addTab() calls fixes the indexes that tabSelected() switches on.
    // Adding the first tab makes it current and emits currentChanged, which would write MDCR if
    // the handlers were already connected.
    Backlight_Tab->addTab(makeCurrentPage({Day_bright_slider, Office_bright_slider, Dark_bright_slider},
                                          {Day_bright_edit, Office_bright_edit, Dark_bright_edit},
                                          {QStringLiteral("Day Bright"), QStringLiteral("Office Bright"),
                                           QStringLiteral("Dark Bright")},
                                          Off_timeout_slider, Off_timeout_edit, QStringLiteral("Off Timeout")),
                          QStringLiteral("Bright"));
    Backlight_Tab->addTab(makeCurrentPage({Day_dim_slider, Office_dim_slider, Dark_dim_slider},
                                          {Day_dim_edit, Office_dim_edit, Dark_dim_edit},
                                          {QStringLiteral("Day Dim"), QStringLiteral("Office Dim"),
                                           QStringLiteral("Dark Dim")},
                                          Dim_timeout_slider, Dim_timeout_edit, QStringLiteral("Dim Timeout")),
                          QStringLiteral("Dim"));
    Backlight_Tab->addTab(makeFadePage(), QStringLiteral("Fade Override"));

    auto* levelRow = new QHBoxLayout;
    levelRow->setSpacing(10);
    levelRow->addWidget(new Setting_Label(QStringLiteral("BRIGHTNESS LEVEL:"), this));
    for (QPushButton* b : levelButtons())
        levelRow->addWidget(b);

    auto* grid = new QGridLayout(this);
    grid->addWidget(makeTitleStrip(QStringLiteral("GUI_Images/backlight_label.png")), 0, 0, 1, 11,
                    Qt::AlignTop | Qt::AlignRight);
    grid->addLayout(levelRow, 1, 0, 1, 4, Qt::AlignLeft);
    grid->addWidget(new Setting_Label(QStringLiteral("BACKLIGHT LAW:"), this), 1, 9, Qt::AlignLeft);
    grid->addWidget(Law_cbox, 1, 10, Qt::AlignLeft);
    grid->addWidget(Backlight_Tab, 2, 0, 6, 11);
}

void Backlight_Setting_Tab::connectHandlers()
{
    // Uses toggled rather than clicked because it also fires for setChecked(), which
    // levelToggled() and applyCurrentSlider() use to run these handlers.
    connect(Level_daylight_button, &QPushButton::toggled, this, &Backlight_Setting_Tab::check_disable_day);
    connect(Level_office_button, &QPushButton::toggled, this, &Backlight_Setting_Tab::check_disable_office);
    connect(Level_dark_button, &QPushButton::toggled, this, &Backlight_Setting_Tab::check_disable_dark);
    connect(Law_cbox, &QComboBox::currentTextChanged, this, &Backlight_Setting_Tab::LawCboxChanged);
    connect(Backlight_Tab, &QTabWidget::currentChanged, this, &Backlight_Setting_Tab::tabSelected);

    connect(Day_bright_slider, &QSlider::valueChanged, this, &Backlight_Setting_Tab::DayBrightSliderChanged);
    connect(Office_bright_slider, &QSlider::valueChanged, this, &Backlight_Setting_Tab::OfficeBrightSliderChanged);
    connect(Dark_bright_slider, &QSlider::valueChanged, this, &Backlight_Setting_Tab::DarkBrightSliderChanged);
    // textChanged also fires when setText() is called from code, which textEdited does not, and it
    // fires only if the text really differs. A slider step that leaves the read-out unchanged
    // therefore causes no register write.
    connect(Day_bright_edit, &QLineEdit::textChanged, this, &Backlight_Setting_Tab::DayBrightTextChanged);
    connect(Office_bright_edit, &QLineEdit::textChanged, this, &Backlight_Setting_Tab::OfficeBrightTextChanged);
    connect(Dark_bright_edit, &QLineEdit::textChanged, this, &Backlight_Setting_Tab::DarkBrightTextChanged);

    connect(Day_dim_slider, &QSlider::valueChanged, this, &Backlight_Setting_Tab::DayDimSliderChanged);
    connect(Office_dim_slider, &QSlider::valueChanged, this, &Backlight_Setting_Tab::OfficeDimSliderChanged);
    connect(Dark_dim_slider, &QSlider::valueChanged, this, &Backlight_Setting_Tab::DarkDimSliderChanged);
    connect(Day_dim_edit, &QLineEdit::textChanged, this, &Backlight_Setting_Tab::DayDimTextChanged);
    connect(Office_dim_edit, &QLineEdit::textChanged, this, &Backlight_Setting_Tab::OfficeDimTextChanged);
    connect(Dark_dim_edit, &QLineEdit::textChanged, this, &Backlight_Setting_Tab::DarkDimTextChanged);

    connect(Off_timeout_slider, &QSlider::valueChanged, this, &Backlight_Setting_Tab::OffTimeoutSliderChanged);
    connect(Dim_timeout_slider, &QSlider::valueChanged, this, &Backlight_Setting_Tab::DimTimeoutSliderChanged);
    connect(Fade_in_slider, &QSlider::valueChanged, this, &Backlight_Setting_Tab::FadeInSliderChanged);
    connect(Fade_out_slider, &QSlider::valueChanged, this, &Backlight_Setting_Tab::FadeOutSliderChanged);
    // Both fades share the register BLFR, so either read-out triggers the same load. The time-out
    // read-outs are not connected, as their slider handlers write directly.
    connect(Fade_in_edit, &QLineEdit::textChanged, &m_registers, &RegisterClass::load_BLFR);
    connect(Fade_out_edit, &QLineEdit::textChanged, &m_registers, &RegisterClass::load_BLFR);
}

// Hands over only the register model and sets no control here; restoreStartState() and
// followChip() are what bring the controls into line.
void Backlight_Setting_Tab::load_init()
{
    writeBacklightDefaults(m_registers);
}

void Backlight_Setting_Tab::restoreStartState()
{
    // These three blockers last until the function returns. Without them, unchecking Office would
    // run levelToggled(1, false) and send the off code.
    const QSignalBlocker day(Level_daylight_button), office(Level_office_button), dark(Level_dark_button);
    Level_daylight_button->setChecked(true);
    Level_office_button->setChecked(false);
    Level_dark_button->setChecked(false);
    {
        const QSignalBlocker law(Law_cbox);
        Law_cbox->setCurrentIndex(0);
    }
    {
        // Going back to the first tab unblocked would run tabSelected(0), which clears DIM_EN and
        // writes MDCR.
        const QSignalBlocker tabs(Backlight_Tab);
        Backlight_Tab->setCurrentIndex(0);
    }
    for (QSlider* s : {Day_bright_slider, Office_bright_slider, Dark_bright_slider, Day_dim_slider, Office_dim_slider,
                       Dark_dim_slider, Off_timeout_slider, Dim_timeout_slider, Fade_in_slider, Fade_out_slider}) {
        const QSignalBlocker block(s);
        s->setValue(0);
    }
    for (Setting_Text_Edit* e :
         {Day_bright_edit, Office_bright_edit, Dark_bright_edit, Day_dim_edit, Office_dim_edit, Dark_dim_edit}) {
        const QSignalBlocker block(e);
        e->setText(QStringLiteral("0.0mA"));
    }
    // The fade read-outs start as "0s", a text fadeText() never produces, so the first move of a
    // fade slider changes the text and writes BLFR.
    for (Setting_Text_Edit* e : {Off_timeout_edit, Dim_timeout_edit, Fade_in_edit, Fade_out_edit}) {
        const QSignalBlocker block(e);
        e->setText(QStringLiteral("0s"));
    }
}

// Sets the controls from the register model, the reverse of the slider handlers. Each control is
// blocked while it is set, since its handler would otherwise write the same values back. The
// selected inner tab stays as it is.
void Backlight_Setting_Tab::followChip()
{
    const int level = m_registers.BLV();
    for (int i = 0; i < 3; ++i) {
        QPushButton* b = levelButtons()[static_cast<std::size_t>(i)];
        const QSignalBlocker block(b);
        b->setChecked(i == level);
    }
    {
        const QSignalBlocker law(Law_cbox);
        // Clamps the law code to the existing items. This comes before the currents because the
        // table below is chosen by the item now selected.
        Law_cbox->setCurrentIndex(qBound(0, m_registers.Law(), Law_cbox->count() - 1));
    }
    // The sliders count hundredths of a milliampere; the tables microamperes.
    const LedCurrentTable& table =
        Law_cbox->currentText() == QLatin1String("Linear") ? Law_Linear_list() : Law_Square_list();
    const std::pair<QSlider*, Setting_Text_Edit*> currents[] = {
        {Day_bright_slider, Day_bright_edit},       {Office_bright_slider, Office_bright_edit},
        {Dark_bright_slider, Dark_bright_edit},     {Day_dim_slider, Day_dim_edit},
        {Office_dim_slider, Office_dim_edit},       {Dark_dim_slider, Dark_dim_edit}};
    // Must stay in the same order as the pairs above, because one index picks both the control and
    // its code.
    const Value codes[] = {Value::BLMX1, Value::BLMX2, Value::BLMX3, Value::BLDM1, Value::BLDM2, Value::BLDM3};
    for (int i = 0; i < 6; ++i) {
        const auto [slider, edit] = currents[i];
        const int code = m_registers.value(codes[i]);
        const QSignalBlocker s(slider), e(edit);
        // Guards the table lookup: with a code outside the table the slider keeps its position and
        // only the read-out is set. The division drops the last digit, so an entry of 8835
        // microamperes puts the slider at 883.
        if (code >= 0 && code < static_cast<int>(table.size()))
            slider->setValue(table[static_cast<std::size_t>(code)] / 10);
        edit->setText(ledCurrentText(table, code));
    }
    const std::pair<QSlider*, Setting_Text_Edit*> timeouts[] = {{Off_timeout_slider, Off_timeout_edit},
                                                                {Dim_timeout_slider, Dim_timeout_edit}};
    const int timeoutCodes[] = {m_registers.BLOFF(), m_registers.BLDIM()};
    for (int i = 0; i < 2; ++i) {
        const auto [slider, edit] = timeouts[i];
        const QSignalBlocker s(slider), e(edit);
        slider->setValue(timeoutCodes[i]);
        // Reads the value back from the slider, so the text shows the position after clamping to
        // 0..127.
        edit->setText(QString::number(slider->value()) + QLatin1Char('s'));
    }
    const std::pair<QSlider*, Setting_Text_Edit*> fades[] = {{Fade_in_slider, Fade_in_edit},
                                                             {Fade_out_slider, Fade_out_edit}};
    const int fadeCodes[] = {m_registers.BL_FI(), m_registers.BL_FO()};
    for (int i = 0; i < 2; ++i) {
        // Limits the code to 0..15 before it indexes the 16-entry fade list.
        const int code = qBound(0, fadeCodes[i], static_cast<int>(FOVR_List.size()) - 1);
        const auto [slider, edit] = fades[i];
        const QSignalBlocker s(slider), e(edit);
        slider->setValue(FOVR_List[static_cast<std::size_t>(code)]);
        edit->setText(fadeText(FOVR_List[static_cast<std::size_t>(code)]));
    }
}

// --- level buttons ---------------------------------------------------------------

void Backlight_Setting_Tab::levelToggled(int level, bool checked)
{
    if (checked) {
        // A radio group by hand: a button that was checked runs its own
        // handler while it is unchecked here, so the chip sees "off" first.
        for (int other = 0; other < 3; ++other)
            if (other != level)
                levelButtons()[static_cast<std::size_t>(other)]->setChecked(false);
        // Must follow the loop above. With Daylight active and Office clicked, unchecking Daylight
        // runs levelToggled(0, false) inside the loop and sets BLV to 3; only then is it set to 1.
        // The other way round, BLV would end at 3 with Office checked.
        m_registers.setBLV(level);
        emit updateLogs(LogLevel::Info,
                        QStringLiteral("Backlight level set to ") + QLatin1String(kLevelNames[level]));
    } else {
        // Reached when the user unchecks the active button, and also from the loop above when
        // another level takes over.
        m_registers.setBLV(kLevelOff);
        emit updateLogs(LogLevel::Info, QStringLiteral("Backlight set to Off"));
    }
    check_BLV();
}

void Backlight_Setting_Tab::check_disable_day(bool checked)
{
    levelToggled(0, checked);
}

void Backlight_Setting_Tab::check_disable_office(bool checked)
{
    levelToggled(1, checked);
}

void Backlight_Setting_Tab::check_disable_dark(bool checked)
{
    levelToggled(2, checked);
}

// Call it after setBLV(), since the level written is the one the register model holds at that
// moment.
void Backlight_Setting_Tab::check_BLV()
{
    m_registers.load_CFGR();
    m_registers.load_MDCR();
}

// --- law ---------------------------------------------------------------------------

void Backlight_Setting_Tab::LawCboxChanged(const QString&)
{
    m_registers.setLaw(Law_cbox->currentIndex());
    m_registers.load_CFGR();
    LoadCurrentSliderIndex();
}

// Calls the handlers directly because the positions have not changed and the sliders would emit
// nothing.
void Backlight_Setting_Tab::LoadCurrentSliderIndex()
{
    // Must be read first, as the calls below change BLV. Starting from Daylight, BLV runs through
    // 3, 1, 3, 2, and restoring Daylight adds 3 and 0.
    const int level = m_registers.BLV();
    DayBrightSliderChanged(Day_bright_slider->value());
    DayDimSliderChanged(Day_dim_slider->value());
    OfficeBrightSliderChanged(Office_bright_slider->value());
    OfficeDimSliderChanged(Office_dim_slider->value());
    DarkBrightSliderChanged(Dark_bright_slider->value());
    DarkDimSliderChanged(Dark_dim_slider->value());
    // Each slider above checked its own level button; put the level back.
    if (level >= 0 && level < 3) {
        levelButtons()[static_cast<std::size_t>(level)]->setChecked(true);
    } else {
        // The level was off. Dark is the button left checked by the last slider call, so
        // unchecking it sends the off code again.
        for (QPushButton* b : levelButtons())
            b->setChecked(false);
    }
}

// --- currents ----------------------------------------------------------------------

void Backlight_Setting_Tab::applyCurrentSlider(QSlider* slider, Setting_Text_Edit* edit, Value field,
                                               QPushButton* levelButton)
{
    // The law is recognised by its item text, and any text but "Linear" selects the square table.
    // The name in LAW_List must match this literal, here and in followChip().
    const LedCurrentTable& table =
        Law_cbox->currentText() == QLatin1String("Linear") ? Law_Linear_list() : Law_Square_list();
    // Positions are hundredths of a milliampere; the table is in microamperes.
    const int code = ledCurrentCodeFor(table, slider->value() * 10);
    // The code goes into the mirror before the read-out changes: the read-out's
    // change is what writes the register.
    m_registers.setValue(field, code);
    edit->setText(ledCurrentText(table, code));
    // Makes the adjusted level the active one, even if the backlight was off. It comes after the
    // read-out, so the register load for the new current is requested before the level changes. If
    // the button is already checked, nothing is emitted.
    levelButton->setChecked(true);
}

void Backlight_Setting_Tab::DayBrightSliderChanged(int)
{
    applyCurrentSlider(Day_bright_slider, Day_bright_edit, Value::BLMX1, Level_daylight_button);
}

void Backlight_Setting_Tab::OfficeBrightSliderChanged(int)
{
    applyCurrentSlider(Office_bright_slider, Office_bright_edit, Value::BLMX2, Level_office_button);
}

void Backlight_Setting_Tab::DarkBrightSliderChanged(int)
{
    applyCurrentSlider(Dark_bright_slider, Dark_bright_edit, Value::BLMX3, Level_dark_button);
}

void Backlight_Setting_Tab::DayDimSliderChanged(int)
{
    applyCurrentSlider(Day_dim_slider, Day_dim_edit, Value::BLDM1, Level_daylight_button);
}

void Backlight_Setting_Tab::OfficeDimSliderChanged(int)
{
    applyCurrentSlider(Office_dim_slider, Office_dim_edit, Value::BLDM2, Level_office_button);
}

void Backlight_Setting_Tab::DarkDimSliderChanged(int)
{
    applyCurrentSlider(Dark_dim_slider, Dark_dim_edit, Value::BLDM3, Level_dark_button);
}

// The text is ignored here and in the five handlers like it: applyCurrentSlider() has already
// stored the code in the register model, and the change of text serves only as the trigger.
void Backlight_Setting_Tab::DayBrightTextChanged(const QString&)
{
    m_registers.load_BLMX1();
}

void Backlight_Setting_Tab::OfficeBrightTextChanged(const QString&)
{
    m_registers.load_BLMX2();
}

void Backlight_Setting_Tab::DarkBrightTextChanged(const QString&)
{
    m_registers.load_BLMX3();
}

void Backlight_Setting_Tab::DayDimTextChanged(const QString&)
{
    m_registers.load_BLDM1();
}

void Backlight_Setting_Tab::OfficeDimTextChanged(const QString&)
{
    m_registers.load_BLDM2();
}

void Backlight_Setting_Tab::DarkDimTextChanged(const QString&)
{
    m_registers.load_BLDM3();
}

// --- time-outs and fades -------------------------------------------------------------

void Backlight_Setting_Tab::OffTimeoutSliderChanged(int value)
{
    Off_timeout_edit->setText(QString::number(value) + QLatin1Char('s'));
    // The slider range 0..127 keeps this index inside the table. The code must be set before
    // load_BLOFF() is called.
    m_registers.setBLOFF(Backlight_Timeout_list()[static_cast<std::size_t>(value)]);
    m_registers.load_BLOFF();
    m_registers.load_MDCR();
}

// Works like the off time-out, but loads BLDIM alone, without MDCR.
void Backlight_Setting_Tab::DimTimeoutSliderChanged(int value)
{
    Dim_timeout_edit->setText(QString::number(value) + QLatin1Char('s'));
    m_registers.setBLDIM(Backlight_Timeout_list()[static_cast<std::size_t>(value)]);
    m_registers.load_BLDIM();
}

void Backlight_Setting_Tab::applyFadeSlider(int position, Setting_Text_Edit* edit, Value field)
{
    // Positions are tenths of a second, the unit of FOVR_List.
    int code = 0;
    // Finds the first code whose time is not below the position, so times between two entries
    // round up; this relies on the list being in ascending order. With 0.1 s as first entry,
    // positions 0 and 1 both give code 0. Stopping at the last index keeps the lookup in range.
    while (code < static_cast<int>(FOVR_List.size()) - 1 && FOVR_List[static_cast<std::size_t>(code)] < position)
        ++code;
    m_registers.setValue(field, code);
    // The read-out's change writes BLFR (connected to the register model).
    edit->setText(fadeText(FOVR_List[static_cast<std::size_t>(code)]));
}

void Backlight_Setting_Tab::FadeInSliderChanged(int value)
{
    applyFadeSlider(value, Fade_in_edit, Value::BL_FI);
}

void Backlight_Setting_Tab::FadeOutSliderChanged(int value)
{
    applyFadeSlider(value, Fade_out_edit, Value::BL_FO);
}

// --- inner pages -----------------------------------------------------------------------

void Backlight_Setting_Tab::tabSelected(int index)
{
    // The indexes follow the addTab() order in buildLayout(). Choosing the fade page leaves DIM_EN
    // as the previous page set it.
    switch (index) {
    case 0:
        emit updateLogs(LogLevel::Info, QStringLiteral("\n--- Brightness ---"));
        m_registers.setDIM_EN(0);
        m_registers.load_MDCR();
        break;
    case 1:
        emit updateLogs(LogLevel::Info, QStringLiteral("\n--- Dim ---"));
        m_registers.setDIM_EN(1);
        m_registers.load_MDCR();
        break;
    case 2:
        // Never cleared here: FOVR goes back to 0 only with the mirror's reset.
        emit updateLogs(LogLevel::Info, QStringLiteral("\n--- Fade Override ---"));
        m_registers.setFOVR(1);
        m_registers.load_CFGR();
        break;
    // Covers the index -1, which QTabWidget reports when it has no current page.
    default:
        break;
    }
}
