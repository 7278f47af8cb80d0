// Network port benchmark: the link against the simulated board over its
// pseudo-terminal, and exported by ser2net on 127.0.0.1 through socket://
// and rfc2217://, with the example configuration's tcp(nodelay) and
// chardelay: false, and through rfc2217:// with ser2net's defaults.
//
// For each port: the reply latency (command handed to the system module ->
// parsed reply in the middleware queue, one command in flight), the time to
// read every register once, and the time of N writes each followed by a
// read-back of the same register. The figures are printed, not judged.
//
// Usage: remote_link_bench [round-trips] [write-read pairs]   (defaults 2000 and 1000)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rig/board.h"
#include "rig/link.h"
#include "ser2net_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * double(v.size() - 1) + 0.5))];
}

// One command and its reply; false when none came within a second.
bool roundTrip(System_Mod& sys, int code, int op, int value)
{
    if (!sys.SYS_MOD_Register(code, LENGTH, op, value))
        return false;
    auto& queue = sys.middlewareQueue();
    while (queue.waitForData(1000ms)) {
        const auto r = sys.SYS_MOD_Data_Read();
        const auto* reply = std::get_if<ParsedReply>(&r);
        if (reply && reply->cmd() == code + 1)
            return true;
    }
    return false;
}

void measure(const char* label, const std::string& port, int roundTrips, int pairs)
{
    testrig::Link link;
    System_Mod& sys = link.module;
    // ser2net lets the board's terminal go a moment after the previous
    // client left; until then it says the port is in use.
    if (!testrig::openPortWhenFree(sys, port, 3s)) {
        std::printf("%-28s cannot open %s: %s\n", label, port.c_str(), sys.openFailure().c_str());
        return;
    }
    sys.Start_SYS_MOD_Read_Thread_Function();

    std::vector<int> registers;
    for (const auto& e : frameCodeTable())
        if (e.shortName[0] != '\0')
            registers.push_back(e.commandCode);

    std::vector<double> us;
    int lost = 0;
    for (int i = 0; i < roundTrips; ++i) {
        const int code = registers[std::size_t(i) % registers.size()];
        const auto t0 = Clock::now();
        if (!roundTrip(sys, code, READ, DONTCARE)) {
            ++lost;
            continue;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }

    // Every register once, as a "read all" does at the link.
    std::vector<double> readAllMs;
    for (int pass = 0; pass < 5; ++pass) {
        const auto t0 = Clock::now();
        for (int code : registers)
            lost += roundTrip(sys, code, READ, DONTCARE) ? 0 : 1;
        readAllMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }

    const int blmx1 = *commandCodeOf("BKL52X_MOD_BLMX1");
    const auto w0 = Clock::now();
    for (int i = 0; i < pairs; ++i) {
        lost += roundTrip(sys, blmx1, WRITE, i & 0xFF) ? 0 : 1;
        lost += roundTrip(sys, blmx1, READ, DONTCARE) ? 0 : 1;
    }
    const double pairsS = std::chrono::duration<double>(Clock::now() - w0).count();

    std::printf("%-28s round trip median %7.1f us  p99 %7.1f us  max %8.1f us | read all (%zu registers) "
                "median %6.2f ms | %d writes with read-back %6.3f s | %d lost\n",
                label, percentile(us, 50), percentile(us, 99), us.empty() ? 0 : *std::max_element(us.begin(), us.end()),
                registers.size(), percentile(readAllMs, 50), pairs, pairsS, lost);
    std::fflush(stdout);
    (void)sys.SYS_MOD_Close();
}

} // namespace

int main(int argc, char** argv)
{
    const int roundTrips = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;

    BoardSim sim;
    if (!testrig::startBoard(sim, "remote_link_bench"))
        return 1;
    std::printf("Link over each kind of port, one command in flight (simulated board in this process):\n");
    measure("pseudo-terminal", sim.slavePath(), roundTrips, pairs);
    if (!ser2nettest::installed()) {
        std::printf("ser2net is not installed (Debian package ser2net): network ports not measured\n");
        return 0;
    }
    {
        ser2nettest::Ser2net fast(sim.slavePath(), true);
        if (!fast.start()) {
            std::fprintf(stderr, "remote_link_bench: ser2net did not start:\n%s\n", fast.log().c_str());
            return 1;
        }
        measure("socket:// (example config)", fast.rawUrl(), roundTrips, pairs);
        measure("rfc2217:// (example config)", fast.rfc2217Url(), roundTrips, pairs);
    }
    {
        ser2nettest::Ser2net defaults(sim.slavePath(), false);
        if (!defaults.start()) {
            std::fprintf(stderr, "remote_link_bench: ser2net did not start:\n%s\n", defaults.log().c_str());
            return 1;
        }
        // Fewer: each reply waits for ser2net's character delay.
        measure("rfc2217:// (ser2net defaults)", defaults.rfc2217Url(), std::max(1, roundTrips / 10),
                std::max(1, pairs / 10));
    }
    return 0;
}
