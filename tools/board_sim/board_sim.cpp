/*
 * Plays a controller board at the far end of a pseudo-terminal: bytes a program writes to the
 * slave side are read from the master, cut into frames, answered from a chip model and sent back.
 * Between start() and stop() one service thread in run() does this, passing input through
 * processInput(), handleFrame() and replyFor() into m_output, which flushOutput() empties as far
 * as the terminal accepts. Other threads change state under m_mutex and, where the service thread
 * must act, wake it through a pipe. Descriptors have no lock, so they change only while that
 * thread is not running. Trace lines are written with m_mutex released.
 */
#include "board_sim.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Reads errno when called, so the text has to be built before any cleanup. In start() it is an
// argument of fail() and therefore complete before closePty() runs.
std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

std::string hexBytes(const std::uint8_t* data, std::size_t size)
{
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", data[i]);
        if (i)
            out += ' ';
        out += buf;
    }
    return out;
}

// Keeps the low byte only: 256 prints as 0x00, and the -1 of an unknown register as 0xFF.
std::string hexValue(int v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
    return buf;
}

// The -1 left behind makes a second close harmless, as when stop() follows hangUp().
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Whether the first `size` (< 10) bytes at `p` may still grow into a frame.
bool couldBeginFrame(const std::uint8_t* p, std::size_t size)
{
    // Needs at least one byte. Code, length and the two data bytes (positions 2 to 5) may hold
    // anything; only the marker positions 0, 1, 6 and 7 can rule a frame out.
    if (p[0] != FRAME_HEADER1)
        return false;
    if (size > 1 && p[1] != FRAME_HEADER2)
        return false;
    if (size > 6 && p[6] != FRAME_TRAILER1)
        return false;
    if (size > 7 && p[7] != FRAME_TRAILER2)
        return false;
    return true;
}

// The codes that replyFor() answers from the FIRMWARE_ constants instead of the chip model.
bool isVersionCommand(int code)
{
    return code == 80 || code == 82 || code == 84;
}

} // namespace

BoardSim::BoardSim(BoardSimOptions options)
    : m_options(std::move(options))
    , m_trace(m_options.trace)
    , m_chip(m_options.chip)
{
    // Both ends are non-blocking: wake() must not stall its caller on a full pipe, and the loops
    // that drain the pipe end when it is empty. A failure here makes start() refuse later.
    if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_wakePipe[0] = m_wakePipe[1] = -1;
        m_lastError = errnoText("wake-up pipe");
    }
}

BoardSim::~BoardSim()
{
    // The thread polls the pipe, so it has to be joined before the pipe is closed.
    stop();
    closeFd(m_wakePipe[0]);
    closeFd(m_wakePipe[1]);
}

bool BoardSim::start()
{
    if (m_thread.joinable())
        return true;
    // Undoes a partial start. closePty() locks m_mutex itself, so it has to run before the lock is
    // taken here.
    auto fail = [this](const std::string& why) {
        closePty();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastError = why;
        m_slavePath.clear();
        return false;
    };
    if (m_wakePipe[0] < 0)
        return fail("wake-up pipe unavailable");

    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal. grantpt() and
    // unlockpt() have to come before the slave is opened.
    m_masterFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_masterFd < 0)
        return fail(errnoText("posix_openpt"));
    if (::grantpt(m_masterFd) != 0)
        return fail(errnoText("grantpt"));
    if (::unlockpt(m_masterFd) != 0)
        return fail(errnoText("unlockpt"));
    char name[128];
    if (::ptsname_r(m_masterFd, name, sizeof name) != 0)
        return fail(errnoText("ptsname"));
    const std::string slave = name;

    // Held open for the whole run: without it the master reports POLLHUP
    // whenever the program has the port closed, and poll() would spin.
    m_slaveKeepFd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slaveKeepFd < 0)
        return fail(errnoText("open pty slave"));

    // Raw from the start, so nothing the program sends is echoed back or
    // translated before it configures the port itself.
    termios tio{};
    if (::tcgetattr(m_slaveKeepFd, &tio) != 0)
        return fail(errnoText("tcgetattr"));
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(m_slaveKeepFd, TCSANOW, &tio) != 0)
        return fail(errnoText("tcsetattr"));

    // flushOutput() writes to the master while holding m_mutex. A blocking write to a program that
    // does not read would stop every caller that needs the mutex.
    const int flags = ::fcntl(m_masterFd, F_GETFL);
    if (flags < 0 || ::fcntl(m_masterFd, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(errnoText("fcntl"));
    if (!watchOpens(slave))
        return fail(errnoText("watch the pty slave"));

    {
        // Set before createLink(), which takes the link's target from m_slavePath. If the link
        // fails, fail() clears the path again.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_slavePath = slave;
        m_lastError.clear();
    }
    if (!createLink()) {
        std::string why;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            why = m_lastError;
        }
        return fail(why);
    }

    // Drain stale wake-ups so the new thread does not start with a spurious one.
    char drain[64];
    while (::read(m_wakePipe[0], drain, sizeof drain) > 0) {
    }
    // Half a frame left from an earlier run must not join the first bytes of this one. m_output is
    // left alone, so replies queued by receiveBytes() before the start still go out.
    m_input.clear();
    m_skipped.clear();
    // Reset before the thread exists; a true left by an earlier stop would end run() at once.
    m_stop = false;
    m_thread = std::thread(&BoardSim::run, this);
    return true;
}

