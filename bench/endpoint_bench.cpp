// Scripting endpoint benchmark: the board through the endpoint beside the
// command-line tool's direct path, in one run on the simulated board.
//
//   1. `bkl52x-cli --port P read all`, the program started as a process with
//      its real waits (the 2 s open wait, the 50 ms pause before each
//      request): wall time.
//   2. `read all` through the endpoint (bkl52x-cli serve's engine and server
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
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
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

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "bench_stats.h"
#include "api/endpoint_engine.h"
#include "api/endpoint_path.h"
#include "api/endpoint_server.h"
#include "board_sim.h"
#include "model/register_class.h"
#include "mw/bkl52x_system.h"
#include "mw/system_mod.h"
#include "phy/uart_shared_state.h"
#include "session/connection_session.h"

#ifdef BKL52X_BENCH_WINDOW
#include <QApplication>

#include "app/main_tab.h"
#include "app/main_window.h"
#include "app/pages/home_tab.h"
#include "app/shell/uart_setting.h"
#include "app/style/widget_configs.h"
#endif

using namespace std::chrono_literals;

namespace {

// A blocking client of the socket.
class Client {
public:
    explicit Client(const std::string& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        m_ok = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { ::close(m_fd); }
    bool ok() const { return m_ok; }

    // Sends one request line and returns the answer line ("" when none came).
    std::string call(const std::string& request)
    {
        const std::string line = request + "\n";
        if (::send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            return {};
        return next(5000);
    }

    // The next line the server sends ("" when none came within ms).
    std::string next(int ms)
    {
        for (;;) {
            const auto nl = m_in.find('\n');
            if (nl != std::string::npos) {
                std::string out = m_in.substr(0, nl);
                m_in.erase(0, nl + 1);
                return out;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                return {};
            char buf[65536];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return {};
            m_in.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd = -1;
    bool m_ok = false;
    std::string m_in;
};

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

struct Served {
    BoardSim sim;
    std::shared_ptr<UartSharedState> transport = std::make_shared<UartSharedState>(0ms);
    System_Mod module{transport};
    BKL52XSystem system{module};
    RegisterClass registers{system, nullptr, RegisterClass::DefaultTransactionPause, 0ms};
    ConnectionSession session{system, registers, 0ms};
    std::unique_ptr<EndpointEngine> engine;
    std::unique_ptr<EndpointServer> server;
    std::string socket;
    bool ok = false;

    explicit Served(const QString& folder)
    {
        module.debugSink().setOutput(nullptr);
        ok = sim.start() && session.openLink(QString::fromStdString(sim.slavePath()));
        session.setGenericMode(false);
        session.startReadData();
        EndpointEngine::Options options;
        options.port = QString::fromStdString(sim.slavePath());
        options.server = QStringLiteral("cli");
        engine = std::make_unique<EndpointEngine>(registers, session, options);
        server = std::make_unique<EndpointServer>(*engine);
        socket = (folder + QStringLiteral("/bench.sock")).toStdString();
        ok = ok && server->start(QString::fromStdString(socket), false).isEmpty();
    }
    ~Served()
    {
        server->stop();
        session.stopReadData();
        session.closeLink();
    }
};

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
    QTemporaryDir dir;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));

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
        Served served(dir.path());
        Client c(served.socket);
        if (!served.ok || !c.ok()) {
            std::printf("the endpoint did not start\n");
            return 1;
        }
        std::vector<double> all;
        for (int i = 0; i < runs; ++i) {
            const auto t = std::chrono::steady_clock::now();
            if (!isResult(c.call(kReadAll)))
                return 1;
            all.push_back(msSince(t));
        }
        Stats s = stats(all);
        std::printf("%-46s %12.1f %12.1f %14s\n", "read all through the endpoint", s.median, s.max, "<= 100");

        std::vector<double> one;
        for (int i = 0; i < std::max(runs, 1000); ++i) {
            const auto t = std::chrono::steady_clock::now();
            if (!isResult(c.call(kReadOne)))
                return 1;
            one.push_back(msSince(t));
        }
        s = stats(one);
        std::printf("%-46s %12.3f %12.3f %14s\n", "one read, round trip", s.median, s.max, "<= 1");

        std::vector<double> pairs;
        for (int r = 0; r < std::max(1, runs / 10); ++r) {
            const auto t = std::chrono::steady_clock::now();
            for (int i = 0; i < 1000; ++i)
                if (!isResult(c.call(writeRequest(i & 0xFF))))
                    return 1;
            pairs.push_back(msSince(t));
        }
        s = stats(pairs);
        std::printf("%-46s %12.1f %12.1f %14s\n", "1000 writes with read-back (total)", s.median, s.max, "<= 3000");

        // 4a. Fault to event, nobody reading.
        Client watcher(served.socket);
        if (!watcher.ok() || !isResult(watcher.call(R"({"jsonrpc":"2.0","id":4,"method":"subscribe","params":{"events":["faults"]}})")))
            return 1;
        std::vector<double> latency;
        for (int i = 0; i < std::min(runs, 20); ++i) {
            // Raised at a different moment of the server's 100 ms each time
            // (the last event came right after one of its reads).
            std::this_thread::sleep_for(std::chrono::milliseconds(i * 37 % 100));
            const auto t = std::chrono::steady_clock::now();
            served.sim.raiseFault(SimFault::Short);
            std::string e;
            while ((e = watcher.next(2000)).find("\"short\":true") == std::string::npos && !e.empty()) {
            }
            if (e.empty())
                return 1;
            latency.push_back(msSince(t));
            // The flag cleared (written 1), and its event taken.
            if (!isResult(c.call(R"({"jsonrpc":"2.0","id":5,"method":"write","params":{"values":{"MDCR2":16}}})")))
                return 1;
            while ((e = watcher.next(2000)).find("\"short\":false") == std::string::npos && !e.empty()) {
            }
        }
        s = stats(latency);
        std::printf("%-46s %12.1f %12.1f %14s\n", "fault raised to its event (no client reads)", s.median, s.max, "<= 150");
    }

#ifdef BKL52X_BENCH_WINDOW
    // 5. The window serving.
    {
        BoardSim sim;
        auto transport = std::make_shared<UartSharedState>(0ms);
        transport->debugSink().setOutput(nullptr);
        System_Mod module(transport);
        MainWindow window(module, MainWindow::Waits{0ms, 50ms});
        window.resize(1366, 690);
        window.show();
        if (!sim.start())
            return 1;
        const QString port = QString::fromStdString(sim.slavePath());
        window.Main_Tab_Widget->Home_Widget->Activate_button->click();
        window.Main_Tab_Widget->uart_dialog->COM_cbox->setEditText(port);
        window.Main_Tab_Widget->uart_dialog->Connect_Button_->click();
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
                Client c(socket);
                const auto start = std::chrono::steady_clock::now();
                // Reads and writes mixed: each write makes the pages follow
                // and adds a log line.
                while (c.ok() && std::chrono::steady_clock::now() - start < 3s) {
                    if (!isResult(c.call(served % 4 == 0 ? writeRequest(served & 0x7F) : kReadOne)))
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
