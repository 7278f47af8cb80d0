// Register map benchmark: the time of "Read all from chip" for the 37
// registers (bound by the register model's 50 ms pause before each request,
// so about 37 x 50 ms) and the cost of one live update of the map (one
// register row and its fields redrawn from a value, as a page's write or a
// decoded reply makes it).
//
// The whole main window runs offscreen on its own link to the simulated board
// on a pseudo-terminal, connected through the port dialog as a user would.
//
// Usage: register_map_window_bench [read-all-runs [updates]]   (default 5 20000)
// ctest runs it once with "1 200" as a smoke test of the figures' path.

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/shell/register_map_window.h"
#include "app/style/widget_configs.h"
#include "rig/window.h"

namespace {

using namespace std::chrono_literals;

void drain(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int updates = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20000;

    rig::Rig rig(SimChip::BKL520, rig::Waits::Short);
    if (!testrig::startBoard(rig.sim, "register_map_window_bench"))
        return 1;
    auto& window = rig.window;
    window->resize(1600, 900);
    window->show();
    MainTab& tabs = rig.tabs();
    if (!rig::connectWindow(rig)) {
        std::fprintf(stderr, "register_map_window_bench: the connection to the simulated board failed\n");
        return 1;
    }
    drain(300);
    window->showRegisterMap();
    RegisterMapWindow& map = *window->Register_Map;
    drain(50);

    std::vector<double> readAll;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        if (!map.readAllFromChip())
            ++failures;
        readAll.push_back(t.nsecsElapsed() / 1e6);
        drain(50);
    }

    // One live update: the register's row, its fields and their meanings.
    // Alternating values make every call a real change of the texts.
    const int cfgr = static_cast<int>(RegisterClass::Value::CFGR);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < updates; ++i)
        map.showRegister(cfgr, (i & 1) ? 0x5A : 0x25);
    const double perUpdateUs = t.nsecsElapsed() / 1e3 / updates;
    // The same through the signal, as a reply decoded on the read-data
    // thread reaches it (queued to the GUI thread): posting and delivery.
    const int isc7 = static_cast<int>(RegisterClass::Value::ISC7);
    t.restart();
    for (int i = 0; i < updates; ++i)
        emit window->Registers->registerDecoded(isc7, (i & 1) ? 0x11 : 0x22);
    QCoreApplication::processEvents();
    const double perSignalUs = t.nsecsElapsed() / 1e3 / updates;

    std::printf("register map: Read all from chip, 37 registers, %d run(s): median %.0f ms, min %.0f ms, max %.0f ms "
                "(%.1f ms a register; %d run(s) with a missing reply)\n",
                runs, median(readAll), *std::min_element(readAll.begin(), readAll.end()),
                *std::max_element(readAll.begin(), readAll.end()), median(readAll) / 37.0, failures);
    std::printf("register map: one live update of a register row with its fields: %.1f us (%d updates)\n",
                perUpdateUs, updates);
    std::printf("register map: one live update through the model's signal, direct: %.1f us\n", perSignalUs);

    tabs.Home_Widget->Activate_button->click(); // disconnect
    drain(100);
    window.reset();
    return failures == 0 ? 0 : 1;
}
