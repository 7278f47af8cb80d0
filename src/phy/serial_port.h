#pragma once
// Serial port platform layer: a named serial port with its line settings, and
// the list of the machine's serial ports. The interface is kept small and free
// of platform types so that another operating system backend can sit behind it
// (serial_port_posix.cpp is the POSIX one, with serial_port_probe_posix.cpp
// and serial_port_list_posix.cpp). A port name may also be a network port's
// address, "rfc2217://host:port" or "socket://host:port", served by
// serial_port_net_posix.cpp behind the same interface.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Why a request was refused, where it matters to the user (opening a port).
enum class SerialErrorKind {
    Other,
    NoSuchPort,
    NotASerialPort,
    Busy,
    PermissionDenied,
    AlreadyOpen,
    SettingsRefused,
    OwnTerminal,
    // Network ports.
    BadAddress,
    HostUnknown,
    ConnectionRefused,
    TimedOut,
};

// Any refused or failed request: no such port, not a terminal, port busy,
// settings the line cannot take, operation on a closed port.
class SerialError : public std::runtime_error {
public:
    explicit SerialError(const std::string& what, SerialErrorKind kind = SerialErrorKind::Other,
                         std::optional<long> holder = std::nullopt)
        : std::runtime_error(what), m_kind(kind), m_holder(holder)
    {
    }
    SerialErrorKind kind() const { return m_kind; }
    // Busy: the process that holds the port, where the system shows it.
    std::optional<long> holder() const { return m_holder; }
    // The reason in a few words for the user: "no such port", "not a serial
    // port", "port in use by another program (process 1234)", "permission
    // denied (join the dialout group)", "already open", "settings refused
    // (...)", "the program's own terminal (...)", "not a valid port address
    // (...)", "unknown host", "connection refused (...)", "no answer (...)",
    // "cannot open (...)".
    std::string reason() const;

private:
    SerialErrorKind m_kind;
    std::optional<long> m_holder;
};

// The port itself is gone or broken (hang-up, unplugged device, I/O error,
// end of file on a terminal). Nothing more can be done with it but close it.
class PortFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SerialSettings {
    std::string port;
    long baudrate = 9600;
    int bytesize = 8;         // 5 .. 8
    char parity = 'N';        // 'N', 'E', 'O', 'M', 'S'
    double stopbits = 1;      // 1, 1.5, 2
    // Read and inter-byte time-outs are stored only, like DSR/DTR: no read here
    // ever waits (read() takes what is there, the receive thread waits in
    // waitReadable() with its own limits), so there is nothing to apply them to.
    std::optional<double> timeout{0.0};           // read time-out, seconds; nullopt = wait forever
    // Seconds a write may wait for room; nullopt = as long as it may. Every
    // wait is cut at kLongestWriteWait (see writeWaitLimit).
    std::optional<double> write_timeout{0.0};
    std::optional<double> inter_byte_timeout{0.0};
    bool xonxoff = false;
    bool rtscts = false;
    bool dsrdtr = false;
    bool exclusive = false;   // TIOCEXCL and an advisory lock while open
};

// The process that holds an advisory lock on the file devNumber:inode (the
// st_dev and st_ino of the port's device node), from procRoot/locks; else the
// one other process that has the terminal rdev open (procRoot/<pid>/fd, only
// processes this user may look into). nullopt when the system does not tell.
std::optional<long> portHolder(unsigned long long fileSystem, unsigned long long inode, unsigned long long rdev,
                               const std::string& procRoot = "/proc");

// The longest one write waits for room in the output buffer, whatever the
// write time-out says: the writer holds the port, and a close or the program's
// exit behind it must not wait for a board that stopped taking data.
constexpr std::chrono::milliseconds kLongestWriteWait{2000};

// The time a write of the settings may wait: 1 s for a time-out of 0 (a frame
// goes out whole or not at all), the time-out itself, never above
// kLongestWriteWait (also for none, "wait forever").
std::chrono::milliseconds writeWaitLimit(const SerialSettings& s);

// Throws SerialError naming the first setting the port cannot take.
void validateSerialSettings(const SerialSettings& s);

// Longest time `pending` written bytes may take to leave at these line
// settings: their time on the wire plus a margin, never less than one second.
std::chrono::milliseconds drainTimeLimit(const SerialSettings& s, std::size_t pending);

// Polls outputPending() until it reports no byte left or `limit` has passed;
// returns whether the output drained. outputPending is called once per poll,
// so a caller can hold its port lock for that call only.
bool waitOutputDrained(const std::function<std::size_t()>& outputPending, std::chrono::milliseconds limit);

// Whether the character device devMajor:devMinor is a terminal, judged without
// opening it (opening some devices, a watchdog for one, has effects): by the
// class of sysRoot/dev/char/MAJ:MIN, else by the terminal drivers' numbers in
// procRoot/tty/drivers (pseudo-terminal slaves have no sysfs entry).
// nullopt when neither can be read.
std::optional<bool> isTerminalDevice(unsigned devMajor, unsigned devMinor, const std::string& sysRoot = "/sys",
                                     const std::string& procRoot = "/proc");

