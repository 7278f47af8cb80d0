// How long the GUI thread goes without handling events during the window's
// long sequences: connect, reset, "Reload Settings" and a backlight law change.
//
// The whole main window runs offscreen against the simulated board on a
// pseudo-terminal with the program's real waits. A 2 ms timer runs on the GUI
// thread; the longest gap between two of its ticks while a sequence runs is
// the longest time the window could not paint or answer the desktop.
//
// Usage: sequence_window_bench [rounds]   (default 3)

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "app/pages/als_tab.h"
#include "app/pages/backlight_tab.h"
#include "app/style/widget_configs.h"
#include "rig/window.h"

namespace {

struct GapMeter {
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    bool on = false;
    QTimer timer;

    GapMeter()
    {
        timer.setInterval(2);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            if (on)
                longest = std::max(longest, now - last);
            last = now;
        });
        clock.start();
        timer.start();
    }

    // Runs the sequence and returns {wall ms, longest gap ms}.
    std::pair<double, double> measure(const std::function<void()>& sequence)
    {
        QApplication::processEvents();
        longest = 0;
        last = clock.nsecsElapsed();
        on = true;
        const qint64 start = clock.nsecsElapsed();
        sequence();
        const qint64 end = clock.nsecsElapsed();
        longest = std::max(longest, end - last); // the stretch up to the sequence's return
        on = false;
        return {(end - start) / 1e6, longest / 1e6};
    }
};

void report(const char* name, std::vector<std::pair<double, double>> runs)
{
    std::sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.second < b.second; });
    double worst = 0, wall = 0;
    for (auto& r : runs) {
        worst = std::max(worst, r.second);
        wall += r.first;
    }
    std::printf("%-28s runs %zu  wall %8.0f ms (mean)  longest gap: median %6.1f ms, worst %6.1f ms\n", name,
                runs.size(), wall / runs.size(), runs[runs.size() / 2].second, worst);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    rig::Rig rig(SimChip::BKL520, rig::Waits::Real);
    if (!rig.sim.start()) {
        std::fprintf(stderr, "simulated board: %s\n", rig.sim.lastError().c_str());
        return 1;
    }
    MainTab& tabs = rig.tabs();
    GapMeter meter;

    std::vector<std::pair<double, double>> connects, resets, reloads, laws;
    for (int round = 0; round < rounds; ++round) {
        connects.push_back(meter.measure([&] {
            rig::pressConnect(rig, testrig::portOf(rig.sim));
        }));
        if (!tabs.isTabEnabled(1)) {
            std::fprintf(stderr, "not connected\n");
            return 1;
        }
        Backlight_Setting_Tab& bl = *tabs.Backlight_Widget;
        bl.Day_bright_slider->setValue(1000);
        bl.Office_bright_slider->setValue(700);
        bl.Level_office_button->setChecked(true);
        laws.push_back(meter.measure([&] { bl.Law_cbox->setCurrentIndex(1); }));
        reloads.push_back(meter.measure([&] { tabs.ALS_Widget->Reload_Button->click(); }));
        resets.push_back(meter.measure([&] { emit tabs.Home_Widget->Reset_button->pressed(); }));
        tabs.setCurrentIndex(0);
        tabs.Home_Widget->Activate_button->click(); // disconnect
    }
    report("connect", connects);
    report("backlight law change", laws);
    report("Reload Settings", reloads);
    report("reset of all settings", resets);
    return 0;
}
