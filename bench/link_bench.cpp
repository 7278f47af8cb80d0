// Link benchmark against the simulated board on a pseudo-terminal.
//
// 1. Reply latency: the time from handing a command to the system module
//    (SYS_MOD_Register: build, write) until its parsed reply is in the
//    middleware queue, seen by a consumer waiting on that queue. The board
//    simulator answers in its own thread of this process, so the figure
//    includes its turn-around and both directions through the pty.
// 2. Idle CPU: with the port open and no traffic, the CPU time used by the
//    link's two threads ("uart-rx" and "sysmod-rx", found by name under
//    /proc/self/task) over a window of 10 s, from their schedstat run time
//    (nanoseconds; falls back to utime+stime ticks of stat). The whole
//    process's CPU time over the same window (getrusage) is printed as well;
//    it also holds the idle simulator and this waiting main thread.
//
// Debug lines of the link (frames sent, parsed replies) go to /dev/null while
// measuring, as when the program runs without a terminal.
//
// Usage: link_bench [round-trips] [idle-seconds]   (defaults 3000 and 10)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "rig/board.h"
#include "rig/link.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// CPU time in nanoseconds of each thread of this process whose name is given.
std::map<std::string, long long> threadCpuNs(const std::vector<std::string>& names)
{
    std::map<std::string, long long> out;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return out;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(base + "/comm"), comm);
        if (std::find(names.begin(), names.end(), comm) == names.end())
            continue;
        long long ns = -1;
        std::ifstream sched(base + "/schedstat");
        if (sched >> ns) {
            out[comm] += ns;
            continue;
        }
        // stat: fields 14 and 15 are utime and stime in clock ticks; the
        // command name (field 2) may hold spaces, so count after its ')'.
        std::string stat;
        std::getline(std::ifstream(base + "/stat"), stat);
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::atoll(field.c_str());
            if (i == 15)
                stime = std::atoll(field.c_str());
        }
        out[comm] += (utime + stime) * 1000000000LL / ticksPerSecond;
    }
    ::closedir(dir);
    return out;
}

long long processCpuNs()
{
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    const auto tv = [](const timeval& t) { return t.tv_sec * 1000000000LL + t.tv_usec * 1000LL; };
    return tv(ru.ru_utime) + tv(ru.ru_stime);
}

double percentile(std::vector<double> sorted, double p)
{
    if (sorted.empty())
        return 0;
    const double rank = p / 100.0 * double(sorted.size() - 1);
    const auto lo = static_cast<std::size_t>(rank);
    const auto hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (sorted[hi] - sorted[lo]) * (rank - double(lo));
}

} // namespace

int main(int argc, char** argv)
{
    const int roundTrips = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    BoardSim sim;
    if (!testrig::startBoard(sim, "link_bench"))
        return 1;
    testrig::Link link(UartSharedState::kDefaultOpenWait); // the program's 2 s open wait
    System_Mod& sys = link.module;
    std::vector<double> latencyUs;
    latencyUs.reserve(std::size_t(roundTrips));
    int lost = 0;
    {
        if (!link.open(sim.slavePath())) {
            std::fprintf(stderr, "link_bench: cannot open %s\n", sim.slavePath().c_str());
            return 1;
        }
        sys.Start_SYS_MOD_Read_Thread_Function();

        // Reads and writes over every register, one command in flight at a time.
        std::vector<int> codes;
        for (const auto& e : frameCodeTable())
            if (e.shortName[0] != '\0')
                codes.push_back(e.commandCode);
        auto& queue = sys.middlewareQueue();
        for (int i = 0; i < roundTrips; ++i) {
            const int code = codes[std::size_t(i) % codes.size()];
            const bool write = (i / int(codes.size())) % 2 == 1;
            const auto t0 = Clock::now();
            if (!sys.SYS_MOD_Register(code, LENGTH, write ? WRITE : READ, write ? (i & 0xFF) : DONTCARE)) {
                ++lost;
                continue;
            }
            bool got = false;
            while (!got && queue.waitForData(1000ms)) {
                const auto r = sys.SYS_MOD_Data_Read();
                const auto* reply = std::get_if<ParsedReply>(&r);
                got = reply && reply->cmd() == code + 1;
            }
            const auto t1 = Clock::now();
            if (!got) {
                ++lost;
                continue;
            }
            latencyUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
    }

    std::vector<double> sorted = latencyUs;
    std::sort(sorted.begin(), sorted.end());
    const double mean =
        sorted.empty() ? 0 : std::accumulate(sorted.begin(), sorted.end(), 0.0) / double(sorted.size());
    const double median = percentile(sorted, 50), p99 = percentile(sorted, 99);
    std::printf("Reply latency over %zu round trips (%d lost), command written -> parsed reply queued:\n",
                sorted.size(), lost);
    std::printf("  median %.1f us  p99 %.1f us  mean %.1f us  min %.1f us  max %.1f us\n", median, p99, mean,
                sorted.empty() ? 0 : sorted.front(), sorted.empty() ? 0 : sorted.back());
    std::printf("  goals: median < 500 us %s, p99 < 2000 us %s\n", median < 500 ? "met" : "MISSED",
                p99 < 2000 ? "met" : "MISSED");
    std::fflush(stdout);

    // Idle: port open, no traffic.
    const std::vector<std::string> linkThreads = {"uart-rx", "sysmod-rx"};
    std::this_thread::sleep_for(200ms);
    const auto before = threadCpuNs(linkThreads);
    const long long processBefore = processCpuNs();
    const auto w0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - w0).count();
    const auto after = threadCpuNs(linkThreads);
    const long long processAfter = processCpuNs();

    std::printf("Idle CPU over %d s with the port open and no traffic:\n", idleSeconds);
    double linkTotal = 0;
    for (const auto& name : linkThreads) {
        const auto b = before.find(name), a = after.find(name);
        if (b == before.end() || a == after.end()) {
            std::printf("  %-10s not found\n", name.c_str());
            continue;
        }
        const double ns = double(a->second - b->second);
        linkTotal += ns;
        std::printf("  %-10s %8.3f ms CPU = %.4f %% of a core\n", name.c_str(), ns / 1e6, 100.0 * ns / wallNs);
    }
    std::printf("  link threads together %.4f %% of a core (goal < 1 %%: %s)\n", 100.0 * linkTotal / wallNs,
                100.0 * linkTotal / wallNs < 1.0 ? "met" : "MISSED");
    std::printf("  whole process (with the idle simulator) %.4f %% of a core\n",
                100.0 * double(processAfter - processBefore) / wallNs);

    {
        sys.SYS_MOD_Close();
    }
    return 0;
}
