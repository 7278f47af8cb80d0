#include "app/pages/als_tab.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/style/widget_configs.h"
#include "model/led_current_tables.h"
#include "model/page_defaults.h"
#include "model/register_class.h"
#include "session/comparator_poller.h"

ALS_Setting_Tab::ALS_Setting_Tab(BKL52XSystem& system, RegisterClass& registers, ComparatorPoller& poller,
                                 QWidget* parent)
    : Feature_Tab_Base(system, registers, parent), m_poller(poller)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(makeTitleStrip(QStringLiteral("GUI_Images/als_label.png")), 0, Qt::AlignTop | Qt::AlignRight);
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
    // The poller's passes end on the GUI thread.
    connect(&m_poller, &ComparatorPoller::polled, this, &ALS_Setting_Tab::setBLVDisplay, Qt::QueuedConnection);
}

ALS_Setting_Tab::~ALS_Setting_Tab()
{
    stopALSThread();
}

void ALS_Setting_Tab::load_init()
{
    writeAlsDefaults(m_registers);
    read_backlight_setting();
    startALSThread();
}

void ALS_Setting_Tab::read_backlight_setting()
{
    const LedCurrentTable& table = ledCurrentTableForLaw(m_registers.Law());
    Backlight_Summary->setText(QStringLiteral("Daylight:\t   ") + ledCurrentText(table, m_registers.BLMX1()) +
                               QStringLiteral("\nOffice:\t   ") + ledCurrentText(table, m_registers.BLMX2()) +
                               QStringLiteral("\nDark:\t   ") + ledCurrentText(table, m_registers.BLMX3()));
}

void ALS_Setting_Tab::startALSThread()
{
    m_poller.start();
}

void ALS_Setting_Tab::stopALSThread()
{
    m_poller.stop();
}

bool ALS_Setting_Tab::comparatorThreadRunning() const
{
    return m_poller.running();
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
    if (l3 == 0 && l2 == 0)
        Level_Disp->setText(QStringLiteral("Daylight"));
    else if (l3 == 0 && l2 == 1)
        Level_Disp->setText(QStringLiteral("Office"));
    else
        Level_Disp->setText(QStringLiteral("Dark"));
}
