#include "app/main_tab.h"

#include <QComboBox>
#include <QSlider>
#include <QIcon>
#include <QPushButton>
#include <QTabBar>

#include <initializer_list>

#include "app/pages/als_tab.h"
#include "app/pages/backlight_tab.h"
#include "app/pages/home_tab.h"
#include "app/pages/interrupt_tab.h"
#include "app/pages/sink_tab.h"
#include "app/shell/busy_cursor.h"
#include "app/shell/page_scroll_area.h"
#include "app/shell/uart_setting.h"
#include "app/style/widget_configs.h"
#include "model/register_class.h"
#include "session/connection_session.h"
#include "session/sequence_waiter.h"
#include "app/style/picture_paths.h"

MainTab::MainTab(RegisterClass& registers, ConnectionSession& session,
                 ComparatorPoller& poller, QWidget* parent)
    : QTabWidget(parent), m_registers(registers), m_session(session)
{
    uart_dialog = new UARTSetting(session, this);
    Home_Widget = new Home_Tab(*uart_dialog, m_registers, this);
    Backlight_Widget = new Backlight_Setting_Tab(m_registers, this);
    Sink_Widget = new Sink_Setting_Tab(m_registers, this);
    Interrupt_Widget = new Interrupt_Setting_Tab(m_registers, this);
    ALS_Widget = new ALS_Setting_Tab(m_registers, poller, this);

    // Each page scrolls where the window is smaller than the page.
    for (const PageEntry& entry : kPages)
        addTab(new PageScrollArea(page(entry.index)), QIcon(picturePath(QString::fromLatin1(entry.icon))), QString());

    connect(Home_Widget, &Home_Tab::enableTab, this, &QTabWidget::setTabEnabled);
    connect(Home_Widget->Reset_button, &QPushButton::pressed, this, &MainTab::ResetSettings);
    // The controls that start connect, disconnect, reset and reload: a press
    // on them made while a sequence runs does not start another afterwards.
    if (SequenceWaiter* waiter = session.sequenceWaiter()) {
        for (QObject* starter : std::initializer_list<QObject*>{
                 Home_Widget->Activate_button, Home_Widget->Reset_button, uart_dialog->Connect_Button_,
                 ALS_Widget->Reload_Button})
            waiter->guardStarter(starter);
    }
    for (FeatureTabBase* page : featurePages())
        page->setSequenceWaiter(session.sequenceWaiter());
    // Whatever ended the connection, the mirror is back at its reset state:
    // the pages show their start positions again, writing nothing.
    connect(&session, &ConnectionSession::connectionClosed, this, [this] {
        for (FeatureTabBase* page : featurePages())
            page->restoreStartState();
    });

    // The tabs show only a picture: each says what it is.
    for (const PageEntry& entry : kPages) {
        const int tab = tabOf(entry.index);
        const QString name = QString::fromLatin1(entry.name);
        tabBar()->setTabWhatsThis(tab, name);
        tabBar()->setTabToolTip(tab, name);
#if QT_CONFIG(accessibility)
        tabBar()->setAccessibleTabName(tab, name);
#endif
    }

    DisableTabs();
    setIconSize(QSize(50, 70));
    setTabPosition(QTabWidget::West);
    setTabShape(QTabWidget::Rounded);
    setElideMode(Qt::ElideLeft);
}

int MainTab::currentPageHeight() const
{
    const QWidget* current = currentWidget();
    if (!current)
        return minimumSizeHint().height();
    // The container's own hint is the tallest page's plus the pane around it.
    int tallest = 0;
    for (int i = 0; i < count(); ++i)
        tallest = qMax(tallest, widget(i)->sizeHint().height());
    const int around = qMax(0, sizeHint().height() - tallest);
    // Never less than the whole tab bar: its scroll arrows are the last resort
    // of a screen shorter than any laptop's.
    return qMax(current->sizeHint().height() + around, tabBar()->sizeHint().height() + around);
}

QWidget* MainTab::page(PageIndex index) const
{
    switch (index) {
    case PageIndex::Home:
        return Home_Widget;
    case PageIndex::Backlight:
        return Backlight_Widget;
    case PageIndex::Sink:
        return Sink_Widget;
    case PageIndex::Interrupt:
        return Interrupt_Widget;
    case PageIndex::AmbientLight:
        return ALS_Widget;
    }
    return nullptr;
}

void MainTab::showPage(PageIndex index)
{
    setCurrentIndex(tabOf(index));
}

void MainTab::enablePage(PageIndex index, bool enabled)
{
    setTabEnabled(tabOf(index), enabled);
}

