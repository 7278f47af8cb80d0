/*
 * Switches the chip's three protection interrupts on and off and shows which of them are pending.
 * Toggling an event button changes its enable bit in the register mirror and writes INTR_EN.
 * Status takes a round trip: readStatus() sets m_statusRequested and asks for MDCR2, the decoded
 * reply comes back through a queued signal, and registerDecoded() consumes the flag and passes the
 * value to showFlags(). Clearing and the return to the start state drop the flag, so a reply still
 * under way is not shown afterwards. Check marks stand for enables and red rings for pending
 * events; the two are independent.
 */
#include "app/pages/interrupt_tab.h"

#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>

#include <utility>

#include "app/style/widget_configs.h"
#include "model/page_defaults.h"
#include "model/register_class.h"
#include "model/register_meanings.h"
#include "app/style/picture_paths.h"

namespace {

// The 60-pixel radius is half of the button's 120-pixel side, which makes it round.
const char* const kInterruptButtonStyle =
    "QPushButton { background-color: #f1f1f1; border-style: outset; border-width: 2px; border-radius: 60px; "
    "border-color: beige; font: bold 14px;} QPushButton:hover { background-color: #f0f1fc}QPushButton:checked { "
    "background-color: #e6e8ff; border-style: inset;}QPushButton:pressed { background-color: #e6e8ff; border-style: "
    "inset;}";

const char* const kClearButtonStyle =
    "QPushButton { background-color: #f9f9f9; border-style: outset; border-width: 2px; border-radius: 30px; "
    "border-color: beige; font: bold 20px 'Barlow ExtraBold'; color: #1185e0} QPushButton:hover { background-color: "
    "#f0f1fc}QPushButton:checked { background-color: #e6e8ff; border-style: inset}QPushButton:pressed { "
    "background-color: #e6e8ff; border-style: inset}QPushButton:disabled { color:#9f9f9f }";

// All of MDCR2's interrupt status bits, as the register table places them:
// writing 1s clears them.
int clearAllInterrupts()
{
    // Each field gives a mask of its width moved to its place: width 1 at shift 4 adds 0x10, width
    // 2 at shift 0 would add 0x03.
    int bits = 0;
    for (const auto& p : meanings::statusFlags(RegisterClass::Value::MDCR2))
        bits |= ((1 << p.width) - 1) << p.shift;
    return bits;
}

// A pending event's button keeps its look and gains a red ring.
const char* const kPendingRing =
    "QPushButton, QPushButton:hover, QPushButton:checked, QPushButton:pressed { border: 4px solid #e0301e; }";

} // namespace

Interrupt_Button::Interrupt_Button(const QIcon& icon, QWidget* parent)
    : QPushButton(parent)
{
    setCheckable(true);
    setFixedSize(120, 120);
    setIcon(icon);
    setIconSize(QSize(80, 80));
    setStyleSheet(QString::fromLatin1(kInterruptButtonStyle));
}

Clear_Intr_Button::Clear_Intr_Button(QWidget* parent)
    : QPushButton(parent)
{
    setFixedSize(210, 60);
    setStyleSheet(QString::fromLatin1(kClearButtonStyle));
}

