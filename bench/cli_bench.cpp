// bkl52x-cli benchmark: what a command costs apart from its waits.
//
// A command's time is made of the waits it is built from (the open wait, the
// board's answer to each request: the tool sends its next frame once the
// reply to the previous one has come) and the program's own work (parsing,
// the link objects, building and decoding frames, output, closing the port).
// Two figures, against the simulated board on a pseudo-terminal running in
// this process:
//
// 1. In-process: runCli() with the open wait set to 0. What is left is the
//    program's own work plus the answers' round trips through the pty, which
//    are counted as overhead here (an upper bound). The link's round trip of
//    one request, measured alone, is printed for comparison.
// 2. The real program, started as a process with --open-wait 0: its wall
//    time. This also holds the process start (loading Qt) and the round
//    trips; the time of `bkl52x-cli --version` (start and exit, nothing
//    else) is measured as well and taken from it in the last column.
//
// Each figure is the median (and the largest) of the runs, per command.
//
// Usage: cli_bench [runs]   (default 15)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <vector>

#include "bench_stats.h"
#include "cli/cli_app.h"
#include "mw/frame_protocol.h"
#include "rig/board.h"
#include "rig/link.h"

namespace {

struct Case {
    const char* label;
    QStringList args; // %FILE: the profile or script of the case
};

QStringList filled(QStringList args, const QString& file)
{
    for (QString& a : args)
        a.replace(QLatin1String("%FILE"), file);
    return args;
}

// Median time from writing a read request to taking its answer, in ms, with
// `idle` between the requests (the link's threads fall asleep in between).
double linkRoundTrip(const std::string& port, int requests, std::chrono::milliseconds idle)
{
    testrig::Link link;
    System_Mod& module = link.module;
    if (!link.open(port))
        return -1;
    const int code = commandCodeOf("BKL52X_MOD_CFGR").value();
    std::vector<double> v;
    for (int i = 0; i < requests; ++i) {
        std::this_thread::sleep_for(idle);
        QElapsedTimer t;
        t.start();
        module.SYS_MOD_Register(code, LENGTH, READ, DONTCARE);
        if (!module.takeReply(code + 1, std::chrono::milliseconds(1000)))
            return -1;
        v.push_back(t.nsecsElapsed() / 1e6);
    }
    module.SYS_MOD_Close();
    return stats(v).median;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

    BoardSim sim;
    if (!testrig::startBoard(sim))
        return 1;
    const QString port = testrig::portOf(sim);

    QTemporaryDir dir;
    const QString profile = dir.filePath("profile.json");
    const QString script = dir.filePath("script.txt");
    {
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write("write MDCR=0x21\nset BLV=2 Law=1\nread CFGR ISCT1\nexpect BLV=2\n");
    }

    const std::vector<Case> cases = {
        {"identify", {"identify"}},
        {"read CFGR", {"read", "CFGR"}},
        {"read all", {"read", "all"}},
        {"write MDCR=0x21", {"write", "MDCR=0x21"}},
        {"set BLV=2 Law=1", {"set", "BLV=2", "Law=1"}},
        {"save FILE", {"save", "%FILE"}},
        {"load FILE", {"load", "%FILE"}},
        {"run SCRIPT", {"run", script}},
        {"read CFGR --json", {"--json", "read", "CFGR"}},
    };

    std::FILE* null = std::fopen("/dev/null", "w");
    if (!null)
        return 1;

    const double rtt = linkRoundTrip(sim.slavePath(), 500, std::chrono::milliseconds(0));
    const double rttIdle = linkRoundTrip(sim.slavePath(), 40, std::chrono::milliseconds(50));
    std::printf("bkl52x-cli: own overhead per command (ms), %d runs each, simulated board on %s\n", runs,
                qPrintable(port));
    std::printf("link round trip of one request alone: %.3f ms back to back, %.3f ms after 50 ms idle (medians)\n",
                rtt, rttIdle);
    std::vector<double> starts;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral(BKL52X_CLI_PROGRAM), QStringList{"--version"});
        p.waitForFinished();
        starts.push_back(t.nsecsElapsed() / 1e6);
    }
    const double start = stats(starts).median;
    std::printf("process start and exit (bkl52x-cli --version): %.2f ms (median)\n\n", start);
    std::printf("%-18s %8s | %-21s | %-40s\n", "command", "requests", "in-process, no waits",
                "program, as run");
    std::printf("%-18s %8s | %9s %10s | %9s %10s %18s\n", "", "", "median", "max", "median", "max", "median - start");

    double worstInProcess = 0;
    double worstProgram = 0;
    for (const Case& c : cases) {
        const QStringList args = filled(c.args, profile);
        std::vector<double> inProcess;
        std::vector<double> program;
        std::size_t requests = 0;
        for (int i = 0; i < runs; ++i) {
            CliContext ctx;
            ctx.timing.openWait = std::chrono::milliseconds(0);
            ctx.out = null;
            ctx.err = null;
            sim.clearRecords();
            QElapsedTimer t;
            t.start();
            const int status = runCli(QStringList{"--port", port} + args, ctx);
            inProcess.push_back(t.nsecsElapsed() / 1e6);
            if (status != 0) {
                std::fprintf(stderr, "%s: exit status %d\n", c.label, status);
                return 1;
            }
            requests = sim.received().size();
        }
        for (int i = 0; i < runs; ++i) {
            sim.clearRecords();
            QProcess p;
            QElapsedTimer t;
            t.start();
            p.start(QStringLiteral(BKL52X_CLI_PROGRAM), QStringList{"--port", port, "--open-wait", "0"} + args);
            if (!p.waitForFinished(120000) || p.exitCode() != 0) {
                std::fprintf(stderr, "%s: the program failed: %s\n", c.label, p.readAllStandardError().constData());
                return 1;
            }
            const double ms = t.nsecsElapsed() / 1e6;
            program.push_back(ms);
        }
        const Stats a = stats(inProcess);
        const Stats b = stats(program);
        worstInProcess = std::max(worstInProcess, a.median);
        worstProgram = std::max(worstProgram, b.median);
        std::printf("%-18s %8zu | %9.2f %10.2f | %9.2f %10.2f %18.2f\n", c.label, requests, a.median, a.max, b.median,
                    b.max, b.median - start);
    }
    std::fclose(null);
    std::printf("\nlargest median: in-process %.2f ms, program %.2f ms, program without its start %.2f ms"
                " (goal: under 20 ms)\n",
                worstInProcess, worstProgram, worstProgram - start);
    std::printf("Both columns also hold each request's round trip (above).\n");
    return 0;
}