void BoardSim::stop()
{
    // Joined first, because the thread uses the descriptors that closePty() closes. Calling stop()
    // on a stopped board does no harm.
    stopThread();
    closePty();
}

bool BoardSim::isRunning() const
{
    return m_thread.joinable();
}

void BoardSim::hangUp()
{
    stopThread();
    // Closing the master hangs up the terminal: the program's reads fail with
    // EIO and poll() reports POLLHUP, as after pulling the USB plug.
    closePty();
    traceLine("-- hung up");
}

void BoardSim::stopThread()
{
    if (!m_thread.joinable())
        return;
    // The flag goes up before the wake-up, so the thread finds it set when poll() returns. Without
    // the wake-up an idle thread would stay in a poll() that has no timeout.
    m_stop = true;
    wake();
    m_thread.join();
}

void BoardSim::closePty()
{
    // The link goes first, so that it does not outlive the terminal it names. Output still waiting
    // is dropped below and does not reach the next terminal.
    removeLink();
    closeFd(m_openWatchFd);
    closeFd(m_masterFd);
    closeFd(m_slaveKeepFd);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_output.clear();
}

bool BoardSim::createLink()
{
    const std::string& link = m_options.linkPath;
    if (link.empty())
        return true;
    std::string target;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        target = m_slavePath;
    }
    auto fail = [this](const std::string& why) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastError = why;
        return false;
    };
    struct stat st {};
    // lstat() looks at the link itself, so a dangling one, left by a board that was killed, is
    // still found and replaced.
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            return fail("refusing to replace " + link + ": it exists and is not a symbolic link");
        if (::unlink(link.c_str()) != 0)
            return fail(errnoText(("remove old link " + link).c_str()));
    }
    if (::symlink(target.c_str(), link.c_str()) != 0)
        return fail(errnoText(("create link " + link).c_str()));
    // Set only once the link exists; an empty value tells removeLink() that there is nothing of
    // ours to remove.
    m_linkTarget = target;
    return true;
}

void BoardSim::removeLink()
{
    if (m_linkTarget.empty())
        return;
    const std::string& link = m_options.linkPath;
    // Only our own link: another board may have taken the name over meanwhile.
    char buf[512];
    // readlink() adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n >= 0 && std::string(buf, static_cast<std::size_t>(n)) == m_linkTarget)
        ::unlink(link.c_str());
    m_linkTarget.clear();
}

std::string BoardSim::slavePath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slavePath;
}

std::string BoardSim::lastError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

void BoardSim::setTrace(std::ostream* trace)
{
    // Once this returns, the service thread no longer uses the old stream and the caller may
    // destroy it. Null turns the trace off.
    std::lock_guard<std::mutex> lock(m_traceMutex);
    m_trace = trace;
}

void BoardSim::wake() const
{
    if (m_wakePipe[1] < 0)
        return;
    const char c = 1;
    // A full pipe already means a pending wake-up.
    [[maybe_unused]] const ssize_t n = ::write(m_wakePipe[1], &c, 1);
}

