#include "app/main_tab.h"

#include <QComboBox>
#include <QIcon>
#include <QPushButton>
#include <QTabBar>

#include <thread>

#include "app/pages/als_tab.h"
#include "app/pages/backlight_tab.h"
#include "app/pages/home_tab.h"
#include "app/pages/interrupt_tab.h"
#include "app/pages/sink_tab.h"
#include "app/shell/uart_setting.h"
#include "app/style/widget_configs.h"
#include "model/register_class.h"
#include "session/connection_session.h"

MainTab::MainTab(RegisterClass& registers, BKL52XSystem& system, ConnectionSession& session,
                 ComparatorPoller& poller, QWidget* parent)
    : QTabWidget(parent), m_registers(registers), m_system(system)
{
    uart_dialog = new UARTSetting(session, this);
    Home_Widget = new Home_Tab(*uart_dialog, m_system, m_registers, this);
    Backlight_Widget = new Backlight_Setting_Tab(m_system, m_registers, this);
    Sink_Widget = new Sink_Setting_Tab(m_system, m_registers, this);
    Interrupt_Widget = new Interrupt_Setting_Tab(m_system, m_registers, this);
    ALS_Widget = new ALS_Setting_Tab(m_system, m_registers, poller, this);

    addTab(Home_Widget, QIcon(QStringLiteral("GUI_Images/home.png")), QString());
    addTab(Backlight_Widget, QIcon(QStringLiteral("GUI_Images/backlight.png")), QString());
    addTab(Sink_Widget, QIcon(QStringLiteral("GUI_Images/sink.png")), QString());
    addTab(Interrupt_Widget, QIcon(QStringLiteral("GUI_Images/interruptr.png")), QString());
    addTab(ALS_Widget, QIcon(QStringLiteral("GUI_Images/sensor.png")), QString());

    connect(Home_Widget, &Home_Tab::enableTab, this, &QTabWidget::setTabEnabled);
    connect(Home_Widget->Reset_button, &QPushButton::pressed, this, &MainTab::ResetSettings);
    // Whatever ended the connection, the mirror is back at its reset state:
    // the pages show their start positions again, writing nothing.
    connect(&session, &ConnectionSession::connectionClosed, this, [this] {
        for (Feature_Tab_Base* page : featurePages())
            page->restoreStartState();
    });

    const char* const whatsThis[] = {"Home", "Backlight Setting", "Sink Setting", "Interrupt Enable",
                                     "Ambient Light Sensing"};
    for (int i = 0; i < count(); ++i)
        tabBar()->setTabWhatsThis(i, QString::fromLatin1(whatsThis[i]));

    DisableTabs();
    setIconSize(QSize(50, 70));
    setTabPosition(QTabWidget::West);
    setTabShape(QTabWidget::Rounded);
    setElideMode(Qt::ElideLeft);
}

void MainTab::DisableTabs()
{
    setCurrentIndex(0);
    for (int i = 1; i <= 4; ++i)
        setTabEnabled(i, false);
}

std::array<Feature_Tab_Base*, 4> MainTab::featurePages() const
{
    return {Backlight_Widget, Sink_Widget, Interrupt_Widget, ALS_Widget};
}

void MainTab::stopThreads()
{
    uart_dialog->stopReadData();
    ALS_Widget->stopALSThread();
}

void MainTab::ResetSettings()
{
    // The feature pages' controls are reset one by one through their own
    // handlers; of those, only the port chooser exists so far.
    uart_dialog->COM_cbox->setEditText(QString());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    emit updateLogs(QStringLiteral("DEBUG"), QStringLiteral("\nRESET DONE"));
    emit statusUpdated(QStringLiteral("RESET Successful"));
}
