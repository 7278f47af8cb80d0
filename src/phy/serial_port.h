#pragma once
// Serial port platform layer: a named serial port with its line settings, and
// the list of the machine's serial ports. The interface is kept small and free
// of platform types so that another operating system backend can sit behind it
// (serial_port_posix.cpp is the POSIX one).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Any refused or failed request: no such port, not a terminal, port busy,
// settings the line cannot take, operation on a closed port.
class SerialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
    std::optional<double> timeout{0.0};           // read time-out, seconds; nullopt = wait forever
    std::optional<double> write_timeout{0.0};     // seconds; nullopt = wait forever
    std::optional<double> inter_byte_timeout{0.0};
    bool xonxoff = false;
    bool rtscts = false;
    bool dsrdtr = false;
    bool exclusive = false;   // TIOCEXCL and an advisory lock while open
};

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

// Baud rates the line discipline supports, ascending.
const std::vector<long>& standardBaudrates();

struct SerialPortInfo {
    std::string device; // "/dev/ttyUSB0", or a symbolic link pointing to one
    std::string hwid;   // "USB VID:PID=0D28:0204 SER=... LOCATION=1-1.2:1.0", or "n/a"
};

// Serial ports of the machine, sorted by device name, followed by the symbolic
// links under devRoot (and devRoot/serial/by-id, by-path) that point to them.
// The roots are parameters so that a fake tree can stand in for the system's.
std::vector<SerialPortInfo> listSerialPorts(const std::string& sysTtyRoot = "/sys/class/tty",
                                            const std::string& devRoot = "/dev");

// One port. Not thread-safe: the owner serialises operations. waitReadable()
// is the exception: the receive thread may wait while another thread writes.
class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    const SerialSettings& settings() const { return m_settings; }
    // Validates, stores and, when open, applies at once; on failure the previous
    // settings stay (and stay applied). A new port name takes effect at the
    // next open; the open port is not switched behind its users' backs.
    void setSettings(const SerialSettings& s);

    void open();   // SerialError when refused; never blocks
    void close();  // idempotent
    bool isOpen() const { return m_fd >= 0; }

    std::size_t inWaiting();                                   // bytes in the input buffer
    std::size_t read(std::uint8_t* buf, std::size_t max);      // what is there, without waiting
    void write(const std::uint8_t* data, std::size_t size);    // all of it, or throws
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
    void applySettings(int fd, const SerialSettings& s);
    void applyExclusive(int fd, bool exclusive, const std::string& name);
    void releaseExclusive(int fd);

    SerialSettings m_settings;
    // Whether TIOCEXCL on the open port is ours to take back.
    bool m_exclusiveSet = false;
    // Atomic so that the receive thread can wait on it while another thread
    // holds the port for a write.
    std::atomic<int> m_fd{-1};
};