// Each turn waits, empties the wake-up pipe, handles closes of the port, takes input and then
// writes what is queued. Output queued after the look at m_output below is not lost, because
// sendRaw() also wakes the loop.
void BoardSim::run()
{
    std::vector<std::uint8_t> chunk(4096);
    bool masterFailed = false;
    while (!m_stop) {
        bool wantOut;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            wantOut = !m_output.empty();
        }
        // The wake-up pipe, the slave's open/close watch, then the master;
        // a master in error is left out for a moment instead of being polled
        // in a loop.
        pollfd fds[3];
        nfds_t nfds = 0;
        fds[nfds++] = {m_wakePipe[0], POLLIN, 0};
        // Entries are packed, so positions are remembered: with the watch open the master is at 2,
        // without it at 1.
        const nfds_t watchAt = nfds;
        if (m_openWatchFd >= 0)
            fds[nfds++] = {m_openWatchFd, POLLIN, 0};
        const nfds_t masterAt = nfds;
        if (!masterFailed)
            fds[nfds++] = {m_masterFd, static_cast<short>(POLLIN | (wantOut ? POLLOUT : 0)), 0};
        // With the master left out, the wait ends after 50 ms at the latest and the next turn
        // polls it again; otherwise only an event ends it.
        const int rc = ::poll(fds, nfds, masterFailed ? 50 : -1);
        m_serviceTurns.fetch_add(1);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Remembers whether the master's entry was filled in this turn. masterFailed is reset on
        // the next line, and without this copy an unset entry would be read below.
        const bool masterPolled = !masterFailed;
        masterFailed = false;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(m_wakePipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (m_stop)
            break;
        if (m_openWatchFd >= 0 && fds[watchAt].revents)
            handleOpenEvents();
        if (masterPolled && fds[masterAt].revents) {
            // Input is checked before hang-up, so bytes that arrived before an error are still
            // handled. One read takes at most 4096 bytes; poll() reports any rest on the next
            // turn.
            if (fds[masterAt].revents & POLLIN) {
                const ssize_t n = ::read(m_masterFd, chunk.data(), chunk.size());
                if (n > 0) {
                    m_input.insert(m_input.end(), chunk.begin(), chunk.begin() + n);
                    processInput();
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    masterFailed = true;
                }
            } else if (fds[masterAt].revents & (POLLHUP | POLLERR)) {
                masterFailed = true;
            }
        }
        flushOutput();
    }
}

bool BoardSim::watchOpens(const std::string& slave)
{
    // Non-blocking, because handleOpenEvents() reads until nothing is left. IN_CLOSE covers
    // descriptors opened for reading only as well as writable ones.
    m_openWatchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_openWatchFd < 0)
        return false;
    return ::inotify_add_watch(m_openWatchFd, slave.c_str(), IN_CLOSE) >= 0;
}

