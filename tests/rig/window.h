#pragma once
// The main window on its own link beside the simulated board on a
// pseudo-terminal, connected through the home page as a user connects it.

#include <QString>

#include <chrono>
#include <memory>

#include "app/main_tab.h"
#include "app/main_window.h"
#include "app/pages/home_tab.h"
#include "app/shell/log_box_base.h"
#include "app/shell/uart_setting.h"
#include "app/style/widget_configs.h"
#include "board.h"
#include "model/register_class.h"
#include "mw/bkl52x_system.h"
#include "mw/system_mod.h"
#include "phy/uart_shared_state.h"

namespace rig {

// The program's own waits, or short ones for tests whose subject is not a
// wait: no open wait, no identifier wait, a 50 ms disconnect wait. The 50 ms
// pause before every register transaction stays as it is in both.
enum class Waits { Real, Short };

struct Rig {
    BoardSim sim;
    std::shared_ptr<UartSharedState> transport;
    std::unique_ptr<System_Mod> module;
    std::unique_ptr<MainWindow> window;

    explicit Rig(SimChip chip = SimChip::BKL520, Waits waits = Waits::Real) : sim(testrig::chipOptions(chip))
    {
        using namespace std::chrono_literals;
        const bool real = waits == Waits::Real;
        transport = real ? std::make_shared<UartSharedState>() : std::make_shared<UartSharedState>(0ms);
        transport->debugSink().setOutput(nullptr);
        module = std::make_unique<System_Mod>(transport);
        window = real ? std::make_unique<MainWindow>(*module)
                      : std::make_unique<MainWindow>(*module, MainWindow::Waits{0ms, 50ms});
    }
    MainTab& tabs() { return *window->Main_Tab_Widget; }
    Home_Tab& home() { return *tabs().Home_Widget; }
    UARTSetting& dialog() { return *tabs().uart_dialog; }
    BKL52XSystem& system() { return *window->BKL52X_System; }
    RegisterClass& registers() { return *window->Registers; }
    QString log() { return window->Main_Logs->toPlainText(); }
};

// Presses the connect button of the home page, types the port into the
// dialog and presses Connect: the sequence runs before this returns.
inline void pressConnect(Rig& rig, const QString& port)
{
    rig.home().Activate_button->click();
    rig.dialog().COM_cbox->setEditText(port);
    rig.dialog().Connect_Button_->click();
}

// Connects the window to its board (already started) through the home page;
// whether the pages opened (the connection held).
inline bool connectWindow(Rig& rig)
{
    pressConnect(rig, testrig::portOf(rig.sim));
    return rig.tabs().isTabEnabled(1);
}

} // namespace rig
