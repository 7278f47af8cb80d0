// Backlight page benchmark: how long each handler holds the GUI thread beyond
// the 50 ms pause that every register write takes by design.
//
// The whole main window runs offscreen on its own link to the simulated board
// on a pseudo-terminal, connected through the port dialog as a user would,
// with the backlight page current and the log panel filling as usual. Each
// scenario changes one control many times, alternating between two values so
// that every call is a real change. For each call the wall time of the change
// (the handler and everything it runs synchronously: register composition,
// frame build and write, log panel and status bar) is measured, the register
// transactions it ran are counted from the register model's status signal,
// and the excess is
//     wall time - 50 ms x transactions.
// The excess holds the sleep's own overshoot; a calibration line shows how
// much a bare 50 ms sleep overshoots on this machine.
//
// Usage: backlight_page_bench [calls-per-scenario]   (default 20)

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTextDocument>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/pages/backlight_tab.h"
#include "app/style/widget_configs.h"
#include "rig/window.h"

namespace {

using namespace std::chrono_literals;
constexpr double kPauseMs = 50.0;

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double rank = p / 100.0 * double(v.size() - 1);
    const auto lo = static_cast<std::size_t>(rank);
    const auto hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (rank - double(lo));
}

struct Result {
    std::string name;
    int calls = 0;
    int minWrites = 0;
    int maxWrites = 0;
    std::vector<double> excessMs;
    std::vector<double> excessPerWriteMs; // calls with at least one write
};

