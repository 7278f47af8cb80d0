// POSIX backend of the serial port platform layer (Linux termios): the
// port's open, line settings and I/O. The terminal check and the holder
// lookup are in serial_port_probe_posix.cpp, the port list in
// serial_port_list_posix.cpp.

#include "phy/serial_port.h"

#include "phy/network_port.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct BaudEntry {
    long rate;
    speed_t code;
};

const BaudEntry kBaudTable[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

std::optional<speed_t> speedCode(long rate)
{
    for (const auto& e : kBaudTable)
        if (e.rate == rate)
            return e.code;
    return std::nullopt;
}

std::string errnoText(const std::string& what, int err)
{
    return what + ": " + std::strerror(err);
}

// Errors after which the device is gone rather than the request being wrong.
bool isPortGone(int err)
{
    return err == EIO || err == ENXIO || err == ENODEV || err == EPIPE;
}

// Called in the handler of e: throws a copy of e, of its own type, with note
// added to its text; any other type (std::bad_alloc) goes on unchanged.
[[noreturn]] void rethrowWithNote(const std::exception& e, const std::string& note)
{
    if (const auto* serial = dynamic_cast<const SerialError*>(&e))
        throw SerialError(serial->what() + note, serial->kind(), serial->holder());
    if (dynamic_cast<const PortFailure*>(&e))
        throw PortFailure(e.what() + note);
    throw;
}

[[noreturn]] void throwFor(const std::string& what, int err)
{
    if (isPortGone(err))
        throw PortFailure(errnoText(what, err));
    throw SerialError(errnoText(what, err));
}

// Another program holds `name` (its device node is `st`).
[[noreturn]] void throwBusy(const std::string& name, const struct stat& st)
{
    throw SerialError(name + ": port in use by another program", SerialErrorKind::Busy,
                      portHolder(st.st_dev, st.st_ino, st.st_rdev));
}

// The advisory lock on the open port `fd` refused us: someone else holds it.
[[noreturn]] void throwLocked(int fd, const std::string& name)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw SerialError(name + ": port in use by another program", SerialErrorKind::Busy);
    throwBusy(name, st);
}

// Why opening `name` failed with errno `err`.
[[noreturn]] void throwOpenFailure(const std::string& name, int err)
{
    SerialErrorKind kind = SerialErrorKind::Other;
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO: // a device node whose device is gone
    case ENODEV:
        kind = SerialErrorKind::NoSuchPort;
        break;
    case EACCES:
    case EPERM:
        kind = SerialErrorKind::PermissionDenied;
        break;
    case EBUSY: // another program's TIOCEXCL
        kind = SerialErrorKind::Busy;
        break;
    default:
        break;
    }
    throw SerialError(errnoText(name, err), kind);
}

// The controlling terminal of this process from procRoot/self/stat (field 7,
// tty_nr, in the kernel's encoding); nullopt when it has none.
std::optional<dev_t> controllingTerminal(const std::string& procRoot = "/proc")
{
    std::ifstream in(procRoot + "/self/stat");
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    // The command name in parentheses may hold blanks: count after its end.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    long long ppid = 0, pgrp = 0, session = 0, ttyNr = 0;
    if (!(fields >> state >> ppid >> pgrp >> session >> ttyNr) || ttyNr <= 0)
        return std::nullopt;
    const auto nr = static_cast<unsigned long long>(ttyNr);
    return makedev((nr >> 8) & 0xfff, (nr & 0xff) | ((nr >> 12) & 0xfff00));
}

// Whether the terminal rdev is this process's own: /dev/tty (which always
// means the controlling terminal), the system console /dev/console (the
// machine's own terminal, whatever it is routed to; never a controller
// board), the controlling terminal by its own name, or the terminal of
// standard input, output or error.
bool isOwnTerminal(dev_t rdev)
{
    if (rdev == makedev(5, 0) || rdev == makedev(5, 1))
        return true;
    if (const auto ctty = controllingTerminal(); ctty && *ctty == rdev)
        return true;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st {};
        if (::isatty(fd) && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev)
            return true;
    }
    return false;
}