Interrupt_Setting_Tab::Interrupt_Setting_Tab(RegisterClass& registers, QWidget* parent)
    : FeatureTabBase(registers, parent)
{
    Title_label = makeTitleStrip(QStringLiteral("GUI_Images/interrupt_label.png"));

    // Holds references to the page's pointer members, so the loop below fills those members
    // through the table.
    struct Event {
        Interrupt_Button*& button;
        Setting_Main_Label*& heading;
        Setting_Label*& description;
        const char* name;
        const char* picture;
        const char* headingText;
        const char* descriptionText;
    };
    const Event events[] = {
        {Short_Button, Short_Heading, Short_Description, "Short_Button", "GUI_Images/Short_pm.png",
         "Short-Circuit Protection", "Interrupt is generated when the device enters short-circuit protection mode"},
        {OVP_Button, OVP_Heading, OVP_Description, "OVP_Button", "GUI_Images/Overvoltage_pm.png",
         "Overvoltage Protection", "Interrupt is generated when the output voltage exceeds 5.8 V (typical)"},
        {TSD_Button, TSD_Heading, TSD_Description, "TSD_Button", "GUI_Images/Thermal_pm.png",
         "Thermal Shutdown Protection", "An interrupt is generated when entering overtemperature protection"},
    };

    auto* grid = new QGridLayout(this);
    grid->setVerticalSpacing(20);
    grid->addWidget(Title_label, 0, 0, 1, 4, Qt::AlignTop | Qt::AlignRight);
    // Each event takes two rows, the button spanning both: the three start at rows 1, 3 and 5, and
    // row 7 is left for the two push buttons. A fourth event would land on that row.
    int row = 1;
    for (const Event& e : events) {
        e.button = new Interrupt_Button(QIcon(picturePath(QString::fromLatin1(e.picture))), this);
        e.button->setObjectName(QString::fromLatin1(e.name));
        describeControl(e.button, QStringLiteral("%1 interrupt").arg(QString::fromLatin1(e.headingText)));
        e.heading = new Setting_Main_Label(this);
        e.heading->setText(QString::fromLatin1(e.headingText));
        e.description = new Setting_Label(QString::fromLatin1(e.descriptionText), this);
        grid->addWidget(e.button, row, 1, 2, 1, Qt::AlignCenter);
        grid->addWidget(e.heading, row, 2, Qt::AlignBottom);
        grid->addWidget(e.description, row + 1, 2, Qt::AlignTop);
        row += 2;
    }
    Clear_Button = new Clear_Intr_Button(this);
    Clear_Button->setObjectName(QStringLiteral("Clear_Button"));
    Clear_Button->setText(QStringLiteral("CLEAR INTERRUPT"));
    grid->addWidget(Clear_Button, 7, 3);
    Read_Status_Button = new Clear_Intr_Button(this);
    Read_Status_Button->setObjectName(QStringLiteral("Read_Status_Button"));
    Read_Status_Button->setText(QStringLiteral("READ STATUS"));
    Read_Status_Button->setToolTip(QStringLiteral("Read the pending protection interrupts from the chip"));
    grid->addWidget(Read_Status_Button, 7, 2, Qt::AlignRight);

    // The toggled signal also fires for setChecked() in code, which is why restoreStartState() and
    // followChip() block the signals.
    connect(Short_Button, &QPushButton::toggled, this, &Interrupt_Setting_Tab::short_state_change);
    connect(OVP_Button, &QPushButton::toggled, this, &Interrupt_Setting_Tab::ovp_state_change);
    connect(TSD_Button, &QPushButton::toggled, this, &Interrupt_Setting_Tab::tsd_state_change);
    connect(Clear_Button, &QPushButton::clicked, this, &Interrupt_Setting_Tab::clear_interrupt);
    connect(Read_Status_Button, &QPushButton::clicked, this, &Interrupt_Setting_Tab::readStatus);
    // Replies are decoded on the read-data thread: queued to this page.
    connect(&m_registers, &RegisterClass::registerDecoded, this, &Interrupt_Setting_Tab::registerDecoded,
            Qt::QueuedConnection);
}

void Interrupt_Setting_Tab::load_init()
{
    writeInterruptDefaults(m_registers);
}

void Interrupt_Setting_Tab::restoreStartState()
{
    m_statusRequested = false;
    showFlags(0);
    for (Interrupt_Button* b : {Short_Button, OVP_Button, TSD_Button}) {
        const QSignalBlocker blocker(b);
        b->setChecked(false);
    }
}

// Takes over the enables only; the rings of pending events stay as they are.
void Interrupt_Setting_Tab::followChip()
{
    const std::pair<Interrupt_Button*, int> buttons[] = {
        {Short_Button, m_registers.SHORT_IEN()}, {OVP_Button, m_registers.OVP_IEN()}, {TSD_Button, m_registers.TSD_IEN()}};
    for (const auto& [button, enabled] : buttons) {
        const QSignalBlocker blocker(button);
        button->setChecked(enabled != 0);
    }
}

