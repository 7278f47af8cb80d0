// Scripting endpoint benchmark: the board through the endpoint beside the
// command-line tool's direct path, in one run on the simulated board.
//
//   1. `bkl52x-cli --port P read all`, the program started as a process with
//      its real waits (the 2 s open wait, the 50 ms pause before each
//      request): wall time.
//   2. `read all` through the endpoint (bkl52x-cli serve's protocol and server
//      in this process, a client on the socket): median and largest.
//   3. One `read` of one register, request to answer: median and largest.
//   4. 1000 `write` requests with their read-backs, one after the other: total.
//   4a. A fault raised on the board to the "faults" event at a subscribed
//      client that reads nothing (the server reads the flags itself, every
//      100 ms): median and largest.
//   5. The window connected and serving, offscreen, while a client sends
//      requests as fast as it can: the longest gap between the GUI thread's
//      5 ms timer ticks, beside the same figure with no client.
//
// Goals are printed beside the figures, never judged: machines are shared.
//
// Usage: endpoint_bench [runs]   (default 20; the direct path runs 3 times)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "api/endpoint_path.h"
#include "rig/endpoint_client.h"
#include "rig/endpoint_rig.h"

#ifdef BKL52X_BENCH_WINDOW
#include <QApplication>

#include "app/style/widget_configs.h"
#include "rig/window.h"
#endif

using namespace std::chrono_literals;