class FdGuard {
public:
    explicit FdGuard(int fd) : m_fd(fd) {}
    ~FdGuard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

int toPollTimeout(std::chrono::milliseconds t)
{
    if (t.count() < 0)
        return -1;
    return static_cast<int>(std::min<long long>(t.count(), 1 << 30));
}

// A write time-out of 0 means "do not block" in the settings, but a frame must
// go out whole or not at all; give the driver this long to make room.
constexpr std::chrono::milliseconds kZeroWriteTimeoutGrace{1000};

} // namespace

std::string SerialError::reason() const
{
    switch (m_kind) {
    case SerialErrorKind::NoSuchPort: return "no such port";
    case SerialErrorKind::NotASerialPort: return "not a serial port";
    case SerialErrorKind::Busy:
        return "port in use by another program" + (m_holder ? " (process " + std::to_string(*m_holder) + ")" : "");
    case SerialErrorKind::PermissionDenied: return "permission denied (join the dialout group)";
    case SerialErrorKind::AlreadyOpen: return "already open";
    case SerialErrorKind::SettingsRefused: return std::string("settings refused (") + what() + ")";
    case SerialErrorKind::OwnTerminal: return "the program's own terminal (not a controller board)";
    case SerialErrorKind::BadAddress: return std::string("not a valid port address (") + what() + ")";
    case SerialErrorKind::HostUnknown: return "unknown host";
    case SerialErrorKind::ConnectionRefused: return "connection refused (no server on that port)";
    case SerialErrorKind::TimedOut: return std::string("no answer (") + what() + ")";
    case SerialErrorKind::Other: break;
    }
    return std::string("cannot open (") + what() + ")";
}

std::chrono::milliseconds writeWaitLimit(const SerialSettings& s)
{
    const auto& wt = s.write_timeout;
    if (!wt)
        return kLongestWriteWait;
    if (*wt == 0)
        return kZeroWriteTimeoutGrace;
    // Compared in seconds before any conversion: a time-out of 1e300 s has no
    // integer count of milliseconds.
    const double longest = std::chrono::duration<double>(kLongestWriteWait).count();
    if (!(*wt < longest))
        return kLongestWriteWait;
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(*wt * 1000)));
}

std::chrono::milliseconds drainTimeLimit(const SerialSettings& s, std::size_t pending)
{
    constexpr std::chrono::milliseconds kMinimum{1000};
    // USB latency and the driver's own buffering on top of the wire time.
    constexpr std::chrono::milliseconds kMargin{500};
    if (s.baudrate <= 0)
        return kMinimum;
    const long long bitsPerChar = 1 + s.bytesize + (s.parity != 'N' ? 1 : 0) + (s.stopbits != 1 ? 2 : 1);
    const long long wireMs = (static_cast<long long>(pending) * bitsPerChar * 1000 + s.baudrate - 1) / s.baudrate;
    return std::max(kMinimum, std::chrono::milliseconds(wireMs) + kMargin);
}

bool waitOutputDrained(const std::function<std::size_t()>& outputPending, std::chrono::milliseconds limit)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + limit;
    // Short steps first: a frame at the link's speed leaves in well under a millisecond.
    std::chrono::milliseconds step{1};
    for (;;) {
        if (outputPending() == 0)
            return true;
        const auto now = clock::now();
        if (now >= deadline)
            return false;
        std::this_thread::sleep_for(std::min<clock::duration>(step, deadline - now));
        step = std::min(step * 2, std::chrono::milliseconds(16));
    }
}

