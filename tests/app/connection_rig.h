#pragma once
// Shared fixture of the whole-window tests: the main window on its own link,
// the simulated board on a pseudo-terminal, and small helpers to drive them.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include "app/pages/als_tab.h"
#include "app/pages/backlight_tab.h"
#include "app/pages/interrupt_tab.h"
#include "app/pages/sink_tab.h"
#include "app/pages/home_tab.h"
#include "app/shell/log_box_base.h"
#include "app/main_tab.h"
#include "app/main_window.h"
#include "model/register_class.h"
#include "app/shell/uart_setting.h"
#include "app/style/widget_configs.h"
#include "board_sim.h"
#include "mw/bkl52x_system.h"
#include "mw/system_mod.h"
#include "phy/uart_shared_state.h"
#include "gui_test_support.h"

Q_DECLARE_METATYPE(SimChip)

namespace rig {

using namespace gui_test;

inline const QStringList kBulkOrder = {"MDCR",  "MDCR2", "INTR_EN", "CFGR",   "BLSEN",  "BLOFF",  "BLDIM",  "BLFR",
                                "BLMX1", "BLMX2", "BLMX3",   "BLDM1",  "BLDM2",  "BLDM3",  "ISCFR",  "ISCC",
                                "ISCT1", "ISCT2", "ISCF",    "ISC7",   "ISC6",   "ISC5",   "ISC4",   "ISC3",
                                "ISC2",  "ISC1",  "CCFG",    "CCFG2",  "L2_TRP", "L2_HYS", "L3_TRP", "L3_HYS"};

// A frame the board should receive: register, READ or WRITE, and the value
// written.
struct Expected {
    QString reg;
    int access;
    int value;
};

inline int codeOf(const QString& reg)
{
    return *commandCodeOf(("BKL52X_MOD_" + reg).toStdString());
}

// The register a frame's command code names ("CFGR"), or "code N" for a code
// that names none.
inline QString registerNameOf(int code)
{
    if (const auto name = commandNameOf(code))
        return QString::fromStdString(*name).remove(QStringLiteral("BKL52X_MOD_"));
    return QStringLiteral("code %1").arg(code);
}

// Frames the connect sequence sends: the identifier read, three version
// reads, the bulk write of the start values, then the lamp.
constexpr std::size_t kConnectFrames = 37;

// The program's own waits, or short ones for tests whose subject is not a
// wait: no open wait, no identifier wait, a 50 ms disconnect wait. The 50 ms
// pause before every register transaction stays as it is in both.
enum class Waits { Real, Short };

struct Rig {
    BoardSim sim;
    std::shared_ptr<UartSharedState> transport;
    std::unique_ptr<System_Mod> module;
    std::unique_ptr<MainWindow> window;

    explicit Rig(SimChip chip, Waits waits = Waits::Real) : sim(BoardSimOptions{chip, {}, nullptr})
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
// dialog and presses Connect: the sequence runs before click() returns.
inline void connectTo(Rig& rig, const QString& port)
{
    rig.home().Activate_button->click();
    QVERIFY(rig.dialog().isVisible());
    rig.dialog().COM_cbox->setEditText(port);
    rig.dialog().Connect_Button_->click();
    QVERIFY(!rig.dialog().isVisible());
}

inline void expectConnected(Rig& rig, bool bkl520)
{
    QVERIFY(rig.system().connected_flag);
    QVERIFY(rig.system().uart_open_flag);
    QVERIFY(rig.system().read_loop);
    QVERIFY(rig.home().Activate_button->isChecked());
    for (int tab = 1; tab <= 3; ++tab)
        QVERIFY(rig.tabs().isTabEnabled(tab));
    QCOMPARE(rig.tabs().isTabEnabled(4), bkl520);
}

// Connects the window to its simulated board (already started) through the
// home page and waits until the board has received every frame of the
// connect sequence.
inline void connectToBoard(Rig& rig, bool bkl520 = true)
{
    connectTo(rig, QString::fromStdString(rig.sim.slavePath()));
    expectConnected(rig, bkl520);
    QVERIFY(rig.sim.waitForReceived(kConnectFrames, std::chrono::milliseconds(3000)));
}

// The board has answered every frame it received and no reply is in flight:
// both hold for 200 ms on end (a loaded machine may take a while to move a
// reply from the port to the reply queue). Returns whether that happened
// within the deadline.
inline bool linkSettled(Rig& rig, std::chrono::milliseconds deadline = std::chrono::milliseconds(10000))
{
    QElapsedTimer total;
    total.start();
    QElapsedTimer quiet;
    quiet.start();
    std::size_t lastQueued = rig.module->middlewareQueue()._get_queues_size();
    while (total.elapsed() < deadline.count()) {
        const std::size_t queued = rig.module->middlewareQueue()._get_queues_size();
        const bool answered = rig.sim.sent().size() >= rig.sim.received().size();
        if (!answered || queued != lastQueued || rig.transport->transportQueue()._get_queues_size() != 0)
            quiet.restart();
        lastQueued = queued;
        if (quiet.elapsed() >= 200)
            return true;
        QTest::qWait(10);
    }
    return false;
}

} // namespace rig
