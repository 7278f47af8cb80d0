// POSIX backend of the serial port platform layer (Linux termios, sysfs).

#include "phy/serial_port.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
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

namespace fs = std::filesystem;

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

// The multiplexer of Unix98 pseudo-terminals (/dev/ptmx and /dev/pts/ptmx):
// every master descriptor is one of it.
const dev_t kPtmx = makedev(5, 2);

// The index of the pseudo-terminal whose slave device is rdev (/dev/pts/N).
std::optional<int> ptySlaveIndex(dev_t rdev)
{
    // Unix98 slaves: majors 136 to 143, 256 terminals each.
    const unsigned int m = major(rdev);
    if (m < 136 || m > 143)
        return std::nullopt;
    return static_cast<int>((m - 136) * 256 + minor(rdev));
}

// The index of the pseudo-terminal a master descriptor serves, from its
// fdinfo ("tty-index:"); nullopt when not told.
std::optional<int> ptyMasterIndex(const std::string& fdinfoPath)
{
    std::ifstream info(fdinfoPath);
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("tty-index:", 0) == 0)
            return std::atoi(line.c_str() + 10);
    }
    return std::nullopt;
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
    case SerialErrorKind::Other: break;
    }
    return std::string("cannot open (") + what() + ")";
}

std::optional<long> portHolder(unsigned long long fileSystem, unsigned long long inode, unsigned long long rdev,
                               const std::string& procRoot)
{
    // Lines "1: FLOCK  ADVISORY  WRITE 1234 00:1a:3 0 EOF", the device of the
    // file system in hexadecimal and the inode in decimal; "1: -> FLOCK ..."
    // are waiters, not holders.
    {
        char wanted[64];
        std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(fileSystem), minor(fileSystem), inode);
        std::ifstream locks(procRoot + "/locks");
        std::string line;
        while (std::getline(locks, line)) {
            std::istringstream fields(line);
            std::string number, kind, mode, access, file;
            long pid = 0;
            if (!(fields >> number >> kind) || kind == "->")
                continue;
            if (fields >> mode >> access >> pid >> file && pid > 0 && file == wanted)
                return pid;
        }
    }
    // No lock: a program that only set TIOCEXCL. Name it when it is the one
    // other process with the terminal open.
    const std::optional<int> ptyIndex = ptySlaveIndex(rdev);
    std::optional<long> found;
    const long self = static_cast<long>(::getpid());
    DIR* procDir = ::opendir(procRoot.c_str());
    if (!procDir)
        return std::nullopt;
    while (const dirent* entry = ::readdir(procDir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        const std::string fdPath = procRoot + "/" + entry->d_name + "/fd";
        DIR* fds = ::opendir(fdPath.c_str());
        if (!fds)
            continue; // another user's process, or gone
        bool holds = false;
        bool otherEnd = false;
        while (const dirent* fdEntry = ::readdir(fds)) {
            struct stat st {};
            if (fdEntry->d_name[0] == '.' || ::stat((fdPath + "/" + fdEntry->d_name).c_str(), &st) != 0 ||
                !S_ISCHR(st.st_mode))
                continue;
            holds = holds || st.st_rdev == rdev;
            otherEnd = otherEnd ||
                (ptyIndex && st.st_rdev == kPtmx &&
                 ptyMasterIndex(procRoot + "/" + entry->d_name + "/fdinfo/" + fdEntry->d_name) == ptyIndex);
        }
        ::closedir(fds);
        // The process at the other end of a pseudo-terminal (a simulated
        // board, a terminal emulator) keeps the slave open for its own use:
        // it is the line, not a program holding the port.
        if (holds && !otherEnd) {
            if (found) {
                found.reset(); // several: which one is not known
                break;
            }
            found = pid;
        }
    }
    ::closedir(procDir);
    return found;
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

std::optional<bool> isTerminalDevice(unsigned devMajor, unsigned devMinor, const std::string& sysRoot,
                                     const std::string& procRoot)
{
    std::error_code ec;
    const std::string number = std::to_string(devMajor) + ":" + std::to_string(devMinor);
    const fs::path entry = fs::path(sysRoot) / "dev/char" / number;
    if (fs::exists(entry, ec)) {
        const fs::path subsystem = fs::canonical(entry / "subsystem", ec);
        if (!ec)
            return subsystem.filename() == "tty";
    }
    // Lines "driver  /dev/name  major  minor-or-range  type".
    std::ifstream drivers(fs::path(procRoot) / "tty/drivers");
    if (!drivers)
        return std::nullopt;
    std::string line;
    while (std::getline(drivers, line)) {
        std::istringstream fields(line);
        std::string driver, node, range;
        unsigned driverMajor = 0;
        if (!(fields >> driver >> node >> driverMajor >> range) || driverMajor != devMajor)
            continue;
        unsigned first = 0, last = 0;
        const auto dash = range.find('-');
        try {
            first = static_cast<unsigned>(std::stoul(range.substr(0, dash)));
            last = dash == std::string::npos ? first : static_cast<unsigned>(std::stoul(range.substr(dash + 1)));
        } catch (const std::logic_error&) {
            // std::invalid_argument or std::out_of_range: no minor numbers
            // here, so the line is not a terminal driver's.
            continue;
        }
        if (devMinor >= first && devMinor <= last)
            return true;
    }
    return false;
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

SerialPort::SerialPort() = default;

SerialPort::~SerialPort()
{
    close();
}

void SerialPort::setSettings(const SerialSettings& s)
{
    validateSerialSettings(s);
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

// ---------------------------------------------------------------------------
// Port enumeration from sysfs.

namespace {

std::optional<std::string> readFirstLine(const fs::path& p)
{
    std::ifstream in(p);
    if (!in)
        return std::nullopt;
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

std::optional<unsigned> readHexId(const fs::path& p)
{
    const auto text = readFirstLine(p);
    if (!text || text->empty() || text->size() > 4)
        return std::nullopt;
    unsigned v = 0;
    for (char c : *text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
}

// Walks up the device chain to the USB device (the folder with idVendor); the
// folder just below it on the chain is the interface ("1-1.2:1.0").
std::optional<std::string> usbHardwareId(const fs::path& devicePath)
{
    std::error_code ec;
    fs::path cur = devicePath;
    fs::path below;
    for (int depth = 0; depth < 32 && !cur.empty() && cur != cur.root_path(); ++depth) {
        if (fs::exists(cur / "idVendor", ec) && fs::exists(cur / "idProduct", ec)) {
            const auto vid = readHexId(cur / "idVendor");
            const auto pid = readHexId(cur / "idProduct");
            if (!vid || !pid)
                return std::nullopt;
            char ids[32];
            std::snprintf(ids, sizeof ids, "%04X:%04X", *vid, *pid);
            std::string hwid = std::string("USB VID:PID=") + ids;
            if (const auto ser = readFirstLine(cur / "serial"))
                hwid += " SER=" + *ser;
            std::string location = cur.filename().string();
            const std::string iface = below.filename().string();
            const auto colon = iface.rfind(':');
            if (colon != std::string::npos)
                location += ":" + iface.substr(colon + 1);
            hwid += " LOCATION=" + location;
            return hwid;
        }
        below = cur;
        cur = cur.parent_path();
    }
    return std::nullopt;
}

} // namespace

std::vector<SerialPortInfo> listSerialPorts(const std::string& sysTtyRoot, const std::string& devRoot)
{
    std::vector<SerialPortInfo> ports;
    std::error_code itEc;
    for (fs::directory_iterator it(sysTtyRoot, itEc), end; !itEc && it != end; it.increment(itEc)) {
        std::error_code ec;
        const fs::path entry = it->path();
        const fs::path deviceLink = entry / "device";
        // Virtual terminals and pseudo-terminals have no device behind them.
        if (!fs::exists(deviceLink, ec))
            continue;
        const fs::path devicePath = fs::canonical(deviceLink, ec);
        if (ec)
            continue;
        const fs::path subsystem = fs::canonical(devicePath / "subsystem", ec);
        // The 8250 driver registers ports for every legacy address, present or
        // not; like other serial libraries we leave those platform ports out.
        if (!ec && subsystem.filename() == "platform")
            continue;
        const fs::path node = fs::path(devRoot) / entry.filename();
        if (!fs::exists(node, ec))
            continue;
        ports.push_back({node.string(), usbHardwareId(devicePath).value_or("n/a")});
    }
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.device < b.device; });

    // udev names each USB device again under serial/by-id (from the board's
    // own serial number, so it stays when the board is plugged elsewhere) and
    // serial/by-path, and rules may add links of their own: each device is
    // listed once, under its by-id name where it has one.
    std::map<fs::path, std::string> byIdName; // device node -> by-id link
    std::vector<fs::path> byIdLinks;
    std::error_code dirEc;
    for (fs::directory_iterator it(fs::path(devRoot) / "serial" / "by-id", dirEc), end; !dirEc && it != end;
         it.increment(dirEc)) {
        std::error_code ec;
        if (it->is_symlink(ec))
            byIdLinks.push_back(it->path());
    }
    std::sort(byIdLinks.begin(), byIdLinks.end()); // the same choice every time
    for (const auto& link : byIdLinks) {
        std::error_code ec;
        const fs::path target = fs::canonical(link, ec);
        if (!ec)
            byIdName.emplace(target, link.string());
    }
    for (auto& p : ports) {
        std::error_code ec;
        const fs::path node = fs::canonical(p.device, ec);
        if (ec)
            continue;
        const auto found = byIdName.find(node);
        if (found != byIdName.end())
            p.device = found->second;
    }
    return ports;
}