void validateSerialSettings(const SerialSettings& s)
{
    constexpr auto refused = SerialErrorKind::SettingsRefused;
    if (!speedCode(s.baudrate))
        throw SerialError("unsupported baud rate " + std::to_string(s.baudrate), refused);
    if (s.bytesize < 5 || s.bytesize > 8)
        throw SerialError("unsupported data bits " + std::to_string(s.bytesize), refused);
    if (s.parity == '\0' || std::string("NEOMS").find(s.parity) == std::string::npos)
        throw SerialError(std::string("unsupported parity '") + s.parity + "'", refused);
    if (s.stopbits != 1 && s.stopbits != 1.5 && s.stopbits != 2)
        throw SerialError("unsupported stop bits", refused);
    for (const auto* t : {&s.timeout, &s.write_timeout, &s.inter_byte_timeout})
        if (*t && !(**t >= 0 && std::isfinite(**t)))
            throw SerialError("time-outs must be zero or positive", refused);
}

struct SerialPort::SavedLine {
    termios line;
};

SerialPort::SerialPort() : m_net(std::make_unique<NetworkPort>()) {}

SerialPort::~SerialPort()
{
    close();
}

void SerialPort::setSettings(const SerialSettings& s)
{
    validateSerialSettings(s);
    if (m_net->isOpen()) {
        m_net->applySettings(s);
        m_settings = s;
        return;
    }
    const int fd = m_fd.load();
    if (fd >= 0) {
        try {
            if (wantsExclusive(s) != wantsExclusive(m_settings))
                applyExclusive(fd, wantsExclusive(s), s.port);
            applySettings(fd, s);
        } catch (const std::exception& refused) {
            std::string notRestored;
            try {
                applyExclusive(fd, wantsExclusive(m_settings), m_settings.port);
                applySettings(fd, m_settings);
            } catch (const std::exception& e) {
                notRestored = e.what();
            }
            if (notRestored.empty())
                throw;
            // The line is now in neither state: the caller is told both, the
            // refusal first and with its own type.
            rethrowWithNote(refused, "; the previous settings were not restored either (" + notRestored + ")");
        }
    }
    m_settings = s;
}

void SerialPort::applyExclusive(int fd, bool exclusive, const std::string& name)
{
    // Every open of ours holds an advisory lock on the port: shared normally,
    // exclusive when asked. So an exclusive holder keeps out our other opens
    // even for a privileged user, whom TIOCEXCL does not stop.
    if (!exclusive) {
        // Only a flag this port set is cleared: the flag belongs to the
        // terminal, and a privileged user's shared open would otherwise clear
        // the one another program holds.
        releaseExclusive(fd);
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
            throwLocked(fd, name);
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        throwLocked(fd, name);
    // TIOCEXCL also keeps out programs that take no lock (except privileged ones).
    if (::ioctl(fd, TIOCEXCL) != 0)
        throw SerialError(errnoText(name + ": exclusive access", errno));
    m_exclusiveSet = true;
}

void SerialPort::restoreLine(int fd)
{
    // Best effort: a port that hung up takes no settings any more.
    if (m_savedLine)
        (void)::tcsetattr(fd, TCSANOW, &m_savedLine->line);
    m_savedLine.reset();
}

void SerialPort::releaseExclusive(int fd)
{
    if (m_exclusiveSet)
        (void)::ioctl(fd, TIOCNXCL);
    m_exclusiveSet = false;
}

void SerialPort::applySettings(int fd, const SerialSettings& s)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        throwFor("tcgetattr", errno);

    // Raw mode: bytes pass unchanged in both directions.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;

    switch (s.bytesize) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    switch (s.parity) {
    case 'E': t.c_cflag |= PARENB; break;
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (s.parity != 'N')
        t.c_iflag |= INPCK;
    // Linux has no 1.5 stop bits; the UART sends two, as other serial libraries do.
    if (s.stopbits != 1)
        t.c_cflag |= CSTOPB;
    if (s.xonxoff)
        t.c_iflag |= IXON | IXOFF;
    if (s.rtscts)
        t.c_cflag |= CRTSCTS;
    // DSR/DTR flow control has no termios form; the setting is kept only.

    // VMIN 1 with O_NONBLOCK: an empty buffer gives EAGAIN, so a read of 0
    // bytes can only mean end of file (hang-up).
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;

    const speed_t code = *speedCode(s.baudrate);
    if (::cfsetispeed(&t, code) != 0 || ::cfsetospeed(&t, code) != 0)
        throw SerialError("unsupported baud rate " + std::to_string(s.baudrate), SerialErrorKind::SettingsRefused);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        if (errno == EINVAL) // glibc's verdict on a line that dropped what it cannot do
            throw SerialError(errnoText("tcsetattr", errno), SerialErrorKind::SettingsRefused);
        throwFor("tcsetattr", errno);
    }

    // A driver may drop what its line cannot do (a pseudo-terminal has no
    // parity and only 8 data bits) and still report success, at least the
    // first time: read the line back, so that a setting it did not take is
    // refused instead of being reported as applied.
    termios applied{};
    if (::tcgetattr(fd, &applied) != 0)
        throwFor("tcgetattr", errno);
    constexpr tcflag_t kLineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    if ((applied.c_cflag & kLineBits) != (t.c_cflag & kLineBits) || ::cfgetispeed(&applied) != code ||
        ::cfgetospeed(&applied) != code)
        throw SerialError("the port does not take these line settings", SerialErrorKind::SettingsRefused);
}