// Walks the descriptors of each process in /proc and compares device numbers, so it does not
// matter whether the port was opened by its own name or through the link. With the board's
// descriptor and one of a program the count is 2 and the result 1. When it cannot look, it answers
// 1, which leaves the exclusive flag in place.
int BoardSim::othersHoldingThePort() const
{
    struct stat own {};
    if (::fstat(m_slaveKeepFd, &own) != 0)
        return 1; // cannot tell: taken as held
    int count = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 1;
    while (const dirent* p = ::readdir(proc)) {
        if (p->d_name[0] < '0' || p->d_name[0] > '9')
            continue;
        const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds)
            continue; // gone meanwhile, or another user's
        while (const dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            struct stat st {};
            if (::stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
                st.st_rdev == own.st_rdev)
                ++count;
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return count - 1; // the board's own descriptor
}

void BoardSim::handleOpenEvents()
{
    // A program holds the port with TIOCEXCL, a flag of the terminal, not of
    // its descriptor. The terminal lives as long as the board's side is open,
    // so a flag that a program did not take back (it was killed) would keep
    // out every later program of an ordinary user. A real board's port ends
    // with the last close; here the flag goes once nobody else has the port
    // open any more. Who still has it open is looked up at each close, not
    // counted from the watch's events: the kernel merges an event into an
    // identical one still unread, so two opens in quick succession can come
    // as one.
    alignas(inotify_event) char buf[4096];
    bool closed = false;
    for (;;) {
        const ssize_t n = ::read(m_openWatchFd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            // Events vary in size: each is the fixed header plus len bytes of name, so the step is
            // computed from the event itself.
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            // An overflow means events were lost, and a close may be among them.
            if (ev->mask & (IN_CLOSE | IN_Q_OVERFLOW))
                closed = true;
        }
    }
    if (!closed)
        return;
    int exclusive = 1; // kernels without TIOCGEXCL: release it all the same
#ifdef TIOCGEXCL
    if (::ioctl(m_slaveKeepFd, TIOCGEXCL, &exclusive) != 0)
        exclusive = 1;
#endif
    // The walk through /proc is the costly part and is made only if the flag is set. The counter
    // and the trace line follow only a release that worked.
    if (!exclusive || othersHoldingThePort() != 0 || ::ioctl(m_slaveKeepFd, TIOCNXCL) != 0)
        return;
    m_exclusiveReleased.fetch_add(1);
    traceLine("-- port closed with its exclusive access still set: released");
}

// Slides over m_input one byte at a time until ten bytes carry the frame markers. With two noise
// bytes before a frame, positions 0 and 1 go to m_skipped, the frame is taken at 2 and pos ends at
// 12. Runs on the service thread, or on the caller of receiveBytes() while there is none.
void BoardSim::processInput()
{
    // Gathers neighbouring noise into one trace line and adds it to the discarded count.
    auto reportSkipped = [this] {
        if (m_skipped.empty())
            return;
        traceLine("!! " + hexBytes(m_skipped.data(), m_skipped.size()) + "  ignored: " +
                  std::to_string(m_skipped.size()) + " byte(s) outside any frame");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bytesDiscarded += m_skipped.size();
        m_skipped.clear();
    };

    std::size_t pos = 0;
    // pos never passes the end of m_input, so the unsigned difference cannot wrap.
    while (m_input.size() - pos >= FRAME_SIZE) {
        Frame f;
        std::copy_n(m_input.begin() + static_cast<std::ptrdiff_t>(pos), FRAME_SIZE, f.begin());
        if (!frameHasValidMarkers(f)) {
            m_skipped.push_back(m_input[pos]);
            ++pos;
            continue;
        }
        reportSkipped();
        // The whole frame is consumed even if its CRC is wrong; it then counts as one invalid
        // frame and not as ten discarded bytes.
        pos += FRAME_SIZE;
        if (!frameCrcMatches(f)) {
            traceLine("!! " + frameToHex(f) + "  ignored: CRC mismatch");
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_invalidIgnored;
            continue;
        }
        handleFrame(f);
    }
    m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(pos));
    // Bytes of a short tail that can no longer begin a frame are noise now, not later.
    std::size_t drop = 0;
    // Fewer than ten bytes are left here. A noise byte followed by FRAME_HEADER1, for instance,
    // loses the noise byte and keeps the header for the next read.
    while (drop < m_input.size() && !couldBeginFrame(m_input.data() + drop, m_input.size() - drop))
        ++drop;
    m_skipped.insert(m_skipped.end(), m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(drop));
    m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(drop));
    reportSkipped();
}

void BoardSim::handleFrame(const Frame& frame)
{
    traceLine("<- " + frameToHex(frame) + "  " + describeCommand(frame));
    Reply reply;
    {
        // Command, register change and reply are recorded under one lock, so whoever sees the
        // command in received() also finds its reply in sent(), if one was queued.
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        m_received.push_back({frame, now});
        reply = replyFor(frame);
        if (reply.send) {
            // Sent means queued for the terminal, not yet read by the program. If the queue is
            // full the reply is dropped, but a register write has already taken effect.
            if (queueOutput(reply.frame.data(), reply.frame.size())) {
                m_sent.push_back({reply.frame, now});
            } else {
                reply.send = false;
                reply.note = "program not reading, output full";
            }
        }
    }
    // Notified after the lock is released and before the reply is traced, so a waiter can be ahead
    // of the trace.
    m_recordsChanged.notify_all();
    if (reply.send) {
        std::string line = "-> " + frameToHex(reply.frame) + "  ";
        const int code = reply.frame[2];
        line += replyNameOf(code).value_or("reply " + hexValue(code));
        line += " status " + std::to_string(reply.frame[4]) + " value " + hexValue(reply.frame[5]);
        if (!reply.note.empty())
            line += "  (" + reply.note + ")";
        traceLine(line);
    } else {
        traceLine("   no reply (" + reply.note + ")");
    }
    // Tries to send at once instead of on the next turn. Without a terminal, as under
    // receiveBytes(), the reply stays queued.
    flushOutput();
}

