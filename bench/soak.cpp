// Soak run: the connection session and the register model (no widgets)
// against the simulated board on a pseudo-terminal, with the program's
// sequences and short waits: the port opens without the 2 s pause, the
// identifier request without its 1 s wait, the disconnect without its 2 s
// wait. The 50 ms pause before each register transaction is kept by default
// (--pause-ms): it paces the frames as the read-data thread takes replies,
// one per 50 ms pass.
//
// 1. Connect/disconnect cycles: every cycle must recognise the chip (its
//    identifier reply decoded into the mirror), and leave no thread and no
//    descriptor behind (counted in /proc/self once the read-data and UART
//    receive threads it stopped have left it); the resident size at the last cycle must be within 2 MB of
//    that at a tenth of the cycles (judged from 100 cycles on).
// 2. Hang-ups: the board hangs up (an unplugged board) at a random moment of
//    register traffic; each must be reported exactly once through
//    ConnectionSession::disconnectedInterrupt, and the reconnect to the
//    re-plugged board must recognise the chip.
// 3. Register traffic: random writes (whole values and registers composed
//    from random fields) with reads in between, noise from the board before
//    some transactions, and replies the board corrupts or drops on request.
//    Each transaction waits for its reply to be decoded (or not, when the
//    board was told to drop it), so every reply is matched to its request.
//    A write's reply carries what the chip holds after it: the value
//    written, except for MDCR2 (the interrupt flags left after the 1s written
//    cleared theirs) and CCFG/CCFG2 (the level outputs are the chip's, bits 3
//    and 2). At the end each register of the mirror must hold what the link
//    told it: the chip's value where the register's last reply came back;
//    where that reply was dropped or corrupted on purpose, the value the last
//    write sent (or, after a read, what it held before). So the mirror equals
//    the chip except for a register whose last write was such a write and
//    whose chip answers a write with something else than the value written
//    (MDCR2 clears the flags its 1s name). Every lost or corrupted reply must
//    be one the board was told to lose or corrupt, and every reply the board
//    sent must have been decoded.
//
// The resident size, the threads and the descriptors are printed at the start
// and at the end. CI runs a short soak (.ci/run); the defaults make the long
// one, a benchmark.
//
// Replies are observed through the register model's own log lines, taken
// with a direct connection on the read-data thread that emits them; no event
// loop runs. A watchdog ends the run if nothing moves for a minute.
//
// Usage: soak [--cycles N] [--hangups N] [--writes N] [--pause-ms N] [--seed N]
//        defaults 1000, 100, 10000, 50 and a seed from the clock. The seed
//        printed at the start (0 to 4294967295) replays the run: the same
//        hang-up moments, writes, reads, noise and injected faults. Each phase
//        (and each hang-up round) draws from a generator of its own, so how
//        many transactions fit before a hang-up does not shift what follows.
// Exit status 0 when every check held.

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rig/board.h"
#include "rig/session.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using V = RegisterClass::Value;

// --- the process, seen from /proc/self ----------------------------------------

struct ThreadCensus {
    int total = 0;
    int readData = 0; // "read-data": the session's read-data thread
    int uartRx = 0;   // "uart-rx": the UART receive thread
    int sysmodRx = 0; // "sysmod-rx": the middleware receive thread (sleeps on its queue while closed)
};

ThreadCensus threadCensus()
{
    ThreadCensus c;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        // A thread that ended between the listing and this read (the
        // middleware receive thread ends on its own once it finds the port
        // closed) has no name left to read: it is no thread of ours any more.
        if (!std::getline(comm, name))
            continue;
        ++c.total;
        c.readData += name == "read-data";
        c.uartRx += name == "uart-rx";
        c.sysmodRx += name == "sysmod-rx";
    }
    return c;
}

