// Start-up time and memory of the window program, against an empty
// maximised Qt 5 window on the same display.
//
// Each figure comes from a fresh process (this program run again as a child):
//  - empty:   QApplication and an empty QMainWindow, maximised.
//  - program: what main() builds (command line with --port, the link objects,
//             QApplication, MainWindow), maximised; then, as a user would, the
//             home page's connect button and Connect in the port dialog, with
//             the simulated board, which runs here in the parent, on the port.
// Start-up: from just before the child is started (fork and exec) until the
// window has been painted and flushed for the first time. Memory: the
// child's peak resident set (wait4, the figure /usr/bin/time -v prints as
// "Maximum resident set size") and its resident set once settled (for the
// program: connected, every reply decoded, 2 s later).
// Both windows get the screen's available size: without a window manager
// (Xvfb) a request to maximise is not carried out, and the window's size
// decides the size of its backing store.
//
// Usage: startup_memory [runs]   (default 5; the program's debug lines are
// dropped). Runs on $DISPLAY, or offscreen when there is none; e.g.
//   xvfb-run -s "-screen 0 1920x1080x24" build/bench/startup/startup_memory

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "app/command_line.h"
#include "app/main_tab.h"
#include "app/main_window.h"
#include "app/style/picture_paths.h"
#include "app/pages/home_tab.h"
#include "app/shell/uart_setting.h"
#include "board_sim.h"
#include "mw/bkl52x_system.h"
#include "mw/system_mod.h"
#include "phy/uart_shared_state.h"

namespace {

constexpr double kStartupBudgetSeconds = 0.5;
constexpr double kMemoryBudgetMiB = 25.0;

long long realtimeNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

long statusKb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(status, line)) {
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    }
    return -1;
}

// Child side: reports go to a file descriptor of their own, since the
// program writes its debug lines to standard output.
class Reporter {
public:
    explicit Reporter(int fd) : m_fd(fd) {}
    void say(const std::string& line) const
    {
        const std::string text = line + "\n";
        [[maybe_unused]] const ssize_t written = ::write(m_fd, text.data(), text.size());
    }

private:
    int m_fd;
};

// Records the moment the window was first painted and flushed: the paint
// runs inside the repaint pass that also flushes to the screen, and a
// zero-time timer fires once that pass is done.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget& window, std::function<void()> onDrawn) : m_window(window), m_onDrawn(std::move(onDrawn))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_seen && event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->window() == &m_window) {
                m_seen = true;
                qApp->removeEventFilter(this);
                QTimer::singleShot(0, this, m_onDrawn);
            }
        }
        return false;
    }

private:
    QWidget& m_window;
    std::function<void()> m_onDrawn;
    bool m_seen = false;
};

void showAtScreenSize(QWidget& window)
{
    window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    window.showMaximized();
}

void reportSettled(const Reporter& reporter)
{
    reporter.say("rss " + std::to_string(statusKb("VmRSS")));
}

int runEmpty(int argc, char* argv[], const Reporter& reporter)
{
    QApplication app(argc, argv);
    QMainWindow window;
    FirstPaint firstPaint(window, [&] {
        reporter.say("drawn " + std::to_string(realtimeNs()));
        reporter.say("size " + std::to_string(window.width()) + "x" + std::to_string(window.height()));
        // The same settling time as the program gets after connecting.
        QTimer::singleShot(2000, [&] {
            reportSettled(reporter);
            app.quit();
        });
    });
    showAtScreenSize(window);
    return app.exec();
}

int runProgram(int argc, char* argv[], const Reporter& reporter)
{
    // main() as it is, up to the event loop.
    CommandLine options = parseCommandLine(argc, argv);
    if (const int code = answerWithoutWindow(options); code >= 0)
        return code;
    auto transport = std::make_shared<UartSharedState>();
    System_Mod module(transport);
    enableHighDpiPictures();
    int qtArgc = options.qtArgc();
    QApplication app(qtArgc, options.qtArgv.data());
    MainWindow window(module);
    applyCommandLine(options, window);

    FirstPaint firstPaint(window, [&] {
        reporter.say("drawn " + std::to_string(realtimeNs()));
        reporter.say("size " + std::to_string(window.width()) + "x" + std::to_string(window.height()));
        // The user connects: the connect button, then Connect with the port
        // that --port chose. The sequence runs inside the click.
        window.Main_Tab_Widget->Home_Widget->Activate_button->click();
        window.Main_Tab_Widget->uart_dialog->Connect_Button_->click();
        if (!window.BKL52X_System->connected_flag) {
            reporter.say("error not connected");
            app.exit(1);
            return;
        }
        QTimer::singleShot(2000, [&] {
            reportSettled(reporter);
            window.exit_app();
        });
    });
    showAtScreenSize(window);
    return app.exec();
}

struct Sample {
    double startupSeconds = -1;
    double peakMiB = -1;
    double settledMiB = -1;
    std::string size;
    std::string error;
};