// Carries the command out first and applies the injected faults afterwards, so a dropped or
// corrupted reply still leaves its register or lamp changed. Silence is the exception: it returns
// before anything is touched and uses up no drop or corruption.
BoardSim::Reply BoardSim::replyFor(const Frame& command)
{
    Reply r;
    const int code = command[2];
    const int len = command[3];
    const int d0 = command[4];
    const int d1 = command[5];

    if (m_silent) {
        r.note = "silent";
        return r;
    }

    // Failure is the default: an unknown code is answered with status 1 and value 0.
    int status = 1;
    int value = 0;
    if (const auto reg = m_chip.registerOfCommand(code)) {
        value = m_chip.readRegister(*reg);
        if (len == LENGTH && d0 == READ) {
            if (!m_chip.answersRead(*reg)) {
                r.note = "no chip";
                return r;
            }
            status = 0;
        } else if (len == LENGTH && d0 == WRITE) {
            // A read-only register acknowledges the bus write but keeps its value.
            value = m_chip.writeRegister(*reg, d1);
            status = 0;
            // The reply's value is already taken, so the change does not show in it. It happens
            // once; writes to other registers leave it waiting.
            if (m_changeAfterWrite && m_changeAfterWrite->first == *reg) {
                m_chip.setValue(*reg, m_changeAfterWrite->second);
                m_changeAfterWrite.reset();
            }
        }
        // Any other access kind fails, still reporting what the register holds.
    } else if (code == 1) {
        // The requested state is echoed even for an unknown lamp, which keeps status 1. The check
        // also keeps the index inside m_lamps.
        value = d1;
        if (d0 == LED_GREEN || d0 == LED_YELLOW) {
            m_lamps[d0] = d1 != 0;
            status = 0;
        }
    } else if (isVersionCommand(code)) {
        value = code == 80 ? FIRMWARE_MAJOR : code == 82 ? FIRMWARE_FEATURE : FIRMWARE_MINOR;
        status = 0;
    }

    // Dropping comes before corrupting, and a dropped reply uses up no corruption. With one of
    // each requested, the first reply is dropped, the second is corrupted and the third is normal.
    if (m_dropCount > 0) {
        --m_dropCount;
        r.note = "dropped";
        return r;
    }
    r.send = true;
    // A reply's code is the command's plus one: 80 is answered by 81, and 255 wraps to 0.
    r.frame = buildFrame((code + 1) & 0xFF, LENGTH, status, value);
    if (m_corruptCount > 0) {
        --m_corruptCount;
        // Applied after buildFrame() has set the CRC. XOR with a non-zero value always changes the
        // byte, so it can no longer match.
        r.frame[9] ^= 0x5A;
        r.note = "CRC corrupted";
    }
    return r;
}

std::string BoardSim::describeCommand(const Frame& f) const
{
    const int code = f[2];
    const int d0 = f[4];
    const int d1 = f[5];
    std::string s;
    if (code == 1) {
        s = "LED ";
        s += d0 == LED_GREEN ? "green" : d0 == LED_YELLOW ? "yellow" : "lamp " + std::to_string(d0);
        s += d1 ? " on" : " off";
    } else if (const auto name = commandNameOf(code)) {
        if (d0 == READ)
            s = "read " + *name;
        else if (d0 == WRITE)
            s = "write " + *name + " " + hexValue(d1);
        else
            s = *name + " D0 " + hexValue(d0) + " D1 " + hexValue(d1);
    } else {
        s = "unknown command " + hexValue(code);
    }
    if (f[3] != LENGTH)
        s += " (LEN " + std::to_string(f[3]) + ")";
    return s;
}

// Takes all the bytes or none, so a reply is never queued in part.
bool BoardSim::queueOutput(const std::uint8_t* data, std::size_t size)
{
    if (m_output.size() + size > MAX_PENDING_OUTPUT)
        return false;
    m_output.insert(m_output.end(), data, data + size);
    return true;
}

void BoardSim::flushOutput()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_masterFd < 0 || m_output.empty())
        return;
    // The terminal may take only some of the bytes. The rest stays at the front of m_output, and
    // run() then asks for POLLOUT to continue.
    const ssize_t n = ::write(m_masterFd, m_output.data(), m_output.size());
    if (n > 0)
        m_output.erase(m_output.begin(), m_output.begin() + n);
}