namespace {

// Sends one request line and returns the answer line ("" when none came).
std::string call(apitest::Client& c, const std::string& request)
{
    if (!c.send(request + "\n"))
        return {};
    return c.line(5000ms).value_or(std::string());
}

// The next line the server sends ("" when none came within ms).
std::string next(apitest::Client& c, int ms)
{
    return c.line(std::chrono::milliseconds(ms)).value_or(std::string());
}

bool isResult(const std::string& answer)
{
    return answer.find("\"result\"") != std::string::npos;
}

double msSince(const std::chrono::steady_clock::time_point& t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

const std::string kReadAll = R"({"jsonrpc":"2.0","id":1,"method":"read","params":{"registers":"all"}})";
const std::string kReadOne = R"({"jsonrpc":"2.0","id":2,"method":"read","params":{"registers":["CFGR"]}})";

std::string writeRequest(int value)
{
    return R"({"jsonrpc":"2.0","id":3,"method":"write","params":{"values":{"BLMX1":)" + std::to_string(value) + "}}}";
}

// 1. The direct path, as a user runs it.
double directReadAll(const std::string& port)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral(BKL52X_CLI_PROGRAM), {QStringLiteral("--port"), QString::fromStdString(port),
                                                 QStringLiteral("read"), QStringLiteral("all")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

#ifdef BKL52X_BENCH_WINDOW
// The longest gap between the ticks of a 5 ms timer on the GUI thread while
// `busy` runs on its own thread (or for `quiet` when there is none).
double longestGap(const std::function<void(std::atomic<bool>&)>& busy, std::chrono::milliseconds quiet)
{
    QTimer tick;
    tick.setInterval(5);
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 worst = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    std::atomic<bool> done{false};
    std::thread worker;
    if (busy)
        worker = std::thread([&] { busy(done); });
    else
        QTimer::singleShot(static_cast<int>(quiet.count()), [&] { done = true; });
    tick.start();
    last = clock.nsecsElapsed();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    tick.stop();
    if (worker.joinable())
        worker.join();
    return static_cast<double>(worst) / 1e6;
}
#endif

} // namespace

int main(int argc, char* argv[])
{
#ifdef BKL52X_BENCH_WINDOW
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    testrig::RuntimeFolder runtime;

    std::printf("Scripting endpoint on the simulated board (%d runs; the direct path 3)\n\n", runs);
    std::printf("%-46s %12s %12s %14s\n", "", "median ms", "largest ms", "goal");

    // 1. Direct.
    {
        BoardSim sim;
        std::vector<double> direct;
        if (sim.start())
            for (int i = 0; i < 3; ++i)
                direct.push_back(directReadAll(sim.slavePath()));
        if (direct.empty() || *std::min_element(direct.begin(), direct.end()) < 0) {
            std::printf("%-46s %12s\n", "bkl52x-cli read all (direct, a process)", "failed");
        } else {
            const Stats s = stats(direct);
            std::printf("%-46s %12.1f %12.1f %14s\n", "bkl52x-cli read all (direct, a process)", s.median, s.max, "");
        }
    }

    // 2.-4. Through the endpoint.
    {
        apitest::Rig served;
        apitest::Client c(served.socketPath);
        if (!served.started || !c.connected()) {
            std::printf("the endpoint did not start\n");
            return 1;
        }
        std::vector<double> all;
        for (int i = 0; i < runs; ++i) {
            const auto t = std::chrono::steady_clock::now();
            if (!isResult(call(c, kReadAll)))
                return 1;
            all.push_back(msSince(t));
        }
        Stats s = stats(all);
        std::printf("%-46s %12.1f %12.1f %14s\n", "read all through the endpoint", s.median, s.max, "<= 100");

        std::vector<double> one;
        for (int i = 0; i < std::max(runs, 1000); ++i) {
            const auto t = std::chrono::steady_clock::now();
            if (!isResult(call(c, kReadOne)))
                return 1;
            one.push_back(msSince(t));
        }
        s = stats(one);
        std::printf("%-46s %12.3f %12.3f %14s\n", "one read, round trip", s.median, s.max, "<= 1");

        std::vector<double> pairs;
        for (int r = 0; r < std::max(1, runs / 10); ++r) {
            const auto t = std::chrono::steady_clock::now();
            for (int i = 0; i < 1000; ++i)
                if (!isResult(call(c, writeRequest(i & 0xFF))))
                    return 1;
            pairs.push_back(msSince(t));
        }
        s = stats(pairs);
        std::printf("%-46s %12.1f %12.1f %14s\n", "1000 writes with read-back (total)", s.median, s.max, "<= 3000");

        // 4a. Fault to event, nobody reading.
        apitest::Client watcher(served.socketPath);
        if (!watcher.connected() || !isResult(call(watcher, R"({"jsonrpc":"2.0","id":4,"method":"subscribe","params":{"events":["faults"]}})")))
            return 1;
        std::vector<double> latency;
        for (int i = 0; i < std::min(runs, 20); ++i) {
            // Raised at a different moment of the server's 100 ms each time
            // (the last event came right after one of its reads).
            std::this_thread::sleep_for(std::chrono::milliseconds(i * 37 % 100));
            const auto t = std::chrono::steady_clock::now();
            served.sim.raiseFault(SimFault::Short);
            std::string e;
            while ((e = next(watcher, 2000)).find("\"short\":true") == std::string::npos && !e.empty()) {
            }
            if (e.empty())
                return 1;
            latency.push_back(msSince(t));
            // The flag cleared (written 1), and its event taken.
            if (!isResult(call(c, R"({"jsonrpc":"2.0","id":5,"method":"write","params":{"values":{"MDCR2":16}}})")))
                return 1;
            while ((e = next(watcher, 2000)).find("\"short\":false") == std::string::npos && !e.empty()) {
            }
        }
        s = stats(latency);
        std::printf("%-46s %12.1f %12.1f %14s\n", "fault raised to its event (no client reads)", s.median, s.max, "<= 150");
    }

#ifdef BKL52X_BENCH_WINDOW
    // 5. The window serving.
    {
        rig::Rig rig(SimChip::BKL520, rig::Waits::Short);
        MainWindow& window = *rig.window;
        window.resize(1366, 690);
        window.show();
        if (!rig.sim.start())
            return 1;
        const QString port = testrig::portOf(rig.sim);
        rig::pressConnect(rig, port);
        const std::string socket = endpoint::socketPath(port).toStdString();
        // The connect sequence's replies settle first.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

        const double idle = longestGap({}, 3000ms);
        int served = 0;
        const double busy = longestGap(
            [&](std::atomic<bool>& done) {
                apitest::Client c(socket);
                const auto start = std::chrono::steady_clock::now();
                // Reads and writes mixed: each write makes the pages follow
                // and adds a log line.
                while (c.connected() && std::chrono::steady_clock::now() - start < 3s) {
                    if (!isResult(call(c, served % 4 == 0 ? writeRequest(served & 0x7F) : kReadOne)))
                        break;
                    ++served;
                }
                done = true;
            },
            0ms);
        std::printf("%-46s %12s %12.1f %14s\n", "window: longest GUI-thread gap, no client", "", idle, "");
        std::printf("%-46s %12s %12.1f %14s\n", "window: longest GUI-thread gap, client flooding", "", busy, "< 50");
        std::printf("  (%d requests served to the flooding client in 3 s)\n", served);
        window.Main_Tab_Widget->Home_Widget->Disconnect();
    }
#else
    std::printf("(the window's figure needs a build with the window)\n");
#endif
    return 0;
}