// Each toggle writes the whole INTR_EN, the comparator enables of the
// ambient-light page as they stand in the mirror.
void Interrupt_Setting_Tab::short_state_change()
{
    // The mirror is changed first, because load_INTR_EN() sends what it holds.
    m_registers.setSHORT_IEN(Short_Button->isChecked() ? 1 : 0);
    m_registers.load_INTR_EN();
}

void Interrupt_Setting_Tab::ovp_state_change()
{
    m_registers.setOVP_IEN(OVP_Button->isChecked() ? 1 : 0);
    m_registers.load_INTR_EN();
}

void Interrupt_Setting_Tab::tsd_state_change()
{
    m_registers.setTSD_IEN(TSD_Button->isChecked() ? 1 : 0);
    m_registers.load_INTR_EN();
}

void Interrupt_Setting_Tab::clear_interrupt()
{
    // The rings go out at once, without waiting for the chip; whether a flag is set again shows
    // only after another status read.
    m_statusRequested = false;
    showFlags(0);
    m_registers.setMDCR2(clearAllInterrupts());
    m_registers.load_MDCR2();
}

void Interrupt_Setting_Tab::readStatus()
{
    // Set before the request, so that the reply finds it. It is a flag and not a count: after two
    // presses before any reply, the first reply is shown and the second ignored.
    m_statusRequested = true;
    m_registers.read_MDCR2();
}

void Interrupt_Setting_Tab::registerDecoded(int reg, int value)
{
    // Only the answer to a status read is shown: the replies to the writes
    // of CLEAR INTERRUPT and of the connect sequence also carry MDCR2.
    if (reg != static_cast<int>(RegisterClass::Value::MDCR2) || !m_statusRequested)
        return;
    m_statusRequested = false;
    showFlags(value);
    struct Flag {
        int bit;
        const char* event;
    };
    bool any = false;
    // A value of 0x14 has the short-circuit and overvoltage bits set, so it logs two warnings,
    // each with the whole byte as 0x14; the padding prints 4 as 0x04.
    for (const Flag& f : {Flag{kShortFlag, "Short-circuit"}, Flag{kOvpFlag, "Overvoltage"},
                          Flag{kTsdFlag, "Thermal shutdown"}}) {
        if (value & f.bit) {
            any = true;
            emit updateLogs(LogLevel::Warning, QStringLiteral("%1 protection interrupt pending (MDCR2 0x%2)")
                                                           .arg(QLatin1String(f.event))
                                                           .arg(value & 0xFF, 2, 16, QLatin1Char('0')));
        }
    }
    if (!any)
        emit updateLogs(LogLevel::Info, QStringLiteral("No protection interrupt pending (MDCR2 0x%1)")
                                                    .arg(value & 0xFF, 2, 16, QLatin1Char('0')));
}

void Interrupt_Setting_Tab::showFlags(int mdcr2)
{
    // Other bits of MDCR2 are masked off: 0x90 becomes 0x10, which rings only the short-circuit
    // button.
    const int shown = mdcr2 & (kShortFlag | kOvpFlag | kTsdFlag);
    // An unchanged display is left alone, which spares restyling three buttons. The start value 0
    // matches the plain style set in the button's constructor.
    if (shown == m_shown)
        return;
    m_shown = shown;
    const std::pair<Interrupt_Button*, int> buttons[] = {{Short_Button, kShortFlag}, {OVP_Button, kOvpFlag},
                                                         {TSD_Button, kTsdFlag}};
    for (const auto& [button, bit] : buttons) {
        const bool pending = shown & bit;
        // The sheet is rebuilt from the base style each time, so an empty second part removes the
        // ring. The ring must come last to override the base border, and it names the checked and
        // pressed states because the base rules for those set a border style of their own.
        button->setStyleSheet(QString::fromLatin1(kInterruptButtonStyle) +
                              (pending ? QString::fromLatin1(kPendingRing) : QString()));
        button->setAccessibleDescription(pending ? QStringLiteral("interrupt pending") : QString());
    }
}