struct SerialPortInfo {
    std::string device; // "/dev/serial/by-id/usb-...-if00" where there is one, else "/dev/ttyUSB0"
    std::string hwid;   // "USB VID:PID=0D28:0204 SER=... LOCATION=1-1.2:1.0", or "n/a"
};

// Serial ports of the machine, each device once, in the order of the kernel's
// device names; a device with a stable name under devRoot/serial/by-id is
// listed under that name. The roots are parameters so that a fake tree can
// stand in for the system's.
std::vector<SerialPortInfo> listSerialPorts(const std::string& sysTtyRoot = "/sys/class/tty",
                                            const std::string& devRoot = "/dev");

// A network port's address, from "rfc2217://host:port[?option&...]" (a
// serial port behind a telnet server that takes RFC 2217's COM-PORT-OPTION,
// such as ser2net's telnet(rfc2217) accepter) or "socket://host:port" (raw
// TCP: the bytes pass as they are, the line settings stay the server's).
// host is a name, an IPv4 address or an IPv6 address in brackets. Options:
// timeout=<seconds> (the open's time limit, default kNetworkOpenLimit);
// ign_set_control, poll_modem and logging=<level> are taken as other
// programs write them, and change nothing here (no confirmation is ever
// awaited, modem state notices are always taken).
struct NetworkPortAddress {
    enum class Protocol { Rfc2217, Raw };
    Protocol protocol = Protocol::Raw;
    std::string host; // without brackets
    int port = 0;
    std::chrono::milliseconds openLimit{0};
};

// The time a network port's open may take: look-up, connection and telnet
// negotiation together.
constexpr std::chrono::milliseconds kNetworkOpenLimit{3000};

// Whether name is a network port's address (its scheme is rfc2217:// or
// socket://, in any case); says nothing about the rest of it.
bool isNetworkPortName(const std::string& name);
// Throws SerialError (BadAddress) naming what is wrong with the address.
NetworkPortAddress parseNetworkPortName(const std::string& name);

class NetworkPort;

// One port. Not thread-safe: the owner serialises operations. waitReadable()
// is the exception: the receive thread may wait while another thread writes.
class SerialPort {
public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    const SerialSettings& settings() const { return m_settings; }
    // Validates, stores and, when open, applies at once; on failure the previous
    // settings stay (and stay applied). A new port name takes effect at the
    // next open; the open port is not switched behind its users' backs.
    void setSettings(const SerialSettings& s);

    // AsSet follows settings().exclusive; Exclusive takes the port for this
    // process alone (TIOCEXCL and an exclusive lock) until close(), whatever
    // the setting, so that a second program cannot steal its replies.
    enum class Access { AsSet, Exclusive };
    // SerialError when refused (kind() says why); never blocks (a network
    // port waits for its server, at most its address's openLimit). The process's
    // own terminal (/dev/tty, its controlling terminal, the terminal of its
    // standard streams) is refused: it is never a controller board, and raw
    // mode would take the user's echo away.
    void open(Access access = Access::AsSet);
    // Idempotent. The line settings found at open are put back first.
    void close();
    bool isOpen() const { return m_fd >= 0; }

    std::size_t inWaiting();                                   // bytes in the input buffer
    std::size_t read(std::uint8_t* buf, std::size_t max);      // what is there, without waiting
    // All of it, or throws; waits for room at most writeWaitLimit(settings()).
    void write(const std::uint8_t* data, std::size_t size);
    std::size_t outWaiting();                                  // bytes written but not yet sent
    void discardOutput();                                      // drops the bytes not yet sent
    // Waits until all written bytes have left, at most drainTimeLimit(); on
    // time-out (a device that stopped taking data) discards them and throws
    // SerialError, so that neither this call nor the close after it hangs.
    void flush();

    enum class WaitResult { Readable, Woken, Timeout };
    // Blocks until input waits, wakeFd (if >= 0) becomes readable or the time
    // passes. Throws PortFailure on hang-up or error of the port.
    WaitResult waitReadable(std::chrono::milliseconds timeout, int wakeFd = -1) const;

private:
    struct SavedLine; // the terminal's settings before open, platform-specific

    void applySettings(int fd, const SerialSettings& s);
    void applyExclusive(int fd, bool exclusive, const std::string& name);
    void releaseExclusive(int fd);
    void restoreLine(int fd);
    bool wantsExclusive(const SerialSettings& s) const { return s.exclusive || m_exclusiveAtOpen; }

    SerialSettings m_settings;
    // The network port behind a URL; made with the object, so that the
    // receive thread's wait never finds it replaced.
    const std::unique_ptr<NetworkPort> m_net;
    // Access::Exclusive until close.
    bool m_exclusiveAtOpen = false;
    std::unique_ptr<SavedLine> m_savedLine;
    // Whether TIOCEXCL on the open port is ours to take back.
    bool m_exclusiveSet = false;
    // Atomic so that the receive thread can wait on it while another thread
    // holds the port for a write.
    std::atomic<int> m_fd{-1};
};