int fdCount()
{
    int n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

long rssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// --- progress and the watchdog --------------------------------------------------

// What the run is doing, for the watchdog.
struct Progress {
    std::atomic<long> steps{0};
    std::atomic<const char*> phase{"start"};
};

// Ends the run if nothing moves for a minute; owned by main, joined at its end.
class Watchdog {
public:
    explicit Watchdog(const Progress& progress) : m_progress(progress), m_thread([this] { run(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    void run()
    {
        long last = -1;
        auto since = Clock::now();
        std::unique_lock<std::mutex> lk(m_mutex);
        while (!m_cv.wait_for(lk, 1s, [this] { return m_stop; })) {
            const long now = m_progress.steps.load();
            if (now != last) {
                last = now;
                since = Clock::now();
            } else if (Clock::now() - since > 60s) {
                std::fprintf(stderr, "soak: HANG - no progress for 60 s in %s (step %ld)\n", m_progress.phase.load(), now);
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }

    const Progress& m_progress;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::thread m_thread;
};

// --- the decoded replies, as the register model logs them ------------------------

struct Decoded {
    int code = 0;
    int status = 0;
    int value = 0;
    bool crcOk = false;
};

class ReplyLog {
public:
    void add(const Decoded& d)
    {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_items.push_back(d);
            ++m_added;
        }
        m_cv.notify_all();
    }
    // The oldest decoded reply not yet taken, waiting up to `timeout` for one.
    std::optional<Decoded> take(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        if (!m_cv.wait_for(lk, timeout, [&] { return !m_items.empty(); }))
            return std::nullopt;
        const Decoded d = m_items.front();
        m_items.pop_front();
        return d;
    }
    // Clears the replies and the count of those decoded.
    void clear()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_items.clear();
        m_added = 0;
    }
    std::size_t added() const
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_added;
    }
    // Waits until no reply has been decoded for `quiet`.
    void waitQuiet(std::chrono::milliseconds quiet)
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        for (;;) {
            const std::size_t n = m_added;
            if (!m_cv.wait_for(lk, quiet, [&] { return m_added != n; }))
                return;
        }
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Decoded> m_items;
    std::size_t m_added = 0;
};

// --- the chip's layout, as the pages fill it ------------------------------------------

struct FieldWidth {
    V field;
    int width;
};

struct WriteRule {
    const char* reg;
    std::vector<FieldWidth> fields; // empty: the register is stored whole
    bool blsen = false;             // composed by set_BLSEN_reg before its write
};

const std::vector<WriteRule>& writeRules()
{
    static const std::vector<WriteRule> rules = {
        {"MDCR", {{V::INT_CFG, 1}, {V::NSTBY, 1}, {V::DIM_EN, 1}, {V::SIS_EN, 1}, {V::CMP_AUTOEN, 1}, {V::BLEN, 1}}},
        {"MDCR2", {}},
        {"INTR_EN", {{V::SHORT_IEN, 1}, {V::TSD_IEN, 1}, {V::OVP_IEN, 1}, {V::CMP2_IEN, 1}, {V::CMP_IEN, 1}}},
        {"CFGR", {{V::SEL_AB, 1}, {V::CMP2_SEL, 1}, {V::BLV, 2}, {V::Law, 2}, {V::FOVR, 1}}},
        {"BLSEN",
         {{V::D7EN, 1}, {V::D6EN, 1}, {V::D5EN, 1}, {V::D4EN, 1}, {V::D3EN, 1}, {V::D2EN, 1}, {V::D1EN, 1}},
         true},
        {"BLOFF", {}},
        {"BLDIM", {}},
        {"BLFR", {{V::BL_FO, 4}, {V::BL_FI, 4}}},
        {"BLMX1", {}},
        {"BLMX2", {}},
        {"BLMX3", {}},
        {"BLDM1", {}},
        {"BLDM2", {}},
        {"BLDM3", {}},
        {"ISCFR", {}},
        {"ISCC",
         {{V::SC7_EN, 1}, {V::SC6_EN, 1}, {V::SC5_EN, 1}, {V::SC4_EN, 1}, {V::SC3_EN, 1}, {V::SC2_EN, 1}, {V::SC1_EN, 1}}},
        {"ISCT1", {{V::SCON, 2}, {V::SC7OFF, 2}, {V::SC6OFF, 2}, {V::SC5OFF, 2}}},
        {"ISCT2", {{V::SC4OFF, 2}, {V::SC3OFF, 2}, {V::SC2OFF, 2}, {V::SC1OFF, 2}}},
        {"ISCF", {{V::SCFO, 4}, {V::SCFI, 4}}},
        {"ISC7", {{V::SCR, 1}, {V::SCD7, 7}}},
        {"ISC6", {}},
        {"ISC5", {}},
        {"ISC4", {}},
        {"ISC3", {}},
        {"ISC2", {}},
        {"ISC1", {}},
        {"CCFG", {{V::FILT, 3}, {V::L3_EN, 1}, {V::L2_EN, 1}}},
        {"CCFG2", {{V::FILT2, 3}, {V::L3_EN2, 1}, {V::L2_EN2, 1}}},
        {"L2_TRP", {}},
        {"L2_HYS", {}},
        {"L3_TRP", {}},
        {"L3_HYS", {}},
    };
    return rules;
}

// --- the run --------------------------------------------------------------------------

struct Options {
    int cycles = 1000;
    int hangups = 100;
    int writes = 10000;
    int pauseMs = 50;
    unsigned seed = 0;
};

bool markersAt(const std::vector<std::uint8_t>& s, std::size_t q)
{
    return q + FRAME_SIZE <= s.size() && s[q] == FRAME_HEADER1 && s[q + 1] == FRAME_HEADER2 &&
           s[q + 6] == FRAME_TRAILER1 && s[q + 7] == FRAME_TRAILER2;
}

bool validAt(const std::vector<std::uint8_t>& s, std::size_t q)
{
    if (!markersAt(s, q))
        return false;
    Frame f;
    std::copy(s.begin() + static_cast<std::ptrdiff_t>(q), s.begin() + static_cast<std::ptrdiff_t>(q + FRAME_SIZE),
              f.begin());
    return frameCrcMatches(f);
}

// What the chip answers a write of `value` to `reg` with, given what it held
// before (`held`) and its level outputs after (`outputsAfter`, CCFG/CCFG2).
int expectedWriteReply(const QString& reg, int value, int held, int outputsAfter)
{
    constexpr int kOutputs = 0x0C; // L3_OUT, L2_OUT
    if (reg == QLatin1String("MDCR2"))
        return held & ~value & 0xFF;
    if (reg == QLatin1String("CCFG") || reg == QLatin1String("CCFG2"))
        return (value & ~kOutputs & 0xFF) | (outputsAfter & kOutputs);
    return value & 0xFF;
}

// Registers whose chip answers a write with another value than the one
// written: the flags the 1s name clear, the level outputs are the chip's.
bool writeReplyDiffers(const QString& reg)
{
    return reg == QLatin1String("MDCR2") || reg == QLatin1String("CCFG") || reg == QLatin1String("CCFG2");
}

class Soak {
public:
    Soak(const Options& o, Progress& progress)
        : m_opt(o)
        , m_progress(progress)
        , m_rng(o.seed)
        , m_stack(testrig::Waits{0ms, std::chrono::milliseconds(o.pauseMs), 0ms, 0ms})
    {
        // Both signals come from the read-data thread: taken there, directly.
        QObject::connect(&m_registers, &RegisterClass::updateLogs, [this](LogLevel level, const QString& text) {
            Q_UNUSED(level);
            const bool crcBad = text == QLatin1String("CRC Mismatched");
            if (!crcBad && text != QLatin1String("RESPONSE: Success") && text != QLatin1String("RESPONSE: Fail"))
                return;
            const auto r = m_registers.Response_Byte();
            if (!r)
                return;
            m_replies.add({r->cmd(), r->status(), r->value(), !crcBad});
        });
        QObject::connect(&m_session, &ConnectionSession::disconnectedInterrupt, [this] {
            {
                std::lock_guard<std::mutex> lk(m_interruptMutex);
                ++m_interrupts;
            }
            m_interruptCv.notify_all();
        });
    }

    int run()
    {
        bool ok = true;
        if (!m_sim.start()) {
            std::printf("soak: the simulated board did not start: %s\n", m_sim.lastError().c_str());
            return 2;
        }
        const ThreadCensus startThreads = threadCensus();
        const int startFds = fdCount();
        const long startRss = rssKb();
        std::printf("at the start: resident %ld kB, %d threads, %d descriptors\n", startRss, startThreads.total,
                    startFds);
        // Each phase's figures are out before the next begins.
        ok &= cycles();
        std::fflush(stdout);
        ok &= hangups();
        std::fflush(stdout);
        ok &= traffic();
        m_session.disconnectDevice();
        m_session.stopReadData();
        const ThreadCensus endThreads = threadCensus();
        std::printf("at the end: resident %ld kB, %d threads (%d of them the middleware receive thread), %d "
                    "descriptors\n",
                    rssKb(), endThreads.total, endThreads.sysmodRx, fdCount());
        std::printf("soak: %s\n", ok ? "every check held" : "FAILED");
        return ok ? 0 : 1;
    }

private:
    int rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }
    // Starts the draws of one phase (and round) afresh from the run's seed.
    void reseed(unsigned phase, unsigned round = 0)
    {
        std::seed_seq seq{m_opt.seed, phase, round};
        m_rng.seed(seq);
    }
    bool chance(int oneIn) { return rand(1, oneIn) == 1; }

    void step() { m_progress.steps.fetch_add(1); }

    bool invoke(const QString& method)
    {
        return QMetaObject::invokeMethod(&m_registers, method.toLatin1().constData(), Qt::DirectConnection);
    }

    static int commandCode(const QString& reg)
    {
        return RegisterClass::BKL52X_MOD_COMMAND(QStringLiteral("BKL52X_MOD_") + reg).toInt();
    }

    // Connects to the board's current port and waits for the identifier to be decoded.
    bool connectAndRecognise()
    {
        if (!m_session.connectDevice(testrig::portOf(m_sim)))
            return false;
        return testrig::waitIdentified(m_registers, BoardSim::CHIP_ID_BKL520, 5s);
    }

    // Disconnects and waits for the threads it stopped, the read-data and UART
    // receive threads, to end. Joined is not yet ended: pthread_join returns
    // once the kernel has cleared the thread's id, a moment before the thread
    // leaves /proc/self/task, and on a loaded machine a census in that moment
    // still finds it. A thread that missed its stop is still there at the
    // deadline, and the census that follows counts it.
    bool disconnectAndSettle()
    {
        m_session.disconnectDevice();
        const auto deadline = Clock::now() + 3s;
        const auto stoppedThreadsLeft = [] {
            const ThreadCensus c = threadCensus();
            return c.readData != 0 || c.uartRx != 0;
        };
        while (m_session.readDataThreadRunning() || stoppedThreadsLeft()) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // The board keeps a record of every frame, and the log every reply: both
    // belong to this run, not to the link, and would count as its growth.
    void forgetRecords()
    {
        m_sim.clearRecords();
        m_replies.clear();
    }

    // Threads besides the middleware receive thread, which outlives a
    // connection asleep on its queue (or ends when it finds the port closed).
    struct Leftovers {
        int threads = 0;
        int fds = 0;
        bool linkThreads = false; // a read-data or UART receive thread still there, or two middleware ones
    };
    static Leftovers census()
    {
        const ThreadCensus c = threadCensus();
        return {c.total - c.sysmodRx, fdCount(), c.readData != 0 || c.uartRx != 0 || c.sysmodRx > 1};
    }

    bool cycles()
    {
        m_progress.phase = "connect/disconnect cycles";
        const auto start = Clock::now();
        const int rssAt = std::max(1, m_opt.cycles / 10);
        int recognised = 0, failures = 0, leftover = 0;
        Leftovers base{};
        int threadsMin = 1 << 30, threadsMax = 0, fdsMin = 1 << 30, fdsMax = 0;
        long rssEarly = -1, rssLast = -1;
        for (int c = 1; c <= m_opt.cycles; ++c) {
            const bool rec = connectAndRecognise();
            recognised += rec;
            if (!rec && failures++ < 5)
                std::printf("  cycle %d: the chip was not recognised\n", c);
            if (!disconnectAndSettle() && failures++ < 5)
                std::printf("  cycle %d: the read-data or UART receive thread did not end\n", c);
            forgetRecords();
            const Leftovers now = census();
            if (c == 1)
                base = now;
            threadsMin = std::min(threadsMin, now.threads);
            threadsMax = std::max(threadsMax, now.threads);
            fdsMin = std::min(fdsMin, now.fds);
            fdsMax = std::max(fdsMax, now.fds);
            if (now.threads != base.threads || now.fds != base.fds || now.linkThreads) {
                if (leftover++ < 5)
                    std::printf("  cycle %d: %d threads, %d descriptors (cycle 1: %d, %d)%s\n", c, now.threads, now.fds,
                                base.threads, base.fds, now.linkThreads ? ", a link thread left" : "");
            }
            if (c == rssAt)
                rssEarly = rssKb();
            if (c == m_opt.cycles)
                rssLast = rssKb();
            if (c % 100 == 0)
                std::fprintf(stderr, "soak: cycle %d\n", c);
            step();
        }
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        const long growth = rssLast - rssEarly;
        // Judged from 100 cycles on: shorter runs (and sanitizer builds) show start-up growth.
        const bool rssOk = m_opt.cycles < 100 || growth <= 2048;
        std::printf("connect/disconnect cycles: %d in %.0f s, %d recognised the chip\n", m_opt.cycles, secs, recognised);
        std::printf("  after each disconnect: threads %d..%d (without the middleware receive thread), descriptors "
                    "%d..%d; cycles with something left over: %d\n",
                    threadsMin, threadsMax, fdsMin, fdsMax, leftover);
        std::printf("  resident size: %ld kB at cycle %d, %ld kB at cycle %d (%+ld kB)\n", rssEarly, rssAt, rssLast,
                    m_opt.cycles, growth);
        return recognised == m_opt.cycles && failures == 0 && leftover == 0 && rssOk;
    }

    // One register transaction the pages could make: a write or a read.
    void someTransaction()
    {
        const auto& rules = writeRules();
        if (chance(3)) {
            const QStringList names = RegisterClass::registerNames();
            invoke(QStringLiteral("read_") + names[rand(0, int(names.size()) - 1)]);
        } else if (chance(20)) {
            m_registers.LoadAllRegisters();
        } else {
            const WriteRule& w = rules[static_cast<std::size_t>(rand(0, int(rules.size()) - 1))];
            prepareWrite(w);
            invoke(QStringLiteral("load_") + QString::fromLatin1(w.reg));
        }
    }

    // Sets the fields (or the whole value) of a register as a page would.
    void prepareWrite(const WriteRule& w)
    {
        if (w.fields.empty()) {
            m_registers.setValue(QString::fromLatin1(w.reg), rand(0, 255));
            return;
        }
        for (const FieldWidth& f : w.fields)
            m_registers.setValue(f.field, rand(0, (1 << f.width) - 1));
        if (w.blsen)
            m_registers.set_BLSEN_reg();
    }

    bool hangups()
    {
        m_progress.phase = "hang-ups";
        const auto start = Clock::now();
        reseed(kHangupPhase);
        int reported = 0, reconnects = 0, failures = 0, leftover = 0;
        Leftovers base = census();
        int reportedTwice = 0;
        for (int h = 1; h <= m_opt.hangups; ++h) {
            if (connectAndRecognise())
                ++reconnects;
            else if (failures++ < 5)
                std::printf("  hang-up %d: the reconnect did not recognise the chip\n", h);
            const int before = interrupts();
            // The board is pulled at a random moment while the traffic runs.
            // The round's transactions draw from the round's own generator:
            // how many fit before the hang-up depends on the machine.
            reseed(kHangupPhase, unsigned(h));
            const int delayMs = rand(0, 40 * std::max(1, m_opt.pauseMs));
            std::thread plug([this, delayMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                m_sim.hangUp();
            });
            const auto deadline = Clock::now() + std::chrono::milliseconds(delayMs) + 10s;
            while (interrupts() == before && Clock::now() < deadline) {
                someTransaction();
                step();
            }
            plug.join();
            if (interrupts() == before + 1)
                ++reported;
            else if (failures++ < 5)
                std::printf("  hang-up %d: reported %d times\n", h, interrupts() - before);
            // The program's answer to the interrupt: the home page's disconnect.
            if (!disconnectAndSettle() && failures++ < 5)
                std::printf("  hang-up %d: the read-data or UART receive thread did not end\n", h);
            forgetRecords();
            // A second report would come within a read-data pass or two.
            std::this_thread::sleep_for(2 * ConnectionSession::kReadPass);
            if (interrupts() != before + 1)
                ++reportedTwice;
            if (!m_sim.start()) {
                std::printf("  hang-up %d: the board did not start again: %s\n", h, m_sim.lastError().c_str());
                return false;
            }
            const Leftovers now = census();
            if (now.threads != base.threads || now.fds != base.fds || now.linkThreads) {
                if (leftover++ < 5)
                    std::printf("  hang-up %d: %d threads, %d descriptors (before: %d, %d)\n", h, now.threads, now.fds,
                                base.threads, base.fds);
            }
            if (h % 10 == 0)
                std::fprintf(stderr, "soak: hang-up %d\n", h);
            step();
        }
        const bool recognisedAfterLast = connectAndRecognise();
        reconnects += recognisedAfterLast;
        const bool settled = disconnectAndSettle();
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("hang-ups: %d in %.0f s, %d reported exactly once (%d more than once), %d of %d reconnects "
                    "recognised the chip; rounds with something left over: %d\n",
                    m_opt.hangups, secs, reported, reportedTwice, reconnects, m_opt.hangups + 1, leftover);
        return reported == m_opt.hangups && reportedTwice == 0 && reconnects == m_opt.hangups + 1 && failures == 0 &&
               leftover == 0 && settled;
    }

    int interrupts()
    {
        std::lock_guard<std::mutex> lk(m_interruptMutex);
        return m_interrupts;
    }

    // Bytes the board sends ahead of the reply `next`, which follows them at
    // once (nullopt: no reply follows). The noise never holds a window with
    // markers of its own, and a damaged frame never forms a valid-looking
    // window with the reply: whatever is lost is then the board's doing.
    std::vector<std::uint8_t> noiseBefore(const std::optional<Frame>& next, bool& fragment)
    {
        fragment = false;
        for (;;) {
            std::vector<std::uint8_t> noise;
            const int kind = next ? rand(0, 2) : 0;
            if (kind == 0) {
                // Anything but the first header byte: no window can begin in it.
                noise.resize(static_cast<std::size_t>(rand(1, 64)));
                for (auto& b : noise) {
                    do
                        b = static_cast<std::uint8_t>(rand(0, 255));
                    while (b == FRAME_HEADER1);
                }
                return noise;
            }
            std::vector<std::uint8_t> s;
            if (kind == 1) {
                noise.resize(static_cast<std::size_t>(rand(1, 64)));
                for (auto& b : noise)
                    b = static_cast<std::uint8_t>(rand(0, 255));
            } else {
                // A frame that lost its tail or a byte in the middle.
                const Frame f = buildFrame(rand(0, 255), LENGTH, rand(0, 255), rand(0, 255));
                noise.assign(f.begin(), f.end());
                if (chance(2))
                    noise.resize(static_cast<std::size_t>(rand(1, 9)));
                else
                    noise.erase(noise.begin() + rand(0, 9));
            }
            s = noise;
            s.insert(s.end(), next->begin(), next->end());
            bool clean = true;
            for (std::size_t q = 0; q < noise.size() && clean; ++q)
                clean = kind == 2 ? !validAt(s, q) : !markersAt(s, q);
            if (clean) {
                fragment = kind == 2;
                return noise;
            }
        }
    }

    bool traffic()
    {
        m_progress.phase = "register traffic";
        const auto start = Clock::now();
        reseed(kTrafficPhase);
        if (!connectAndRecognise()) {
            std::printf("register traffic: the chip was not recognised\n");
            return false;
        }
        // The connect sequence's replies first; then the board's record counts
        // this phase's commands only.
        m_replies.waitQuiet(300ms);
        forgetRecords();

        const auto& rules = writeRules();
        const QStringList names = RegisterClass::registerNames();
        long writes = 0, reads = 0, goodWrites = 0, goodReads = 0, corrupted = 0, lost = 0;
        long injectedCorrupt = 0, injectedDrop = 0, noiseBursts = 0, noiseBytes = 0, fragments = 0;
        long wrongReply = 0, wrongValue = 0, failedSends = 0, boardBehind = 0;
        std::size_t commandsSent = 0;
        // What each register of the mirror must hold: the value of its last
        // reply that came back, else what its last write sent (a read whose
        // reply is lost changes nothing). The connect sequence's replies are
        // all in: the mirror starts as the chip left it.
        struct MirrorShould {
            int value = 0;
            bool lastReplyLost = false;
            bool lastWasWrite = false;
        };
        std::map<QString, MirrorShould> mirrorShould;
        for (const QString& reg : names)
            mirrorShould[reg].value = m_registers.value(reg);
        auto replyLost = [&](const QString& reg, bool isWrite, int value) {
            MirrorShould& m = mirrorShould[reg];
            if (isWrite)
                m.value = value;
            m.lastReplyLost = true;
            m.lastWasWrite = isWrite;
        };
        auto replyCame = [&](const QString& reg, bool isWrite, int value) {
            mirrorShould[reg] = {value, false, isWrite};
        };
        auto transaction = [&](const QString& reg, bool isWrite, int value) {
            const int replyCode = commandCode(reg) + 1;
            // The board's fault switches count the replies it builds from now
            // on: it must have taken every command sent before.
            if (!m_sim.waitForReceived(commandsSent, kBoardWait))
                ++boardBehind;
            // What the chip holds now: what a read will find, and what a
            // write's reply is made from.
            const int held = m_sim.registerValue(reg.toStdString());
            int expected = isWrite ? expectedWriteReply(reg, value, held, held) : held;
            // A reply nobody waits for (a dropped one that came after all).
            while (m_replies.take(0ms))
                ++wrongReply;
            const bool drop = chance(40);
            const bool corrupt = !drop && chance(40);
            Frame reply = buildFrame(replyCode, LENGTH, 0, expected);
            if (corrupt)
                reply[9] ^= 0x5A; // what the board does to a reply it corrupts
            if (chance(8)) {
                bool fragment = false;
                std::optional<Frame> next;
                if (!drop && !corrupt)
                    next = reply;
                const auto noise = noiseBefore(next, fragment);
                m_sim.sendRaw(noise);
                ++noiseBursts;
                noiseBytes += long(noise.size());
                fragments += fragment;
            }
            if (drop) {
                m_sim.dropNextReplies(1);
                ++injectedDrop;
            }
            if (corrupt) {
                m_sim.corruptNextReplies(1);
                ++injectedCorrupt;
            }
            if (invoke((isWrite ? QStringLiteral("load_") : QStringLiteral("read_")) + reg))
                ++commandsSent;
            else
                ++failedSends;
            if (drop) {
                // Not waited for: were it to come, the next transaction finds it.
                ++lost;
                replyLost(reg, isWrite, value);
                return;
            }
            // Generous: a busy machine may take long, and a reply that came
            // late would count as lost and then as one nobody waited for.
            const auto deadline = Clock::now() + kReplyWait;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                const auto got = m_replies.take(std::max(left, 0ms));
                if (!got) {
                    ++lost;
                    replyLost(reg, isWrite, value);
                    return;
                }
                if (got->code != replyCode) {
                    ++wrongReply;
                    continue;
                }
                // The level outputs follow the enables just written.
                if (isWrite)
                    expected = expectedWriteReply(reg, value, held, m_sim.registerValue(reg.toStdString()));
                if (!got->crcOk) {
                    ++corrupted;
                    replyLost(reg, isWrite, value);
                    return;
                }
                // The decoder stores the value whatever the status says.
                replyCame(reg, isWrite, got->value);
                if (got->status != 0 || got->value != expected) {
                    if (wrongValue++ < 5)
                        std::printf("  %s of %s: reply status %d value 0x%02X, the chip's answer is 0x%02X\n",
                                    isWrite ? "write" : "read", qPrintable(reg), got->status, got->value, expected);
                } else {
                    (isWrite ? goodWrites : goodReads) += 1;
                }
                return;
            }
        };

        for (int i = 0; i < m_opt.writes; ++i) {
            const WriteRule& w = rules[static_cast<std::size_t>(rand(0, int(rules.size()) - 1))];
            prepareWrite(w);
            // The value the write sends: composed from the fields where the register has them.
            const QString reg = QString::fromLatin1(w.reg);
            int value = m_registers.value(reg);
            if (!w.fields.empty() && !w.blsen)
                value = m_registers.composedValue(*RegisterClass::valueId(reg));
            transaction(reg, true, value);
            ++writes;
            if (chance(4)) {
                const QString r = names[rand(0, int(names.size()) - 1)];
                transaction(r, false, 0);
                ++reads;
            }
            if ((i + 1) % 1000 == 0)
                std::fprintf(stderr, "soak: write %d\n", i + 1);
            step();
        }
        if (!m_sim.waitForReceived(commandsSent, kBoardWait))
            ++boardBehind;
        m_replies.waitQuiet(300ms);
        while (m_replies.take(0ms))
            ++wrongReply;

        // Each register must hold what the link told it. It then equals the
        // chip, unless its last write's reply was lost on purpose and the
        // chip answers such a write with another value than the one written.
        int equal = 0, asTold = 0;
        QStringList differ, leftAsWritten;
        for (const QString& reg : names) {
            const int mirror = m_registers.value(reg);
            const int chip = m_sim.registerValue(reg.toStdString());
            const MirrorShould& should = mirrorShould[reg];
            equal += mirror == chip;
            if (mirror != should.value) {
                differ << QStringLiteral("%1 mirror 0x%2, the link told it 0x%3 (chip 0x%4)")
                              .arg(reg)
                              .arg(mirror, 0, 16)
                              .arg(should.value, 0, 16)
                              .arg(chip, 0, 16);
                continue;
            }
            ++asTold;
            if (mirror == chip)
                continue;
            const QString what = QStringLiteral("%1 0x%2 (chip 0x%3)").arg(reg).arg(mirror, 0, 16).arg(chip, 0, 16);
            if (should.lastReplyLost && should.lastWasWrite && writeReplyDiffers(reg))
                leftAsWritten << what;
            else
                differ << what + QStringLiteral(", its last reply came back or the chip took the value written");
        }
        const long repliesSent = long(m_sim.sent().size());
        const long repliesDecoded = long(m_replies.added());
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("register traffic: %ld writes and %ld reads in %.0f s\n", writes, reads, secs);
        std::printf("  replies: %ld sent by the board, %ld decoded\n", repliesSent, repliesDecoded);
        std::printf("  replies back good: %ld writes, %ld reads; corrupted: %ld (the board corrupted %ld); lost: %ld "
                    "(the board dropped %ld)\n",
                    goodWrites, goodReads, corrupted, injectedCorrupt, lost, injectedDrop);
        std::printf("  noise bursts from the board: %ld (%ld bytes, %ld of them damaged frames); replies nobody "
                    "waited for: %ld; wrong status or value: %ld; frames not sent: %ld; board behind: %ld\n",
                    noiseBursts, noiseBytes, fragments, wrongReply, wrongValue, failedSends, boardBehind);
        std::printf("  mirror holds what the link told it in %d of %d registers and equals the chip in %d%s%s\n",
                    asTold, int(names.size()), equal, leftAsWritten.isEmpty() ? "" : "; left as written (reply lost on purpose): ",
                    qPrintable(leftAsWritten.join(QStringLiteral(", "))));
        if (!differ.isEmpty())
            std::printf("  mirror wrong: %s\n", qPrintable(differ.join(QStringLiteral("; "))));
        return corrupted == injectedCorrupt && lost == injectedDrop && wrongReply == 0 && wrongValue == 0 &&
               failedSends == 0 && boardBehind == 0 && differ.isEmpty() &&
               goodWrites + goodReads + corrupted + lost == writes + reads && repliesDecoded == repliesSent;
    }

    // How long a transaction waits for the board to take the frames before
    // it, and for its reply to be decoded: far beyond what either takes.
    static constexpr std::chrono::milliseconds kBoardWait{5000};
    static constexpr std::chrono::milliseconds kReplyWait{5000};
    static constexpr unsigned kHangupPhase = 2;
    static constexpr unsigned kTrafficPhase = 3;

    Options m_opt;
    Progress& m_progress;
    std::mt19937 m_rng;
    // Before the link: the read-data thread reports into these until it ends.
    ReplyLog m_replies;
    std::mutex m_interruptMutex;
    std::condition_variable m_interruptCv;
    int m_interrupts = 0;
    BoardSim m_sim;
    // The link, the model and the session, quiet, with no waits but the
    // transaction pause.
    testrig::Session m_stack;
    RegisterClass& m_registers = m_stack.registers;
    ConnectionSession& m_session = m_stack.session;
};

bool parseOptions(int argc, char** argv, Options& o)
{
    o.seed = static_cast<unsigned>(Clock::now().time_since_epoch().count());
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        int* target = a == "--cycles"     ? &o.cycles
                      : a == "--hangups"  ? &o.hangups
                      : a == "--writes"   ? &o.writes
                      : a == "--pause-ms" ? &o.pauseMs
                                          : nullptr;
        if (i + 1 >= argc || (!target && a != "--seed"))
            return false;
        // Digits only: strtoull would take a sign and wrap a negative number.
        const char* text = argv[i + 1];
        if (*text < '0' || *text > '9')
            return false;
        char* end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(text, &end, 10);
        if (!end || *end != '\0' || errno == ERANGE)
            return false;
        if (target) {
            if (v > 10000000)
                return false;
            *target = int(v);
        } else {
            // Every seed the run prints: the whole unsigned range.
            if (v > std::numeric_limits<unsigned>::max())
                return false;
            o.seed = static_cast<unsigned>(v);
        }
        ++i;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::fprintf(stderr, "usage: soak [--cycles N] [--hangups N] [--writes N] [--pause-ms N] [--seed N]\n");
        return 2;
    }
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    std::printf("soak: %d cycles, %d hang-ups, %d writes, transaction pause %d ms, seed %u\n", o.cycles, o.hangups,
                o.writes, o.pauseMs, o.seed);
    std::fflush(stdout);
    Progress progress;
    Watchdog watchdog(progress);
    return Soak(o, progress).run();
}