void BoardSim::traceLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_traceMutex);
    if (m_trace)
        *m_trace << line << std::endl; // flushed: a reader follows the trace as it happens
}

void BoardSim::sendRaw(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty())
        return;
    {
        // Raw bytes share the queue with the replies and so go out between whole frames. They are
        // not recorded in sent().
        std::lock_guard<std::mutex> lock(m_mutex);
        queueOutput(bytes.data(), bytes.size());
    }
    traceLine("=> " + hexBytes(bytes.data(), bytes.size()) + "  raw");
    wake();
}

bool BoardSim::receiveBytes(const std::uint8_t* data, std::size_t size)
{
    if (m_thread.joinable())
        return false;
    // An incomplete frame stays in m_input, and a later call can complete it; start() throws it
    // away.
    m_input.insert(m_input.end(), data, data + size);
    processInput();
    return true;
}

void BoardSim::corruptNextReplies(int n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces the remaining count instead of adding to it; a negative n counts as 0.
    // dropNextReplies() does the same.
    m_corruptCount = std::max(0, n);
}

void BoardSim::dropNextReplies(int n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dropCount = std::max(0, n);
}

void BoardSim::setSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silent = silent;
}

std::vector<SimFrameRecord> BoardSim::received() const
{
    // Returns a copy made under the lock, so the caller can go through it while the service thread
    // appends.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<SimFrameRecord> BoardSim::sent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

std::size_t BoardSim::invalidFramesIgnored() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_invalidIgnored;
}

std::size_t BoardSim::bytesDiscarded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytesDiscarded;
}

bool BoardSim::waitForReceived(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count is the total since the last clearRecords(), not the number of new frames, so the
    // call returns at once if it is already reached. A timeout gives false.
    return m_recordsChanged.wait_for(lock, timeout, [&] { return m_received.size() >= count; });
}

bool BoardSim::waitForSent(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_recordsChanged.wait_for(lock, timeout, [&] { return m_sent.size() >= count; });
}

// Clears the history only: registers, injected faults and output still waiting are unaffected.
void BoardSim::clearRecords()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
    m_sent.clear();
    m_invalidIgnored = 0;
    m_bytesDiscarded = 0;
}

int BoardSim::registerValue(const std::string& registerName) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chip.value(registerName);
}

void BoardSim::setRegisterValue(const std::string& registerName, int value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chip.setValue(registerName, value);
}

void BoardSim::changeAfterNextWrite(const std::string& registerName, int value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changeAfterWrite = std::make_pair(registerName, value);
}

void BoardSim::setChip(SimChip chip)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chip.setChip(chip);
}

bool BoardSim::lampOn(int lamp) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The lamp number is checked before it is used as an index; any other number reads as off.
    return (lamp == LED_GREEN || lamp == LED_YELLOW) && m_lamps[lamp];
}

void BoardSim::setLight(double microamperes)
{
    // Held as whole hundredths: 1.234 becomes 123 and light() returns 1.23. The cap of 1e7 gives
    // at most 1,000,000,000, which fits an int, and NaN fails the comparison and becomes 0.
    const int hundredths = microamperes > 0 ? static_cast<int>(std::llround(std::min(microamperes, 1e7) * 100)) : 0;
    int ccfg;
    int ccfg2;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_chip.setLight(hundredths);
        // Read under the same lock as the change, so the traced levels belong to this light value.
        ccfg = m_chip.value("CCFG");
        ccfg2 = m_chip.value("CCFG2");
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "-- light %d.%02d uA: CCFG %s, CCFG2 %s", hundredths / 100, hundredths % 100,
                  hexValue(ccfg).c_str(), hexValue(ccfg2).c_str());
    traceLine(buf);
}

double BoardSim::light() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chip.light() / 100.0;
}

void BoardSim::raiseFault(SimFault fault)
{
    int mdcr2;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_chip.raiseFault(fault);
        mdcr2 = m_chip.value("MDCR2");
    }
    const char* name = fault == SimFault::Short ? "short circuit" : fault == SimFault::Overvoltage ? "over-voltage"
                                                                                                  : "thermal shutdown";
    traceLine(std::string("-- fault: ") + name + ", MDCR2 " + hexValue(mdcr2));
}