void SerialPort::open(Access access)
{
    if (isOpen())
        throw SerialError("port already open", SerialErrorKind::AlreadyOpen);
    const std::string& name = m_settings.port;
    if (name.empty())
        throw SerialError("no port name", SerialErrorKind::NoSuchPort);
    validateSerialSettings(m_settings);
    if (isNetworkPortName(name)) {
        // The server keeps its port to one client; there is no lock of ours to take.
        m_fd.store(m_net->open(m_settings));
        return;
    }

    // Only character devices are opened at all: a FIFO, a regular file or a
    // directory is refused before open() could block or have side effects.
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0)
        throwOpenFailure(name, errno);
    if (!S_ISCHR(st.st_mode))
        throw SerialError(name + ": not a serial port", SerialErrorKind::NotASerialPort);
    // Where the system can tell, a device that is no terminal is not even opened.
    const auto terminal = isTerminalDevice(major(st.st_rdev), minor(st.st_rdev));
    if (terminal && !*terminal)
        throw SerialError(name + ": not a terminal", SerialErrorKind::NotASerialPort);
    if (isOwnTerminal(st.st_rdev))
        throw SerialError(name + ": the program's own terminal", SerialErrorKind::OwnTerminal);

    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == EBUSY) // another program's TIOCEXCL
            throwBusy(name, st);
        throwOpenFailure(name, err);
    }
    FdGuard guard(fd);
    if (!::isatty(fd))
        throw SerialError(name + ": not a terminal", SerialErrorKind::NotASerialPort);

    m_exclusiveAtOpen = access == Access::Exclusive;
    try {
        applyExclusive(fd, wantsExclusive(m_settings), name);
        auto saved = std::make_unique<SavedLine>();
        if (::tcgetattr(fd, &saved->line) != 0)
            throwFor("tcgetattr", errno);
        m_savedLine = std::move(saved);
        applySettings(fd, m_settings);
    } catch (const std::exception&) {
        // The terminal outlives this descriptor if others hold it open.
        restoreLine(fd);
        releaseExclusive(fd);
        m_exclusiveAtOpen = false;
        throw;
    }

    // Raise DTR (and RTS unless the hardware drives it): many USB boards only
    // talk once the host signals it is there. Pseudo-terminals have no modem
    // lines and refuse, which is fine.
    int lines = TIOCM_DTR | (m_settings.rtscts ? 0 : TIOCM_RTS);
    (void)::ioctl(fd, TIOCMBIS, &lines);
    // Whatever arrived before we were listening belongs to nobody.
    (void)::tcflush(fd, TCIFLUSH);

    m_fd.store(guard.release());
}

void SerialPort::close()
{
    if (m_net->isOpen()) {
        m_fd.store(-1);
        m_net->close();
        return;
    }
    const int fd = m_fd.exchange(-1);
    if (fd < 0)
        return;
    restoreLine(fd);
    releaseExclusive(fd);
    m_exclusiveAtOpen = false;
    ::close(fd);
}