void MainTab::loadPage(PageIndex index)
{
    if (index == PageIndex::Home)
        Home_Widget->load_init();
    else
        static_cast<FeatureTabBase*>(page(index))->load_init();
}

void MainTab::DisableTabs()
{
    showPage(PageIndex::Home);
    for (PageIndex feature : kFeaturePages)
        enablePage(feature, false);
}

std::array<FeatureTabBase*, 4> MainTab::featurePages() const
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
    SequenceWaiter* waiter = m_session.sequenceWaiter();
    // One reset at a time: input is held back during its waits, and a reset
    // asked for from inside another sequence would run half-way into it.
    if (waiter && waiter->inSequence())
        return;
    SequenceWaiter::Scope sequence(waiter);
    const BusyCursor busy;
    const auto step = [waiter] { SequenceWaiter::waitOn(waiter, kResetStepWait); };

    // Every step sets a control; where its value really changes, the page's
    // own handler stores the fields and writes the registers.
    uart_dialog->COM_cbox->setEditText(QString());
    step();

    Backlight_Setting_Tab& bl = *Backlight_Widget;
    bl.Backlight_Tab->setCurrentIndex(0);
    step();
    bl.Level_daylight_button->setChecked(true);
    step();
    bl.Law_cbox->setCurrentIndex(0);
    step();
    for (QSlider* slider : {bl.Day_bright_slider, bl.Office_bright_slider, bl.Dark_bright_slider,
                            bl.Off_timeout_slider, bl.Day_dim_slider, bl.Office_dim_slider, bl.Dark_dim_slider,
                            bl.Dim_timeout_slider, bl.Fade_in_slider, bl.Fade_out_slider}) {
        slider->setValue(0);
        step();
    }

    Sink_Setting_Tab& sink = *Sink_Widget;
    for (QPushButton* button : {static_cast<QPushButton*>(sink.S1_button), static_cast<QPushButton*>(sink.S2_button),
                                static_cast<QPushButton*>(sink.S3_button), static_cast<QPushButton*>(sink.S4_button),
                                static_cast<QPushButton*>(sink.S5_button), static_cast<QPushButton*>(sink.S6_button),
                                static_cast<QPushButton*>(sink.S7_button)}) {
        button->setChecked(false);
        step();
    }
    const std::initializer_list<QSlider*> sinkSliders = {
        sink.S1_Current_slider, sink.S1_Timeout_Slider, sink.S2_Current_slider, sink.S2_Timeout_Slider,
        sink.S3_Current_slider, sink.S3_Timeout_Slider, sink.S4_Current_slider, sink.S4_Timeout_Slider,
        sink.S5_Current_slider, sink.S5_Timeout_Slider, sink.S6_Current_slider, sink.S6_Timeout_Slider,
        sink.S7_Current_slider, sink.S7_Timeout_Slider};
    for (QSlider* slider : sinkSliders) {
        slider->setValue(0);
        step();
    }
    for (QComboBox* box : {static_cast<QComboBox*>(sink.Sink_On_Time_Cbox), static_cast<QComboBox*>(sink.Sink_Law_Cbox),
                           static_cast<QComboBox*>(sink.Sink_Fade_In), static_cast<QComboBox*>(sink.Sink_Fade_Out)}) {
        box->setCurrentIndex(0);
        step();
    }

    Interrupt_Setting_Tab& intr = *Interrupt_Widget;
    for (QPushButton* button : {static_cast<QPushButton*>(intr.Short_Button), static_cast<QPushButton*>(intr.OVP_Button),
                                static_cast<QPushButton*>(intr.TSD_Button)}) {
        button->setChecked(false);
        step();
    }

    ALS_Setting_Tab& als = *ALS_Widget;
    // Comparator 2 selected: its own handler turns it off first (its detector
    // enables, its interrupt enable and selection), so that the chip is never
    // left with both comparators enabled.
    if (als.COMP2_Button->isChecked()) {
        als.COMP2_Button->setChecked(false);
        step();
    }
    als.COMP1_Button->setChecked(true);
    als.Level_Disp->setText(QStringLiteral("OFF"));
    step();
    als.L2_Threshold->setValue(0);
    step();
    als.L3_Threshold->setValue(0);
    step();
    als.L2_Hysteresis->setValue(0);
    step();
    als.L3_Hysteresis->setValue(0);

    emit updateLogs(LogLevel::Debug, QStringLiteral("\nRESET DONE"));
    emit statusUpdated(QStringLiteral("RESET Successful"));
}

void MainTab::followChip()
{
    for (FeatureTabBase* page : featurePages())
        page->followChip();
}
