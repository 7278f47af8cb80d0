/*
 * Sets up the registers for each page as it becomes current and, on the ALS page, polls a
 * comparator to show the light level. Each load_init sets the fields first and issues the load_
 * calls after them. Polling has a thread of its own, which runs while CMP_AUTOEN is set and no
 * stop is asked; it reads the register and leaves the widget work to a queued signal. m_waitMutex
 * and m_threadAlive keep it to one thread per page.
 */
#include "app/feature_tabs.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <pthread.h>

#include "app/led_current_tables.h"
#include "app/register_class.h"
#include "app/widget_configs.h"
#include "mw/bkl52x_system.h"

namespace {

QLabel* makeTitleStrip(const QString& picture, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("Title_label"));
    label->setFixedHeight(40);
    const QPixmap pm(picture);
    // A missing or unreadable picture gives a null pixmap; the strip then stays empty but keeps
    // its height, and the page still builds.
    if (!pm.isNull())
        label->setPixmap(pm.scaled(label->width(), label->height(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return label;
}

} // namespace

Feature_Tab_Base::Feature_Tab_Base(BKL52XSystem& system, RegisterClass& registers, QWidget* parent)
    : QWidget(parent), m_system(system), m_registers(registers)
{
}

QLabel* Feature_Tab_Base::addTitleStrip(const QString& picture)
{
    // This makes the page's one layout, so a page that needs more rows, such as ALS_Setting_Tab,
    // builds its own and does not call this method.
    auto* layout = new QVBoxLayout(this);
    QLabel* title = makeTitleStrip(picture, this);
    layout->addWidget(title, 0, Qt::AlignTop | Qt::AlignRight);
    layout->addStretch(1);
    return title;
}

Backlight_Setting_Tab::Backlight_Setting_Tab(BKL52XSystem& system, RegisterClass& registers, QWidget* parent)
    : Feature_Tab_Base(system, registers, parent)
{
    addTitleStrip(QStringLiteral("GUI_Images/backlight_label.png"));
}

Sink_Setting_Tab::Sink_Setting_Tab(BKL52XSystem& system, RegisterClass& registers, QWidget* parent)
    : Feature_Tab_Base(system, registers, parent)
{
    addTitleStrip(QStringLiteral("GUI_Images/sink_label.png"));
}

Interrupt_Setting_Tab::Interrupt_Setting_Tab(BKL52XSystem& system, RegisterClass& registers, QWidget* parent)
    : Feature_Tab_Base(system, registers, parent)
{
    addTitleStrip(QStringLiteral("GUI_Images/interrupt_label.png"));
}

void writeBacklightDefaults(RegisterClass& registers)
{
    registers.setNSTBY(1);
    registers.setBLEN(1);
    registers.setCMP_AUTOEN(0);
    registers.setSIS_EN(0);
    registers.setBLSEN(0);
    registers.load_BLSEN();
    registers.load_CFGR();
    registers.load_MDCR();
}

void Backlight_Setting_Tab::load_init()
{
    writeBacklightDefaults(m_registers);
}

// Sink page: the LEDs the user took out of the backlight group come back as
// independent sinks.
void Sink_Setting_Tab::load_init()
{
    m_registers.setNSTBY(1);
    m_registers.setSIS_EN(1);
    m_registers.setBLEN(0);
    m_registers.setCMP_AUTOEN(0);
    // BLSEN is not zeroed here as on the other pages: it has to hold the user's selection before
    // load_BLSEN().
    m_registers.set_BLSEN_reg();
    m_registers.load_BLSEN();
    m_registers.load_MDCR();
}

// Interrupt page: the interrupt configuration is written once per connection.
void Interrupt_Setting_Tab::load_init()
{
    // INT_CFG is its own marker: it is set to 1 below, so a later visit returns here until it is 0
    // again.
    if (m_registers.INT_CFG() != 0)
        return;
    m_registers.setNSTBY(1);
    m_registers.setBLEN(0);
    m_registers.setSIS_EN(0);
    m_registers.setBLSEN(0);
    m_registers.setINT_CFG(1);
    m_registers.setCMP_AUTOEN(0);
    m_registers.load_BLSEN();
    m_registers.load_MDCR();
}

ALS_Setting_Tab::ALS_Setting_Tab(BKL52XSystem& system, RegisterClass& registers, QWidget* parent)
    : Feature_Tab_Base(system, registers, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(makeTitleStrip(QStringLiteral("GUI_Images/als_label.png"), this), 0, Qt::AlignTop | Qt::AlignRight);
    Level_Disp = new Setting_Label(QStringLiteral("OFF"), this);
    Level_Disp->setObjectName(QStringLiteral("Level_Disp"));
    Level_Disp->setFixedSize(160, 80);
    Level_Disp->setAlignment(Qt::AlignCenter);
    Level_Disp->setStyleSheet(QStringLiteral("background-color: #f3f3f3;border-radius: 20px; font: bold 25px;"));
    Backlight_Summary = new Setting_Label(QString(), this);
    Backlight_Summary->setObjectName(QStringLiteral("Backlight_Values_Indicator"));
    Backlight_Summary->setText(QStringLiteral("Daylight:\t   0mA\nOffice:\t   0mA\nDark:\t   0mA"));
    layout->addWidget(Level_Disp, 0, Qt::AlignCenter);
    layout->addWidget(Backlight_Summary, 0, Qt::AlignCenter);
    layout->addStretch(1);
    // The signal is emitted in the comparator thread, while widgets may be touched only in the GUI
    // thread; the queued connection moves the call there.
    connect(this, &ALS_Setting_Tab::levelDisplayRequested, this, &ALS_Setting_Tab::setBLVDisplay, Qt::QueuedConnection);
}

ALS_Setting_Tab::~ALS_Setting_Tab()
{
    // A std::thread destroyed while joinable ends the program, and this one uses members of the
    // page, so it is joined first.
    stopALSThread();
}

void ALS_Setting_Tab::load_init()
{
    m_registers.setNSTBY(1);
    m_registers.setBLEN(1);
    // Needed before startALSThread(): readComparator() returns at once when it finds CMP_AUTOEN at
    // 0.
    m_registers.setCMP_AUTOEN(1);
    m_registers.setSIS_EN(0);
    m_registers.setBLSEN(0);
    m_registers.load_BLSEN();
    m_registers.load_CFGR();
    m_registers.load_MDCR();
    m_registers.read_CFGR();
    read_backlight_setting();
    startALSThread();
}

void ALS_Setting_Tab::read_backlight_setting()
{
    // Code 64 shows as 15.12mA under the linear law and as 7.619mA under the square one; 130 is
    // past the table and shows as "code 130".
    const LedCurrentTable& table = m_registers.Law() == 0 ? Law_Linear_list() : Law_Square_list();
    auto current = [&](int code) {
        // a code read back from the chip may exceed the 7-bit table: show it raw
        if (code < 0 || code >= static_cast<int>(table.size()))
            return QStringLiteral("code %1").arg(code);
        return currentDisplayText(table[static_cast<std::size_t>(code)]) + QStringLiteral("mA");
    };
    Backlight_Summary->setText(QStringLiteral("Daylight:\t   ") + current(m_registers.BLMX1()) +
                               QStringLiteral("\nOffice:\t   ") + current(m_registers.BLMX2()) +
                               QStringLiteral("\nDark:\t   ") + current(m_registers.BLMX3()));
}

void ALS_Setting_Tab::startALSThread()
{
    {
        std::lock_guard<std::mutex> lk(m_waitMutex);
        // a thread still polling keeps polling: exactly one per page
        if (m_threadAlive)
            return;
    }
    // A thread that ended by itself because CMP_AUTOEN became 0 is still joinable, and assigning
    // over it would end the program.
    if (m_thread.joinable())
        m_thread.join();
    m_stop = false;
    // Set here and not in the thread, so a second call sees it even before the thread has run.
    m_threadAlive = true;
    m_thread = std::thread(&ALS_Setting_Tab::readComparator, this);
    pthread_setname_np(m_thread.native_handle(), "comparator");
}

void ALS_Setting_Tab::stopALSThread()
{
    {
        std::lock_guard<std::mutex> lk(m_waitMutex);
        // Changed under the mutex so that the thread cannot miss the notify between testing m_stop
        // and going to sleep.
        m_stop = true;
    }
    m_waitCv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    m_threadAlive = false;
}

void ALS_Setting_Tab::readComparator()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(m_waitMutex);
            // The test and the clearing of m_threadAlive share one lock, so startALSThread() finds
            // either a thread that will test again or one that is ending, which it joins and
            // replaces.
            if (m_stop || m_registers.CMP_AUTOEN() == 0) {
                m_threadAlive = false;
                return;
            }
            // The wait comes before the first read too; a stop cuts the second short.
            m_waitCv.wait_for(lk, std::chrono::seconds(1), [this] { return m_stop.load(); });
            if (m_stop) {
                m_threadAlive = false;
                return;
            }
        }
        // Comparator 1 is the selected comparator until the page's comparator
        // controls exist.
        m_registers.read_CCFG();
        emit levelDisplayRequested();
    }
}

void ALS_Setting_Tab::setBLVDisplay()
{
    // Neither level detector of comparator 1 is enabled yet.
    const bool l2En = m_registers.L2_EN() != 0;
    const bool l3En = m_registers.L3_EN() != 0;
    if (!l2En && !l3En) {
        Level_Disp->setText(QStringLiteral("Off"));
        return;
    }
    const int l3 = m_registers.L3_OUT();
    const int l2 = m_registers.L2_OUT();
    // An L3_OUT other than 0 means Dark whatever L2_OUT is; with L3_OUT at 0, L2_OUT tells
    // Daylight (0) from Office (1).
    if (l3 == 0 && l2 == 0)
        Level_Disp->setText(QStringLiteral("Daylight"));
    else if (l3 == 0 && l2 == 1)
        Level_Disp->setText(QStringLiteral("Office"));
    else
        Level_Disp->setText(QStringLiteral("Dark"));
}