// Runs this program again as a child in the given role and collects its reports.
Sample runChild(const char* self, const std::vector<std::string>& args)
{
    Sample sample;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        sample.error = "pipe failed";
        return sample;
    }
    std::vector<std::string> all{self, "--report-fd", std::to_string(pipeFds[1])};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const long long started = realtimeNs();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::fcntl(pipeFds[1], F_SETFD, 0); // the report pipe survives exec
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDOUT_FILENO);
        ::execv(self, argv.data());
        _exit(127);
    }
    ::close(pipeFds[1]);

    std::string reports;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        reports.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);

    sample.peakMiB = usage.ru_maxrss / 1024.0;
    std::size_t pos = 0;
    while (pos < reports.size()) {
        const std::size_t end = reports.find('\n', pos);
        const std::string line = reports.substr(pos, end - pos);
        pos = end == std::string::npos ? reports.size() : end + 1;
        if (line.rfind("drawn ", 0) == 0)
            sample.startupSeconds = (std::atoll(line.c_str() + 6) - started) / 1e9;
        else if (line.rfind("rss ", 0) == 0)
            sample.settledMiB = std::atol(line.c_str() + 4) / 1024.0;
        else if (line.rfind("size ", 0) == 0)
            sample.size = line.substr(5);
        else if (line.rfind("error ", 0) == 0)
            sample.error = line.substr(6);
    }
    if (sample.error.empty() && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
        sample.error = "child ended with status " + std::to_string(status);
    if (sample.error.empty() && (sample.startupSeconds < 0 || sample.settledMiB < 0))
        sample.error = "child reported no figures";
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int runBench(const char* self, int runs)
{
    std::string platform = "xcb on " + std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    if (const char* qpa = std::getenv("QT_QPA_PLATFORM"); qpa && *qpa) {
        platform = qpa;
    } else if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        platform = "offscreen (no display found)";
    }

    BoardSim sim(BoardSimOptions{SimChip::BKL520, {}, nullptr});
    if (!sim.start()) {
        std::fprintf(stderr, "startup_memory: the simulated board did not start: %s\n", sim.lastError().c_str());
        return 1;
    }
    const std::string port = sim.slavePath();

    std::printf("Start-up and memory of the window program against an empty maximised Qt 5 window\n");
    std::printf("platform %s, %d runs each, simulated BKL520 on %s\n\n", platform.c_str(), runs, port.c_str());
    std::printf("%4s | %-31s | %-42s\n", "run", "empty window", "program (connected)");
    std::printf("%4s | %9s %10s %10s | %9s %10s %10s %10s\n", "", "drawn s", "peak MiB", "rss MiB", "drawn s",
                "peak MiB", "rss MiB", "size");

    std::vector<double> emptyStart, emptyPeak, emptyRss, appStart, appPeak, appRss;
    for (int run = 1; run <= runs; ++run) {
        const Sample empty = runChild(self, {"--child", "empty"});
        const Sample app = runChild(self, {"--child", "program", "--port", port});
        if (!empty.error.empty() || !app.error.empty()) {
            std::fprintf(stderr, "startup_memory: run %d failed: %s%s\n", run, empty.error.c_str(),
                         app.error.c_str());
            return 1;
        }
        std::printf("%4d | %9.3f %10.1f %10.1f | %9.3f %10.1f %10.1f %10s\n", run, empty.startupSeconds,
                    empty.peakMiB, empty.settledMiB, app.startupSeconds, app.peakMiB, app.settledMiB,
                    app.size.c_str());
        std::fflush(stdout);
        emptyStart.push_back(empty.startupSeconds);
        emptyPeak.push_back(empty.peakMiB);
        emptyRss.push_back(empty.settledMiB);
        appStart.push_back(app.startupSeconds);
        appPeak.push_back(app.peakMiB);
        appRss.push_back(app.settledMiB);
    }
    std::printf("%4s | %9.3f %10.1f %10.1f | %9.3f %10.1f %10.1f\n\n", "med", median(emptyStart),
                median(emptyPeak), median(emptyRss), median(appStart), median(appPeak), median(appRss));

    const double startup = median(appStart);
    const double peakMore = median(appPeak) - median(emptyPeak);
    const double rssMore = median(appRss) - median(emptyRss);
    std::printf("start-up: the program is drawn %.3f s after it starts (goal %.1f s): %s\n", startup,
                kStartupBudgetSeconds, startup <= kStartupBudgetSeconds ? "within" : "OVER");
    std::printf("memory:   connected, %.1f MiB peak / %.1f MiB settled; the empty window %.1f / %.1f MiB\n",
                median(appPeak), median(appRss), median(emptyPeak), median(emptyRss));
    std::printf("          %.1f MiB more at peak, %.1f MiB more settled (goal at most %.0f MiB more): %s\n",
                peakMore, rssMore, kMemoryBudgetMiB,
                std::max(peakMore, rssMore) <= kMemoryBudgetMiB ? "within" : "OVER");
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // Child: startup_memory --report-fd N --child empty|program [program arguments]
    if (argc >= 5 && std::strcmp(argv[1], "--report-fd") == 0 && std::strcmp(argv[3], "--child") == 0) {
        const Reporter reporter(std::atoi(argv[2]));
        const std::string role = argv[4];
        // The program's arguments: its name, then what follows the role.
        std::vector<char*> rest{argv[0]};
        for (int i = 5; i < argc; ++i)
            rest.push_back(argv[i]);
        rest.push_back(nullptr);
        int restArgc = static_cast<int>(rest.size()) - 1;
        return role == "empty" ? runEmpty(restArgc, rest.data(), reporter)
                               : runProgram(restArgc, rest.data(), reporter);
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char self[4096];
    const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0)
        return 1;
    self[len] = '\0';
    return runBench(self, runs);
}