std::size_t SerialPort::inWaiting()
{
    const int fd = m_fd.load();
    if (fd < 0)
        throw SerialError("port not open");
    if (m_net->isOpen())
        return m_net->inWaiting();
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0)
        throwFor("FIONREAD", errno);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t SerialPort::read(std::uint8_t* buf, std::size_t max)
{
    const int fd = m_fd.load();
    if (fd < 0)
        throw SerialError("port not open");
    if (m_net->isOpen())
        return m_net->read(buf, max);
    if (max == 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, max);
        if (n > 0)
            return static_cast<std::size_t>(n);
        if (n == 0)
            throw PortFailure("end of file on the port");
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        throwFor("read", errno);
    }
}

void SerialPort::write(const std::uint8_t* data, std::size_t size)
{
    const int fd = m_fd.load();
    if (fd < 0)
        throw SerialError("port not open");
    if (m_net->isOpen())
        return m_net->write(data, size, writeWaitLimit(m_settings));
    using clock = std::chrono::steady_clock;
    // Bounded even for "wait forever": the caller holds the port, and a close
    // or the program's exit waits behind it.
    const auto deadline = clock::now() + writeWaitLimit(m_settings);

    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throwFor("write", errno);
        // The output buffer is full: wait for room.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            throw SerialError("write time-out");
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, toPollTimeout(left));
        if (r < 0 && errno != EINTR)
            throwFor("poll", errno);
        if (r > 0 && (p.revents & (POLLHUP | POLLERR)))
            throw PortFailure("port hung up");
        if (r > 0 && (p.revents & POLLNVAL))
            throw SerialError("port not open");
    }
}

std::size_t SerialPort::outWaiting()
{
    const int fd = m_fd.load();
    if (fd < 0)
        throw SerialError("port not open");
    if (m_net->isOpen())
        return m_net->outWaiting();
    int n = 0;
    if (::ioctl(fd, TIOCOUTQ, &n) != 0)
        throwFor("TIOCOUTQ", errno);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void SerialPort::discardOutput()
{
    const int fd = m_fd.load();
    if (fd < 0)
        throw SerialError("port not open");
    if (m_net->isOpen())
        return m_net->discardOutput();
    if (::tcflush(fd, TCOFLUSH) != 0)
        throwFor("tcflush", errno);
}

void SerialPort::flush()
{
    // Not tcdrain(): it has no time limit, and a USB board whose firmware
    // stopped reading would hold it (and the close after it) forever.
    const auto limit = drainTimeLimit(m_settings, outWaiting());
    if (waitOutputDrained([this] { return outWaiting(); }, limit))
        return;
    // Dropped now, or the driver would wait for them again when the port closes.
    discardOutput();
    throw SerialError("flush time-out: unsent output discarded");
}

SerialPort::WaitResult SerialPort::waitReadable(std::chrono::milliseconds timeout, int wakeFd) const
{
    const int fd = m_fd.load();
    if (fd < 0)
        throw SerialError("port not open");
    if (m_net->isOpen())
        return m_net->waitReadable(timeout, wakeFd);
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int r = ::poll(p, wakeFd >= 0 ? 2 : 1, toPollTimeout(timeout));
    if (r < 0) {
        if (errno == EINTR)
            return WaitResult::Timeout;
        throwFor("poll", errno);
    }
    if (r == 0)
        return WaitResult::Timeout;
    if (wakeFd >= 0 && (p[1].revents & POLLIN))
        return WaitResult::Woken;
    if (p[0].revents & POLLNVAL)
        throw SerialError("port not open");
    // Input still waiting is read first; the read then reports the failure.
    if (p[0].revents & POLLIN)
        return WaitResult::Readable;
    if (p[0].revents & (POLLHUP | POLLERR))
        throw PortFailure("port hung up");
    return WaitResult::Timeout;
}
