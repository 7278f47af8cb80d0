#pragma once
// The one top-level window: title row with the logos, the tab container, the
// log and generic read/write areas, and the status row with the firmware
// version and the two lamps. Owns the system object and the register model.

#include <QList>
#include <QMainWindow>
#include <QPushButton>
#include <QString>

#include <chrono>
#include <memory>

class BKL52XSystem;
class System_Mod;
class RegisterClass;
class ConnectionSession;
class ComparatorPoller;
class SequenceWaiter;
class MainTab;
class LogBoxBase;
class RWWidget;
class Frame_Divider;
class RWButton;
class RegisterMapWindow;
class RecorderWindow;
class QPushButton;
class QCloseEvent;
class QResizeEvent;
class PageScrollArea;
class QGridLayout;
class QLabel;
class QStatusBar;
class WindowEndpoint;

class Clear_Logs_Button : public QPushButton {
    Q_OBJECT
public:
    explicit Clear_Logs_Button(QWidget* parent = nullptr);
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The waits of the connection that tests may shorten; the program always
    // runs with the defaults.
    struct Waits {
        std::chrono::milliseconds identifierWait{1000};
        std::chrono::milliseconds disconnectWait{2000};
    };

    // module: the process-wide system module; it must outlive the window.
    explicit MainWindow(System_Mod& module, QWidget* parent = nullptr);
    MainWindow(System_Mod& module, Waits waits, QWidget* parent = nullptr);
    // Stops the pages' and the dialog's threads, then takes the widgets down
    // before the register model and the system object they refer to.
    ~MainWindow() override;

    std::unique_ptr<BKL52XSystem> BKL52X_System;
    std::unique_ptr<RegisterClass> Registers;
    // The connection and the comparator poller run threads: the window owns
    // them beside the register model, and the pages forward to them.
    std::unique_ptr<ConnectionSession> Session;
    std::unique_ptr<ComparatorPoller> Comparator_Poller;
    // Spends the long sequences' waits with the window alive.
    std::unique_ptr<SequenceWaiter> Waiter;

    QLabel* BKL_Logo = nullptr;
    QLabel* Vendrel_Logo = nullptr;
    MainTab* Main_Tab_Widget = nullptr;
    QStatusBar* Status_Bar = nullptr;
    LogBoxBase* Main_Logs = nullptr;
    RWWidget* Main_Read_Write = nullptr;
    Clear_Logs_Button* CL_Button = nullptr;
    QLabel* FW_Version_Disp = nullptr;
    Frame_Divider* VDivider = nullptr;
    RWButton* Switch_RW_Button = nullptr;
    QLabel* GreenLED = nullptr;
    QLabel* YellowLED = nullptr;

    QGridLayout* Main_Layout = nullptr;
    QGridLayout* Title_Layout = nullptr;
    QGridLayout* Bottom_Layout = nullptr;
    QGridLayout* Logs_Layout = nullptr;
    QGridLayout* RW_Layout = nullptr;
    QGridLayout* Status_Layout = nullptr;

    // Opens the register map (beside the "GENERIC R/W" heading), a window of
    // its own that lives as long as this one.
    QPushButton* Register_Map_Button = nullptr;
    RegisterMapWindow* Register_Map = nullptr;
    QPushButton* Recorder_Button = nullptr;
    RecorderWindow* Recorder = nullptr;

    // The log and generic areas side by side, and the generic area's scroller.
    QWidget* Bottom_Widget = nullptr;
    PageScrollArea* Generic_Scroll = nullptr;

    // Serves the board to scripts while connected; the label in the status
    // bar says how many are attached.
    WindowEndpoint* Endpoint = nullptr;
    QLabel* Script_Clients = nullptr;
    // Names the network port (rfc2217://, socket://) while connected over one.
    QLabel* Remote_Port = nullptr;

    // The least height of the log panel in the window: on a small screen the
    // log gives up height before the page does.
    static constexpr int kLogMinimumHeight = 40;

    // Every control Tab reaches now, in the order it reaches them: the page
    // tabs down the left side, the current page, the log area (Clear Logs,
    // the log), the generic area (MAP, Recorder, Switch, the panel).
    QList<QWidget*> focusStops() const;

public slots:
    void setGenRWState(bool b_enable);
    void switchFunc(bool checked);
    void tab_selected();
    void toggleLED(const QString& led, bool b_enable);
    void ConnectionInterrupted();
    void exit_app();
    void showRegisterMap();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Tab and Shift+Tab go through focusStops(), around the whole window.
    bool focusNextPrevChild(bool next) override;

private:
    void connectSignals();
    void buildLayout();
    // The map's requests and editing are in reach only while connected and
    // not in generic mode; the map says why otherwise.
    void updateRegisterMapAccess();
    // Shows the network port in the status bar; an empty or local port hides it.
    void showRemotePort(const QString& port);
    // Shares the height between the tab container and the bottom row.
    void fitRows(int height);
};