// Lets the replies of the previous scenario be decoded and their log lines
// reach the panel, outside any measurement.
void drain(int writes)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 100 + 60 * writes)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int calls = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    QApplication app(argc, argv);

    std::vector<Result> results;
    std::vector<Result> breakdown;
    double sleepMedian = 0, sleepMax = 0;
    int logLines = 0;
    {

        rig::Rig rig(SimChip::BKL520, rig::Waits::Short);
        if (!testrig::startBoard(rig.sim, "backlight_page_bench"))
            return 1;
        auto& window = rig.window;
        window->resize(1600, 900);
        window->show();
        MainTab& tabs = rig.tabs();

        if (!rig::connectWindow(rig)) {
            std::fprintf(stderr, "backlight_page_bench: the connection to the simulated board failed\n");
            return 1;
        }
        drain(40);
        tabs.setCurrentIndex(1);
        drain(3);
        Backlight_Setting_Tab& p = *tabs.Backlight_Widget;

        int transactions = 0;
        QObject::connect(window->Registers.get(), &RegisterClass::statusUpdated, [&transactions] { ++transactions; });

        // One scenario: `setup` once (not measured), then `change(i)` for
        // i = 0 .. n-1, each measured.
        auto run = [&](const std::string& name, int n, const std::function<void()>& setup,
                       const std::function<void(int)>& change) {
            setup();
            drain(25);
            Result r;
            r.name = name;
            r.minWrites = 1 << 30;
            for (int i = 0; i < n; ++i) {
                transactions = 0;
                QElapsedTimer t;
                t.start();
                change(i);
                const double ms = double(t.nsecsElapsed()) / 1e6;
                const int writes = transactions;
                const double excess = ms - kPauseMs * writes;
                r.excessMs.push_back(excess);
                if (writes > 0)
                    r.excessPerWriteMs.push_back(excess / writes);
                r.minWrites = std::min(r.minWrites, writes);
                r.maxWrites = std::max(r.maxWrites, writes);
                ++r.calls;
                // a drag delivers its steps back to back; single changes are let settle
                if (writes > 0 && n <= calls)
                    drain(writes);
            }
            drain(5);
            results.push_back(std::move(r));
        };

        run("bright slider, next table step", calls, [&] { p.Day_bright_slider->setValue(260); },
            [&](int i) { p.Day_bright_slider->setValue(i % 2 ? 260 : 261); });
        run("bright slider, same table step", calls, [&] { p.Day_bright_slider->setValue(26); },
            [&](int i) { p.Day_bright_slider->setValue(i % 2 ? 26 : 27); });
        run("office dim slider, daylight button in turn", calls, [&] { p.Level_daylight_button->setChecked(true); },
            [&](int i) {
                // each call moves the office dim slider and then puts the level back
                if (i % 2 == 0)
                    p.Office_dim_slider->setValue(p.Office_dim_slider->value() == 500 ? 600 : 500);
                else
                    p.Level_daylight_button->click();
            });
        run("level button move", calls, [&] { p.Level_daylight_button->setChecked(true); },
            [&](int i) { (i % 2 ? p.Level_daylight_button : p.Level_office_button)->click(); });
        run("law change, office level, six sliders set", calls,
            [&] {
                p.Law_cbox->setCurrentIndex(0);
                p.Day_bright_slider->setValue(100);
                p.Day_dim_slider->setValue(50);
                p.Office_bright_slider->setValue(200);
                p.Office_dim_slider->setValue(700);
                p.Dark_bright_slider->setValue(3000);
                p.Dark_dim_slider->setValue(261);
                p.Level_office_button->setChecked(true);
            },
            [&](int i) { p.Law_cbox->setCurrentIndex(i % 2 ? 0 : 1); });
        run("off time-out", calls, [&] { p.Off_timeout_slider->setValue(10); },
            [&](int i) { p.Off_timeout_slider->setValue(i % 2 ? 10 : 11); });
        run("dim time-out", calls, [&] { p.Dim_timeout_slider->setValue(10); },
            [&](int i) { p.Dim_timeout_slider->setValue(i % 2 ? 10 : 11); });
        run("fade slider, next fade code", calls, [&] { p.Fade_in_slider->setValue(3); },
            [&](int i) { p.Fade_in_slider->setValue(i % 2 ? 3 : 4); });
        run("inner page Bright / Dim", calls, [&] { p.Backlight_Tab->setCurrentIndex(0); },
            [&](int i) { p.Backlight_Tab->setCurrentIndex(i % 2 ? 0 : 1); });
        p.Backlight_Tab->setCurrentIndex(0);
        run("drag 0 -> 30 mA by 0.01 mA, linear", 3000,
            [&] {
                p.Law_cbox->setCurrentIndex(0);
                p.Level_daylight_button->setChecked(true);
                p.Day_bright_slider->setValue(0);
            },
            [&](int i) { p.Day_bright_slider->setValue(i + 1); });

        logLines = window->Main_Logs->document()->blockCount();

        // Where one write's excess goes: the same register write with the
        // log panel and status bar, without the log panel, and with the
        // register model's signals blocked (pause, lock, frame build, port write).
        RegisterClass& regs = *window->Registers;
        auto oneWrite = [&](const std::string& name) {
            Result r;
            r.name = name;
            r.minWrites = r.maxWrites = 1;
            for (int i = 0; i < calls; ++i) {
                regs.setBLDIM(i % 2 ? 10 : 11);
                QElapsedTimer t;
                t.start();
                regs.load_BLDIM();
                const double excess = double(t.nsecsElapsed()) / 1e6 - kPauseMs;
                r.excessMs.push_back(excess);
                r.excessPerWriteMs.push_back(excess);
                ++r.calls;
                drain(1);
            }
            breakdown.push_back(std::move(r));
        };
        oneWrite("load_BLDIM, log panel and status bar");
        QObject::disconnect(&regs, &RegisterClass::updateLogs, window->Main_Logs, &LogBoxBase::log);
        oneWrite("load_BLDIM, no log panel");
        QObject::connect(&regs, &RegisterClass::updateLogs, window->Main_Logs, &LogBoxBase::log);
        regs.blockSignals(true);
        oneWrite("load_BLDIM, register signals blocked");
        regs.blockSignals(false);

        for (int i = 0; i < 20; ++i) {
            QElapsedTimer t;
            t.start();
            std::this_thread::sleep_for(50ms);
            const double over = double(t.nsecsElapsed()) / 1e6 - kPauseMs;
            sleepMedian += over;
            sleepMax = std::max(sleepMax, over);
        }
        sleepMedian /= 20;

        tabs.setCurrentIndex(0);
        drain(3);
        tabs.Home_Widget->Activate_button->click(); // disconnect
        drain(3);
        window->hide();
        window.reset();
        rig.module.reset();
    }

    std::printf("Backlight page: GUI-thread time per handler beyond 50 ms per register write\n");
    std::printf("(whole window offscreen, simulated board on a pseudo-terminal)\n\n");
    std::printf("%-44s %6s %7s %10s %10s %10s %12s\n", "scenario", "calls", "writes", "median ms", "p95 ms",
                "max ms", "max ms/write");
    auto print = [](const Result& r) {
        const std::string writes = r.minWrites == r.maxWrites
                                       ? std::to_string(r.minWrites)
                                       : std::to_string(r.minWrites) + "-" + std::to_string(r.maxWrites);
        const double perWriteMax = r.excessPerWriteMs.empty()
                                       ? 0
                                       : *std::max_element(r.excessPerWriteMs.begin(), r.excessPerWriteMs.end());
        std::printf("%-44s %6d %7s %10.3f %10.3f %10.3f %12.3f\n", r.name.c_str(), r.calls, writes.c_str(),
                    percentile(r.excessMs, 50), percentile(r.excessMs, 95), percentile(r.excessMs, 100), perWriteMax);
    };
    for (const Result& r : results)
        print(r);
    std::printf("\none register write, beyond its 50 ms pause:\n");
    for (const Result& r : breakdown)
        print(r);
    std::printf("\nbare sleep_for(50 ms) overshoot: mean %.3f ms, max %.3f ms (20 sleeps)\n", sleepMedian, sleepMax);
    std::printf("log panel lines at the end: %d\n", logLines);
    std::printf("goal: under 2 ms per handler\n");
    return 0;
}
