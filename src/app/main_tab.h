#pragma once
// The tab container in the middle of the main window: home, backlight, sink,
// interrupt and ambient light sensing pages, with their tabs down the left side.

#include <QString>
#include <QTabWidget>

#include <array>
#include <chrono>

#include "app/pages/page_index.h"
#include "model/log_level.h"

class RegisterClass;
class ConnectionSession;
class ComparatorPoller;
class FeatureTabBase;
class UARTSetting;
class Home_Tab;
class Backlight_Setting_Tab;
class Sink_Setting_Tab;
class Interrupt_Setting_Tab;
class ALS_Setting_Tab;

class MainTab : public QTabWidget {
    Q_OBJECT
public:
    MainTab(RegisterClass& registers, ConnectionSession& session, ComparatorPoller& poller,
            QWidget* parent = nullptr);

    void DisableTabs();
    // The page of a tab (not its scroll area), makes a page current, and
    // enables or disables a page's tab.
    QWidget* page(PageIndex index) const;
    void showPage(PageIndex index);
    void enablePage(PageIndex index, bool enabled);
    // Runs the page's load_init, which writes the page's registers.
    void loadPage(PageIndex index);
    // The height the container needs to show the current page without
    // scrolling it, and all of its tabs.
    int currentPageHeight() const;
    // Backlight, sink, interrupt and ambient-light pages, in tab order.
    std::array<FeatureTabBase*, 4> featurePages() const;
    // Stops and joins the worker threads of the dialog and the pages. The
    // main window calls it before the register model goes away.
    void stopThreads();

    UARTSetting* uart_dialog = nullptr;
    Home_Tab* Home_Widget = nullptr;
    Backlight_Setting_Tab* Backlight_Widget = nullptr;
    Sink_Setting_Tab* Sink_Widget = nullptr;
    Interrupt_Setting_Tab* Interrupt_Widget = nullptr;
    ALS_Setting_Tab* ALS_Widget = nullptr;

    // The pause after each step of the reset.
    static constexpr std::chrono::milliseconds kResetStepWait{100};

public slots:
    // Returns every page's controls to their start values one at a time;
    // each change runs the page's own handler, which writes the registers.
    void ResetSettings();
    // Registers were written from outside the pages: every feature page
    // shows what the mirror holds, sending nothing.
    void followChip();

signals:
    void statusUpdated(const QString& text);
    void updateLogs(LogLevel level, const QString& text);

private:
    RegisterClass& m_registers;
    ConnectionSession& m_session;
};
