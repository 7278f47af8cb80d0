// The serial port platform layer: refusing what is no serial port, line
// settings on a real terminal (a pseudo-terminal), input waiting, hang-up,
// exclusive access and who holds a port, the line settings put back at close,
// the process's own terminal refused, and the port list read from a fake
// sysfs tree.

#include <QtTest>

#include <future>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "child_process.h"
#include "link_fixtures.h"
#include "phy/serial_port.h"
#include "phy/uart_class.h"

using namespace linktest;

namespace {

// A pseudo-terminal pair opened by the test itself: the far end of the line.
class PtyPair {
public:
    PtyPair()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            m_slavePath = ::ptsname(m_master);
        termios t{};
        if (m_master >= 0 && ::tcgetattr(m_master, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(m_master, TCSANOW, &t);
        }
    }
    ~PtyPair() { closeMaster(); }
    bool ok() const { return m_master >= 0 && !m_slavePath.empty(); }
    int master() const { return m_master; }
    const std::string& slavePath() const { return m_slavePath; }
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }
    std::vector<std::uint8_t> readMaster(std::size_t want, std::chrono::milliseconds timeout = 2000ms)
    {
        std::vector<std::uint8_t> out;
        waitUntil(
            [&] {
                std::uint8_t buf[256];
                pollfd p{m_master, POLLIN, 0};
                if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
                    const ssize_t n = ::read(m_master, buf, sizeof buf);
                    if (n > 0)
                        out.insert(out.end(), buf, buf + n);
                }
                return out.size() >= want;
            },
            timeout);
        return out;
    }

private:
    int m_master = -1;
    std::string m_slavePath;
};

// A write time-out for a data table: seconds, or none.
struct WriteTimeout {
    std::optional<double> value;
};

SerialSettings settingsFor(const std::string& port, long baud = 115200)
{
    SerialSettings s;
    s.port = port;
    s.baudrate = baud;
    return s;
}

} // namespace

Q_DECLARE_METATYPE(WriteTimeout)

class tst_SerialPort : public QObject {
    Q_OBJECT
private slots:
    void openRefusesWhatIsNoSerialPort_data();
    void openRefusesWhatIsNoSerialPort();
    void terminalDevicesAreToldWithoutOpening_data();
    void terminalDevicesAreToldWithoutOpening();
    void aDeviceThatIsNoTerminalIsNeverOpened();
    void settingsOutsideTheLineAreRefused_data();
    void settingsOutsideTheLineAreRefused();
    void lineSettingsReachTheTerminal_data();
    void lineSettingsReachTheTerminal();
    void bytesPassBothWaysUnchanged();
    void waitReadableReportsInputTimeoutAndWakeUp();
    void flushAndCloseSucceedOnAPseudoTerminal();
    void closeSucceedsWhenTheFlushFails();
    void writeWaitLimitFollowsTheTimeOut_data();
    void writeWaitLimitFollowsTheTimeOut();
    void stuckWriteNeitherHangsNorHoldsTheClose_data();
    void stuckWriteNeitherHangsNorHoldsTheClose();
    void drainWaitsForTheOutputQueueUpToItsLimit_data();
    void drainWaitsForTheOutputQueueUpToItsLimit();
    void drainTimeLimitFollowsTheLine_data();
    void drainTimeLimitFollowsTheLine();
    void hangUpRaisesPortFailure();
    void transportFailuresOnAHungUpLineLogWhy_data();
    void transportFailuresOnAHungUpLineLogWhy();
    void settingsNeitherTakenNorRestoredSayBoth();
    void exclusiveAccessRefusesASecondOpen_data();
    void exclusiveAccessRefusesASecondOpen();
    void exclusiveFlagOfTheTerminal_data();
    void exclusiveFlagOfTheTerminal();
    void secondOpenerIsToldWhoHoldsThePort_data();
    void secondOpenerIsToldWhoHoldsThePort();
    void theLinesOtherEndIsNoHolder_data();
    void theLinesOtherEndIsNoHolder();
    void closeRestoresTheLineSettings_data();
    void closeRestoresTheLineSettings();
    void ownTerminalIsRefused_data();
    void ownTerminalIsRefused();
    void portListFromSysfs();
    void portListOfMissingRootsIsEmpty();
};

void tst_SerialPort::openRefusesWhatIsNoSerialPort_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing path") << "missing";
    QTest::newRow("empty name") << "empty";
    QTest::newRow("a directory") << "directory";
    QTest::newRow("/etc/passwd") << "passwd";
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("/dev/null: a device, not a terminal") << "devnull";
}

void tst_SerialPort::openRefusesWhatIsNoSerialPort()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::string name;
    int fifoReader = -1;
    if (kind == "missing") {
        name = dir.filePath("ttyUSB7").toStdString();
    } else if (kind == "directory") {
        name = dir.path().toStdString();
    } else if (kind == "passwd") {
        name = "/etc/passwd";
    } else if (kind == "fifo") {
        name = dir.filePath("fifo").toStdString();
        QCOMPARE(::mkfifo(name.c_str(), 0600), 0);
        // A reader, so that anything written would be seen.
        fifoReader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
        QVERIFY(fifoReader >= 0);
    } else if (kind == "devnull") {
        name = "/dev/null";
    }
    struct stat before {};
    const bool existed = !name.empty() && ::stat(name.c_str(), &before) == 0;

    // An open wait of a minute: a refused port must come back without it,
    // and the limit leaves a slow machine a wide margin.
    auto state = std::make_shared<UartSharedState>(60s);
    UART_Class uart(state);
    uart._set_serial_port(name);
    QElapsedTimer t;
    t.start();
    QVERIFY(!uart.UART_Open());
    QVERIFY2(t.elapsed() < 20000, "a refused open must not wait for the board");
    QVERIFY(!uart._get_isConnected());
    QVERIFY(!state->receiverRunning());
    QVERIFY(!state->loopFlag());
    QVERIFY(!state->disconnected());
    QVERIFY(!uart.UART_Writeline(bytesOf(buildFrame(5, 2, 1, 0)), 10));

    if (fifoReader >= 0) {
        char buf[16];
        QCOMPARE(::read(fifoReader, buf, sizeof buf), ssize_t(0)); // no writer ever came
        ::close(fifoReader);
    }
    if (existed) {
        struct stat after {};
        QCOMPARE(::stat(name.c_str(), &after), 0);
        QCOMPARE(after.st_size, before.st_size);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
}

void tst_SerialPort::terminalDevicesAreToldWithoutOpening_data()
{
    QTest::addColumn<bool>("withSys");
    QTest::addColumn<bool>("withProc");
    QTest::addColumn<QString>("device"); // "major:minor"
    QTest::addColumn<int>("expected");   // 1 terminal, 0 not, -1 cannot tell
    QTest::newRow("USB serial port: tty class") << true << true << "188:0" << 1;
    QTest::newRow("watchdog: misc class") << true << true << "10:130" << 0;
    QTest::newRow("/dev/null: mem class") << true << true << "1:3" << 0;
    QTest::newRow("pseudo-terminal slave: no sysfs entry, driver range") << true << true << "136:7" << 1;
    QTest::newRow("/dev/tty: single minor listed") << true << true << "5:0" << 1;
    QTest::newRow("5:3 not listed") << true << true << "5:3" << 0;
    QTest::newRow("major of no terminal driver") << true << true << "240:0" << 0;
    QTest::newRow("only sysfs") << true << false << "188:0" << 1;
    QTest::newRow("only sysfs, no entry: cannot tell") << true << false << "136:7" << -1;
    QTest::newRow("only the driver list") << false << true << "136:7" << 1;
    QTest::newRow("neither: cannot tell") << false << false << "10:130" << -1;
}

void tst_SerialPort::terminalDevicesAreToldWithoutOpening()
{
    QFETCH(bool, withSys);
    QFETCH(bool, withProc);
    QFETCH(QString, device);
    QFETCH(int, expected);
    namespace fs = std::filesystem;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const fs::path root = dir.path().toStdString();
    const fs::path sys = root / "sys";
    const fs::path proc = root / "proc";
    if (withSys) {
        // Entries as the kernel makes them: dev/char/M:m links to the device,
        // whose subsystem links to its class.
        const auto add = [&](const std::string& number, const std::string& devicePath, const std::string& cls) {
            fs::create_directories(sys / "class" / cls);
            fs::create_directories(sys / "devices" / devicePath);
            fs::create_directory_symlink(sys / "class" / cls, sys / "devices" / devicePath / "subsystem");
            fs::create_directories(sys / "dev/char");
            fs::create_directory_symlink(sys / "devices" / devicePath, sys / "dev/char" / number);
        };
        add("188:0", "pci0000:00/usb1/1-3/1-3:1.0/ttyUSB0/tty/ttyUSB0", "tty");
        add("10:130", "virtual/misc/watchdog", "misc");
        add("1:3", "virtual/mem/null", "mem");
        add("5:0", "virtual/tty/tty", "tty");
    }
    if (withProc) {
        fs::create_directories(proc / "tty");
        std::ofstream(proc / "tty/drivers") << "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
                                               "/dev/ptmx            /dev/ptmx       5       2 system\n"
                                               "usbserial            /dev/ttyUSB   188 0-511 serial\n"
                                               "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
                                               "unknown              /dev/tty        4 1-63 console\n";
    }
    const QStringList mm = device.split(':');
    const auto got = isTerminalDevice(mm[0].toUInt(), mm[1].toUInt(), sys.string(), proc.string());
    QCOMPARE(got ? int(*got) : -1, expected);
}

void tst_SerialPort::aDeviceThatIsNoTerminalIsNeverOpened()
{
    // A device node only this test uses (the one of /dev/full), watched for
    // opens: the refusal must come from its numbers, before any open().
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string node = dir.filePath("full").toStdString();
    if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
        QSKIP("cannot make a device node here");
    if (!isTerminalDevice(1, 7))
        QSKIP("neither /sys nor /proc/tty tells terminals here; open() decides");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(::inotify_add_watch(watch, node.c_str(), IN_OPEN) >= 0);
    const auto opens = [&] {
        int n = 0;
        alignas(inotify_event) char buf[4096];
        ssize_t len;
        while ((len = ::read(watch, buf, sizeof buf)) > 0)
            for (char* p = buf; p < buf + len; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                n += (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) ? 1 : 0;
        return n;
    };

    SerialPort port;
    port.setSettings(settingsFor(node));
    QVERIFY_EXCEPTION_THROWN(port.open(), SerialError);
    QVERIFY(!port.isOpen());
    QCOMPARE(opens(), 0);
    // The watch does see an open of the node.
    const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    ::close(fd);
    QCOMPARE(opens(), 1);
    ::close(watch);

    // The system's own judgement of what the tests open: a pseudo-terminal passes.
    PtyPair pty;
    QVERIFY(pty.ok());
    struct stat st {};
    QCOMPARE(::stat(pty.slavePath().c_str(), &st), 0);
    QCOMPARE(isTerminalDevice(major(st.st_rdev), minor(st.st_rdev)), std::optional<bool>(true));
}

void tst_SerialPort::settingsOutsideTheLineAreRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("value");
    QTest::newRow("baud 12345") << "baud" << 12345.0;
    QTest::newRow("baud 14400: a table code, not a line speed") << "baud" << 14400.0;
    QTest::newRow("baud 0") << "baud" << 0.0;
    QTest::newRow("4 data bits") << "bytesize" << 4.0;
    QTest::newRow("9 data bits") << "bytesize" << 9.0;
    QTest::newRow("parity X") << "parity" << double('X');
    QTest::newRow("3 stop bits") << "stopbits" << 3.0;
    QTest::newRow("negative read time-out") << "timeout" << -1.0;
    QTest::newRow("negative write time-out") << "write_timeout" << -0.5;
}

void tst_SerialPort::settingsOutsideTheLineAreRefused()
{
    QFETCH(QString, field);
    QFETCH(double, value);
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialPort port;
    port.setSettings(settingsFor(pty.slavePath()));
    port.open();
    SerialSettings s = port.settings();
    if (field == "baud")
        s.baudrate = long(value);
    else if (field == "bytesize")
        s.bytesize = int(value);
    else if (field == "parity")
        s.parity = char(value);
    else if (field == "stopbits")
        s.stopbits = value;
    else if (field == "timeout")
        s.timeout = value;
    else if (field == "write_timeout")
        s.write_timeout = value;
    QVERIFY_EXCEPTION_THROWN(port.setSettings(s), SerialError);
    // The previous settings stay, on the object and on the line.
    QCOMPARE(port.settings().baudrate, 115200L);
    termios t{};
    QCOMPARE(::tcgetattr(pty.master(), &t), 0);
    QCOMPARE(::cfgetospeed(&t), speed_t(B115200));
}

void tst_SerialPort::lineSettingsReachTheTerminal_data()
{
    // A pseudo-terminal keeps speed, stop bits and flow control but forces
    // 8 data bits without parity, so those two are only checked as 8N.
    QTest::addColumn<int>("baud");
    QTest::addColumn<uint>("speedCode");
    QTest::addColumn<double>("stopbits");
    QTest::addColumn<bool>("rtscts");
    QTest::addColumn<bool>("xonxoff");
    QTest::newRow("the link: 115200 8N1") << 115200 << uint(B115200) << 1.0 << false << false;
    QTest::newRow("transport default 1000000") << 1000000 << uint(B1000000) << 1.0 << false << false;
    QTest::newRow("9600, 2 stop bits, RTS/CTS") << 9600 << uint(B9600) << 2.0 << true << false;
    QTest::newRow("57600, 1.5 stop bits as 2, XON/XOFF") << 57600 << uint(B57600) << 1.5 << false << true;
}

void tst_SerialPort::lineSettingsReachTheTerminal()
{
    QFETCH(int, baud);
    QFETCH(uint, speedCode);
    QFETCH(double, stopbits);
    QFETCH(bool, rtscts);
    QFETCH(bool, xonxoff);
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialPort port;
    SerialSettings s = settingsFor(pty.slavePath(), baud);
    s.stopbits = stopbits;
    s.rtscts = rtscts;
    s.xonxoff = xonxoff;
    port.setSettings(s);
    port.open();
    QVERIFY(port.isOpen());

    // Read the line back through an independent descriptor.
    const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    termios t{};
    QCOMPARE(::tcgetattr(fd, &t), 0);
    ::close(fd);
    QCOMPARE(uint(::cfgetospeed(&t)), speedCode);
    QCOMPARE(uint(::cfgetispeed(&t)), speedCode);
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(bool(t.c_cflag & PARENB), false);
    QCOMPARE(bool(t.c_cflag & CSTOPB), stopbits != 1.0);
    QCOMPARE(bool(t.c_cflag & CRTSCTS), rtscts);
    QCOMPARE(bool(t.c_iflag & IXON), xonxoff);
    QCOMPARE(bool(t.c_iflag & IXOFF), xonxoff);
    QVERIFY(t.c_cflag & CLOCAL);
    QVERIFY(t.c_cflag & CREAD);
    // Raw: no echo, no line editing, no translation.
    QCOMPARE(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), tcflag_t(0));

    // A change while open reaches the line at once.
    s.baudrate = 230400;
    port.setSettings(s);
    termios t2{};
    QCOMPARE(::tcgetattr(pty.master(), &t2), 0);
    QCOMPARE(::cfgetospeed(&t2), speed_t(B230400));
}

void tst_SerialPort::bytesPassBothWaysUnchanged()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialPort port;
    port.setSettings(settingsFor(pty.slavePath()));
    port.open();

    // Every byte value, including the ones a cooked terminal would eat.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[std::size_t(i)] = std::uint8_t(i);
    port.write(all.data(), all.size());
    port.flush();
    QCOMPARE(pty.readMaster(all.size()), all);

    QCOMPARE(port.inWaiting(), std::size_t(0));
    std::uint8_t buf[512];
    QCOMPARE(port.read(buf, sizeof buf), std::size_t(0)); // nothing there: no wait
    QCOMPARE(::write(pty.master(), all.data(), all.size()), ssize_t(all.size()));
    QVERIFY(waitUntil([&] { return port.inWaiting() == all.size(); }));
    std::vector<std::uint8_t> got;
    while (got.size() < all.size()) {
        const std::size_t n = port.read(buf, sizeof buf);
        QVERIFY(n > 0);
        got.insert(got.end(), buf, buf + n);
    }
    QCOMPARE(got, all);
}

void tst_SerialPort::waitReadableReportsInputTimeoutAndWakeUp()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialPort port;
    port.setSettings(settingsFor(pty.slavePath()));
    port.open();
    int wake[2];
    QCOMPARE(::pipe(wake), 0);

    QCOMPARE(port.waitReadable(10ms, wake[0]), SerialPort::WaitResult::Timeout);
    QCOMPARE(::write(wake[1], "x", 1), ssize_t(1));
    QCOMPARE(port.waitReadable(60s, wake[0]), SerialPort::WaitResult::Woken);
    char c;
    QCOMPARE(::read(wake[0], &c, 1), ssize_t(1));
    QCOMPARE(::write(pty.master(), "\xAD", 1), ssize_t(1));
    QCOMPARE(port.waitReadable(60s, wake[0]), SerialPort::WaitResult::Readable);
    ::close(wake[0]);
    ::close(wake[1]);

    port.close();
    QVERIFY_EXCEPTION_THROWN(port.waitReadable(10ms), SerialError);
}

void tst_SerialPort::flushAndCloseSucceedOnAPseudoTerminal()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    // Bytes the far end never reads: a pseudo-terminal has no output queue
    // (TIOCOUTQ is 0), so they count as sent and the flush does not wait.
    auto state = std::make_shared<UartSharedState>(0ms);
    UART_Class uart(state);
    uart._set_serial_port(pty.slavePath());
    QVERIFY(uart.UART_Open());
    const std::vector<std::uint8_t> bytes(1000, 0x5A);
    state->withPort([&](SerialPort& p) { p.write(bytes.data(), bytes.size()); });
    QCOMPARE(state->withPort([](SerialPort& p) { return p.outWaiting(); }), std::size_t(0));
    QVERIFY(uart.UART_Flush());
    QVERIFY(uart.UART_Close());
    QCOMPARE(pty.readMaster(bytes.size()), bytes);

    QVERIFY(!uart.UART_Flush()); // closed
    SerialPort closed;
    QVERIFY_EXCEPTION_THROWN(closed.flush(), SerialError);
    QVERIFY_EXCEPTION_THROWN(closed.outWaiting(), SerialError);
}

void tst_SerialPort::closeSucceedsWhenTheFlushFails()
{
    // A board that stops taking data makes the flush before the close give up
    // (a pseudo-terminal never holds output back, so a hung-up line, whose
    // output queue cannot even be asked for, plays it). The port is closed
    // all the same, and the close says so.
    PtyPair pty;
    QVERIFY(pty.ok());
    auto state = std::make_shared<UartSharedState>(0ms);
    UART_Class uart(state);
    uart._set_serial_port(pty.slavePath());
    uart._open(); // the port alone: no receive thread to notice the hang-up first
    QVERIFY(uart.UART_Writeline(std::vector<std::uint8_t>(10, 0x5A), 10));
    pty.closeMaster();
    QVERIFY(!uart.UART_Flush());
    QVERIFY(uart._get_isConnected());

    QVERIFY(uart.UART_Close());
    QVERIFY(!uart._get_isConnected());
    QVERIFY(!uart.UART_Close()); // no longer open
}

void tst_SerialPort::writeWaitLimitFollowsTheTimeOut_data()
{
    QTest::addColumn<WriteTimeout>("timeout");
    QTest::addColumn<int>("limitMs");
    QTest::newRow("0: no wait asked, a frame still goes out whole") << WriteTimeout{0.0} << 1000;
    QTest::newRow("0.25 s") << WriteTimeout{0.25} << 250;
    QTest::newRow("a tenth of a millisecond rounds up") << WriteTimeout{0.0001} << 1;
    QTest::newRow("1e7 s: cut to the longest wait") << WriteTimeout{1e7} << 2000;
    QTest::newRow("1e300 s: no overflow") << WriteTimeout{1e300} << 2000;
    QTest::newRow("none (wait forever): bounded too") << WriteTimeout{std::nullopt} << 2000;
}

void tst_SerialPort::writeWaitLimitFollowsTheTimeOut()
{
    QFETCH(WriteTimeout, timeout);
    QFETCH(int, limitMs);
    SerialSettings s = settingsFor("/dev/ttyUSB0");
    s.write_timeout = timeout.value;
    validateSerialSettings(s);
    QCOMPARE(int(writeWaitLimit(s).count()), limitMs);
    QCOMPARE(int(kLongestWriteWait.count()), 2000);
}

void tst_SerialPort::stuckWriteNeitherHangsNorHoldsTheClose_data()
{
    QTest::addColumn<WriteTimeout>("timeout");
    QTest::newRow("none (wait forever)") << WriteTimeout{std::nullopt};
    QTest::newRow("1e7 s") << WriteTimeout{1e7};
    QTest::newRow("1e300 s") << WriteTimeout{1e300};
}

void tst_SerialPort::stuckWriteNeitherHangsNorHoldsTheClose()
{
    // The far end stops reading: a long write fills the line and waits for
    // room, holding the port. It must give up, and the close waiting behind
    // it must then go through, whatever write time-out was set.
    QFETCH(WriteTimeout, timeout);
    PtyPair pty;
    QVERIFY(pty.ok());
    auto state = std::make_shared<UartSharedState>(0ms);
    UART_Class uart(state);
    uart._set_serial_port(pty.slavePath());
    const IOControlValue value = timeout.value ? IOControlValue(*timeout.value) : IOControlValue(std::monostate{});
    QCOMPARE(std::get<bool>(uart.UART_IO_Control({"SET", "WRITE TIMEOUT", value})), true);
    QCOMPARE(uart._get_serial_write_timeout(), timeout.value); // stored as given
    QVERIFY(uart.UART_Open());

    auto written = std::async(std::launch::async, [&] {
        return uart.UART_Writeline(std::vector<std::uint8_t>(1 << 20, 0x5A), 1 << 20);
    });
    // The writer is inside once the line holds its first bytes.
    QVERIFY(waitUntil([&] {
        int n = 0;
        return ::ioctl(pty.master(), FIONREAD, &n) == 0 && n > 0;
    }));
    auto closed = std::async(std::launch::async, [&] { return uart.UART_Close(); });
    // Far beyond the longest write wait; only a hang gets here.
    const bool ended = closed.wait_for(20s) == std::future_status::ready;
    if (!ended)
        pty.closeMaster(); // releases the writer, so the test can end
    QVERIFY2(ended, "close still held by the write");
    QVERIFY(!written.get());
    QVERIFY(closed.get());
    QVERIFY(!uart._get_isConnected());
}

void tst_SerialPort::drainWaitsForTheOutputQueueUpToItsLimit_data()
{
    // A real board that stops taking data cannot be had here (a
    // pseudo-terminal never holds output back), so the device's output queue
    // count is played by a list: one value per poll, the last one repeating.
    QTest::addColumn<QList<int>>("pending");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<bool>("drained");
    QTest::addColumn<int>("polls"); // -1: as many as the limit allows
    QTest::newRow("empty at once") << QList<int>{0} << 1000 << true << 1;
    QTest::newRow("drains within the limit") << QList<int>{30, 20, 10, 0} << 60000 << true << 4;
    QTest::newRow("a board that stopped reading") << QList<int>{10} << 50 << false << -1;
    QTest::newRow("stalls after some bytes left") << QList<int>{30, 20, 20} << 50 << false << -1;
    QTest::newRow("limit 0: one look") << QList<int>{5} << 0 << false << 1;
}

void tst_SerialPort::drainWaitsForTheOutputQueueUpToItsLimit()
{
    QFETCH(QList<int>, pending);
    QFETCH(int, limitMs);
    QFETCH(bool, drained);
    QFETCH(int, polls);
    int calls = 0;
    const auto queue = [&] {
        const int i = std::min(calls++, int(pending.size()) - 1);
        return std::size_t(pending[i]);
    };
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(waitOutputDrained(queue, std::chrono::milliseconds(limitMs)), drained);
    if (polls >= 0)
        QCOMPARE(calls, polls);
    else // looked until the limit, not given up early (however few looks a busy machine allowed)
        QVERIFY2(clock.elapsed() >= limitMs, qPrintable(QString::number(clock.elapsed())));
}

void tst_SerialPort::drainTimeLimitFollowsTheLine_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("frame"); // data bits, parity, stop bits
    QTest::addColumn<int>("pending");
    QTest::addColumn<int>("limitMs");
    QTest::newRow("nothing pending: one second") << 9600 << "8N1" << 0 << 1000;
    QTest::newRow("a frame at the link's speed: one second") << 1000000 << "8N1" << 10 << 1000;
    QTest::newRow("96000 bytes at 9600 8N1: 100 s and the margin") << 9600 << "8N1" << 96000 << 100500;
    QTest::newRow("1000 bytes at 1200 7E2: 11 bits a character") << 1200 << "7E2" << 1000 << 9667;
}

void tst_SerialPort::drainTimeLimitFollowsTheLine()
{
    QFETCH(int, baud);
    QFETCH(QString, frame);
    QFETCH(int, pending);
    QFETCH(int, limitMs);
    SerialSettings s = settingsFor("/dev/ttyUSB0", baud);
    s.bytesize = frame[0].digitValue();
    s.parity = frame[1].toLatin1();
    s.stopbits = frame[2].digitValue();
    QCOMPARE(int(drainTimeLimit(s, std::size_t(pending)).count()), limitMs);
}

void tst_SerialPort::hangUpRaisesPortFailure()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialPort port;
    port.setSettings(settingsFor(pty.slavePath()));
    port.open();
    pty.closeMaster();
    // However the failure shows first, it shows as PortFailure.
    bool failed = false;
    try {
        for (int i = 0; i < 10 && !failed; ++i) {
            if (port.waitReadable(1000ms) == SerialPort::WaitResult::Readable) {
                std::uint8_t b;
                port.read(&b, 1);
            }
        }
    } catch (const PortFailure&) {
        failed = true;
    }
    QVERIFY(failed);
    std::uint8_t b = 0;
    QVERIFY_EXCEPTION_THROWN(port.write(&b, 1), PortFailure);
    port.close();
    QVERIFY(!port.isOpen());
}

void tst_SerialPort::transportFailuresOnAHungUpLineLogWhy_data()
{
    // Each operation keeps its result (false, or the disconnected flag); the
    // port's own reason reaches the link's debug lines.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("write") << "write" << "UART write failed: ";
    QTest::newRow("flush") << "flush" << "UART flush failed: ";
    QTest::newRow("receive thread") << "receive" << "UART receive thread: port lost: ";
}

void tst_SerialPort::transportFailuresOnAHungUpLineLogWhy()
{
    QFETCH(QString, operation);
    QFETCH(QString, prefix);
    PtyPair pty;
    QVERIFY(pty.ok());
    auto state = std::make_shared<UartSharedState>(0ms);
    UART_Class uart(state);
    SinkCapture log(state->debugSink());
    QVERIFY(log.ok());
    uart._set_serial_port(pty.slavePath());
    if (operation == "receive")
        QVERIFY(uart.UART_Open());
    else
        uart._open(); // the port alone: no receive thread to notice the hang-up first
    pty.closeMaster();

    if (operation == "write") {
        QVERIFY(!uart.UART_Writeline(std::vector<std::uint8_t>(10, 0x5A), 10));
        // Whoever sees the failed write and asks whether the port was lost
        // is told so at once, not only once a receive thread has looked.
        QVERIFY(uart._get_port_disconnected());
    } else if (operation == "flush") {
        QVERIFY(!uart.UART_Flush());
    } else {
        // The line is logged before the flag is raised.
        QVERIFY(waitUntil([&] { return uart._get_port_disconnected(); }));
        QVERIFY(!uart._get_isConnected());
    }
    // One line, with the port's own words for a line that is gone (which of
    // them depends on what the kernel reports first).
    const QStringList lines = log.linesStartingWith(prefix);
    QCOMPARE(lines.size(), 1);
    const QString why = lines.first().mid(prefix.size());
    QVERIFY2(why.contains("hung up") || why.contains("Input/output error") || why.contains("end of file"),
             qPrintable(lines.first()));
}

void tst_SerialPort::settingsNeitherTakenNorRestoredSayBoth()
{
    // A change of settings that the open line refuses is undone. When the
    // line is gone, the undo fails as well: the caller hears of both, and the
    // failure keeps its type (the transport ends its link on PortFailure).
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialPort port;
    port.setSettings(settingsFor(pty.slavePath(), 115200));
    port.open();
    pty.closeMaster();
    QString what;
    try {
        port.setSettings(settingsFor(pty.slavePath(), 9600));
    } catch (const PortFailure& e) {
        what = e.what();
    }
    QVERIFY2(what.contains("; the previous settings were not restored either ("), qPrintable(what));
    QCOMPARE(port.settings().baudrate, 115200L); // the settings held are the last ones taken
}

void tst_SerialPort::exclusiveAccessRefusesASecondOpen_data()
{
    QTest::addColumn<bool>("firstExclusive");
    QTest::addColumn<bool>("secondExclusive");
    QTest::addColumn<bool>("secondOpens");
    QTest::newRow("exclusive, then exclusive") << true << true << false;
    QTest::newRow("exclusive, then shared") << true << false << false;
    QTest::newRow("shared, then exclusive") << false << true << false;
    QTest::newRow("shared, then shared (the default)") << false << false << true;
}

void tst_SerialPort::exclusiveAccessRefusesASecondOpen()
{
    QFETCH(bool, firstExclusive);
    QFETCH(bool, secondExclusive);
    QFETCH(bool, secondOpens);
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialPort first;
    SerialSettings s = settingsFor(pty.slavePath());
    s.exclusive = firstExclusive;
    first.setSettings(s);
    first.open();

    SerialPort second;
    s.exclusive = secondExclusive;
    second.setSettings(s);
    bool opened = true;
    try {
        second.open();
    } catch (const SerialError&) {
        opened = false;
    }
    QCOMPARE(opened, secondOpens);
    second.close();

    // Released by close: the port can be had again.
    first.close();
    second.open();
    QVERIFY(second.isOpen());
}

void tst_SerialPort::exclusiveFlagOfTheTerminal_data()
{
    // TIOCEXCL is a flag of the terminal, not of a descriptor: whoever clears
    // it clears it for everyone.
    QTest::addColumn<bool>("otherProgramSetsIt");
    QTest::addColumn<bool>("openExclusive");
    QTest::addColumn<int>("switchTo"); // -1: no change while open; 0: shared; 1: exclusive
    QTest::addColumn<bool>("flagWhileOpen");
    QTest::addColumn<bool>("flagAfterClose");
    QTest::newRow("another program's flag survives our shared open") << true << false << -1 << true << true;
    QTest::newRow("our exclusive open sets it, our close clears it") << false << true << -1 << true << false;
    QTest::newRow("switched to shared: ours is cleared") << false << true << 0 << false << false;
    QTest::newRow("switched to exclusive: set") << false << false << 1 << true << false;
    QTest::newRow("shared open and close: never set") << false << false << -1 << false << false;
}

void tst_SerialPort::exclusiveFlagOfTheTerminal()
{
    QFETCH(bool, otherProgramSetsIt);
    QFETCH(bool, openExclusive);
    QFETCH(int, switchTo);
    QFETCH(bool, flagWhileOpen);
    QFETCH(bool, flagAfterClose);
    PtyPair pty;
    QVERIFY(pty.ok());
    // Another program's descriptor on the same terminal, open throughout.
    const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(other >= 0);
    const auto flag = [&] {
        int on = -1;
        return ::ioctl(other, TIOCGEXCL, &on) == 0 ? on : -1;
    };
    if (otherProgramSetsIt)
        QCOMPARE(::ioctl(other, TIOCEXCL), 0);

    SerialPort port;
    SerialSettings s = settingsFor(pty.slavePath());
    s.exclusive = openExclusive;
    port.setSettings(s);
    try {
        port.open();
    } catch (const SerialError&) {
        // Only a privileged user gets past another program's flag.
        QVERIFY(otherProgramSetsIt && ::geteuid() != 0);
    }
    if (port.isOpen() && switchTo >= 0) {
        s.exclusive = switchTo == 1;
        port.setSettings(s);
    }
    QCOMPARE(flag(), int(flagWhileOpen));
    port.close();
    QCOMPARE(flag(), int(flagAfterClose));
    ::close(other);
}

namespace {

// A child process that opens `path` and holds it until the test ends it. Its
// descriptor gets TIOCEXCL and/or an exclusive flock as asked.
class Holder {
public:
    Holder(const std::string& path, bool tiocexcl, bool lock)
        : m_child(1,
                  [&, path](int report, int done) {
                      // The test's own pseudo-terminal masters came along
                      // with the fork; a holder is a program apart from the
                      // line's other end.
                      for (int other = 3; other < 1024; ++other) {
                          unsigned int n = 0;
                          if (other != report && other != done && ::ioctl(other, TIOCGPTN, &n) == 0)
                              ::close(other);
                      }
                      m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                      const char ok = m_fd >= 0 && (!tiocexcl || ::ioctl(m_fd, TIOCEXCL) == 0) &&
                                              (!lock || ::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
                                          ? 1
                                          : 0;
                      (void)!::write(report, &ok, 1);
                  },
                  [this, tiocexcl] {
                      // The flag is the terminal's and outlives this process:
                      // a program that behaves takes it back, as
                      // SerialPort::close() does.
                      if (m_fd >= 0 && tiocexcl)
                          ::ioctl(m_fd, TIOCNXCL);
                  })
    {
    }
    bool ok() const { return m_child.report() == std::string(1, '\1'); }
    long pid() const { return m_child.pid(); }

private:
    int m_fd = -1; // the child's descriptor (set in the child only)
    testchild::ChildProcess m_child;
};

bool sameLine(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
           ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

} // namespace

void tst_SerialPort::secondOpenerIsToldWhoHoldsThePort_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<bool>("holderIsThisProcess");
    // Our transport's open: TIOCEXCL and an exclusive lock. The lock is what
    // keeps out a privileged second opener, whom TIOCEXCL lets through.
    QTest::newRow("an exclusive open of this process") << "exclusive open" << true;
    QTest::newRow("another program's lock") << "lock" << false;
    QTest::newRow("another program's TIOCEXCL and lock") << "excl+lock" << false;
    // No lock to read: the one other process with the terminal open is named.
    QTest::newRow("another program's TIOCEXCL alone") << "excl" << false;
}

void tst_SerialPort::secondOpenerIsToldWhoHoldsThePort()
{
    QFETCH(QString, holder);
    QFETCH(bool, holderIsThisProcess);
    if (holder == "excl" && ::geteuid() == 0)
        QSKIP("a privileged user passes TIOCEXCL: nothing stops the second open");
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialPort first;
    std::unique_ptr<Holder> other;
    if (holderIsThisProcess) {
        first.setSettings(settingsFor(pty.slavePath()));
        first.open(SerialPort::Access::Exclusive);
    } else {
        other = std::make_unique<Holder>(pty.slavePath(), holder.startsWith("excl"), holder.endsWith("lock"));
        QVERIFY(other->ok());
    }
    const long holderPid = holderIsThisProcess ? long(::getpid()) : other->pid();

    // Both ways of opening: as the settings say (shared), and exclusively.
    for (const auto access : {SerialPort::Access::AsSet, SerialPort::Access::Exclusive}) {
        SerialPort second;
        second.setSettings(settingsFor(pty.slavePath()));
        try {
            second.open(access);
            QFAIL("the second open succeeded");
        } catch (const SerialError& e) {
            QCOMPARE(int(e.kind()), int(SerialErrorKind::Busy));
            QCOMPARE(e.holder(), std::optional<long>(holderPid));
            QCOMPARE(QString::fromStdString(e.reason()),
                     QStringLiteral("port in use by another program (process %1)").arg(holderPid));
        }
        QVERIFY(!second.isOpen());
    }

    // Once the holder lets go, the port can be had.
    first.close();
    other.reset();
    SerialPort third;
    third.setSettings(settingsFor(pty.slavePath()));
    third.open(SerialPort::Access::Exclusive);
    QVERIFY(third.isOpen());
}

namespace {

// A process at the other end of a pseudo-terminal of its own, as the
// simulated board is: it holds the master and keeps the slave open, with the
// exclusive flag set on it (left there by a program that was killed).
class LineEnd {
public:
    LineEnd()
        : m_child(kNameSize, [](int report, int) {
              char name[kNameSize] = {};
              const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
              int slave = -1;
              if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
                  ::ptsname_r(master, name, sizeof name) == 0)
                  slave = ::open(name, O_RDWR | O_NOCTTY);
              if (slave < 0 || ::ioctl(slave, TIOCEXCL) != 0)
                  name[0] = 0;
              (void)!::write(report, name, sizeof name);
          })
    {
        const std::string& name = m_child.report();
        m_slave = std::string(name.c_str());
    }
    const std::string& slavePath() const { return m_slave; }

private:
    static constexpr std::size_t kNameSize = 128;
    testchild::ChildProcess m_child;
    std::string m_slave;
};

} // namespace

void tst_SerialPort::theLinesOtherEndIsNoHolder_data()
{
    QTest::addColumn<bool>("holderThere");
    // Nobody holds the port: the flag was left by a program that is gone.
    QTest::newRow("only the other end has the terminal open") << false;
    // The other end is not counted: the one program beside it is named.
    QTest::newRow("a program holds it beside the other end") << true;
}

void tst_SerialPort::theLinesOtherEndIsNoHolder()
{
    QFETCH(bool, holderThere);
    LineEnd board;
    QVERIFY(!board.slavePath().empty());
    std::unique_ptr<Holder> holder;
    if (holderThere && ::geteuid() != 0)
        QSKIP("the other end keeps the exclusive flag: only a privileged user opens beside it");
    if (holderThere) {
        holder = std::make_unique<Holder>(board.slavePath(), false, false);
        QVERIFY(holder->ok());
    }
    struct stat st {};
    QCOMPARE(::stat(board.slavePath().c_str(), &st), 0);
    const std::optional<long> named = portHolder(st.st_dev, st.st_ino, st.st_rdev);
    QCOMPARE(named, holderThere ? std::optional<long>(holder->pid()) : std::nullopt);
}

void tst_SerialPort::closeRestoresTheLineSettings_data()
{
    QTest::addColumn<bool>("exclusive");
    QTest::addColumn<char>("parity"); // 'E': the pseudo-terminal refuses it at open
    QTest::addColumn<bool>("opens");
    QTest::newRow("opened, used and closed") << false << 'N' << true;
    QTest::newRow("opened exclusively and closed") << true << 'N' << true;
    QTest::newRow("open refused after the settings went out") << false << 'E' << false;
}

void tst_SerialPort::closeRestoresTheLineSettings()
{
    QFETCH(bool, exclusive);
    QFETCH(char, parity);
    QFETCH(bool, opens);
    PtyPair pty;
    QVERIFY(pty.ok());
    // A terminal as a shell leaves it: canonical input with echo, output
    // processing, 9600 baud. Watched through a descriptor of its own.
    const int watcher = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(watcher >= 0);
    termios before{};
    QCOMPARE(::tcgetattr(watcher, &before), 0);
    before.c_iflag |= ICRNL | IXON;
    before.c_oflag |= OPOST | ONLCR;
    before.c_lflag |= ECHO | ECHOE | ICANON | ISIG | IEXTEN;
    before.c_cc[VMIN] = 1;
    before.c_cc[VTIME] = 0;
    ::cfsetispeed(&before, B9600);
    ::cfsetospeed(&before, B9600);
    QCOMPARE(::tcsetattr(watcher, TCSANOW, &before), 0);
    QCOMPARE(::tcgetattr(watcher, &before), 0);

    SerialPort port;
    SerialSettings s = settingsFor(pty.slavePath(), 115200);
    s.exclusive = exclusive;
    s.parity = parity;
    port.setSettings(s);
    if (opens) {
        port.open();
        termios raw{};
        QCOMPARE(::tcgetattr(watcher, &raw), 0);
        QVERIFY(!(raw.c_lflag & ECHO)); // raw while open
        const std::uint8_t frame[] = {0xAD, 0xFF, 0x05, 0x02, 0x01, 0x00, 0xFF, 0xAD, 0x00, 0x00};
        port.write(frame, sizeof frame);
        QCOMPARE(pty.readMaster(sizeof frame).size(), sizeof frame);
        port.close();
    } else {
        QVERIFY_EXCEPTION_THROWN(port.open(), SerialError);
        QVERIFY(!port.isOpen());
    }
    termios after{};
    QCOMPARE(::tcgetattr(watcher, &after), 0);
    QVERIFY2(after.c_lflag & ECHO, "echo still off");
    QVERIFY(sameLine(before, after));
    ::close(watcher);
}

void tst_SerialPort::ownTerminalIsRefused_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("/dev/tty") << "devtty";
    QTest::newRow("the terminal of standard input") << "stdin";
    QTest::newRow("the controlling terminal by its name") << "controlling";
    QTest::newRow("/dev/tty of a process with a controlling terminal") << "controlling devtty";
    // The machine's own console: refused by its device number, never opened.
    QTest::newRow("/dev/console") << "console";
}

void tst_SerialPort::ownTerminalIsRefused()
{
    QFETCH(QString, how);
    PtyPair pty;
    QVERIFY(pty.ok());
    // What open() did: 0 refused as the own terminal, 1 opened, 2 refused otherwise.
    const auto tryOpen = [](const std::string& name) {
        SerialPort port;
        port.setSettings(settingsFor(name));
        try {
            port.open(SerialPort::Access::Exclusive);
        } catch (const SerialError& e) {
            return e.kind() == SerialErrorKind::OwnTerminal &&
                           e.reason() == "the program's own terminal (not a controller board)"
                       ? 0
                       : 2;
        }
        return 1;
    };

    int outcome = -1;
    if (how == "devtty") {
        outcome = tryOpen("/dev/tty");
    } else if (how == "console") {
        struct stat st {};
        if (::stat("/dev/console", &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != makedev(5, 1))
            QSKIP("no /dev/console device node here");
        outcome = tryOpen("/dev/console");
    } else if (how == "stdin") {
        const int savedStdin = ::dup(STDIN_FILENO);
        const int slave = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
        QVERIFY(savedStdin >= 0 && slave >= 0);
        QVERIFY(::dup2(slave, STDIN_FILENO) == STDIN_FILENO);
        ::close(slave);
        outcome = tryOpen(pty.slavePath());
        ::dup2(savedStdin, STDIN_FILENO);
        ::close(savedStdin);
    } else {
        // A session of its own whose controlling terminal is the pty.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            if (::setsid() < 0)
                _exit(3);
            const int slave = ::open(pty.slavePath().c_str(), O_RDWR); // becomes the controlling terminal
            if (slave < 0)
                _exit(3);
            // Standard streams elsewhere, so that only the controlling terminal tells.
            const int devNull = ::open("/dev/null", O_RDWR);
            for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
                ::dup2(devNull, fd);
            _exit(tryOpen(how == "controlling" ? pty.slavePath() : "/dev/tty"));
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        outcome = WEXITSTATUS(status);
    }
    QCOMPARE(outcome, 0);

    // Another process's terminal is a serial port like any other.
    QCOMPARE(tryOpen(pty.slavePath()), 1);
}

void tst_SerialPort::portListFromSysfs()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FakeSysfs fs(dir.path().toStdString());
    const std::string usb = "pci0000:00/0000:00:14.0/usb1";
    // A CDC-ACM board: the tty's device is the interface itself.
    fs.addUsbDevice(usb + "/1-1/1-1.2", "0d28", "0204", std::string("0240000034544e45"));
    fs.addTty("ttyACM0", usb + "/1-1/1-1.2/1-1.2:1.1", "usb");
    // A USB-serial adapter: the tty sits below the interface; no serial number.
    fs.addUsbDevice(usb + "/1-3", "0403", "6001", std::nullopt);
    fs.addTty("ttyUSB0", usb + "/1-3/1-3:1.0/ttyUSB0", "usb-serial");
    // A port on the main board.
    fs.addTty("ttyS4", "pnp0/00:05", "pnp");
    // Left out: a legacy platform port, a virtual terminal, a port without a node.
    fs.addTty("ttyS0", "platform/serial8250/tty/ttyS0", "platform");
    fs.addVirtualTty("tty1");
    fs.addUsbDevice(usb + "/1-4", "1a86", "7523", std::nullopt);
    fs.addTty("ttyUSB9", usb + "/1-4/1-4:1.0/ttyUSB9", "usb-serial", false);
    // Each device once: under its by-id name where udev gave it one, else
    // under its own; by-path names and other links add nothing.
    fs.addDevLink("board", "ttyACM0");
    fs.addDevLink("serial/by-id/usb-Board_0240000034544e45-if01", "../../ttyACM0");
    fs.addDevLink("serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.1", "../../ttyACM0");
    fs.addDevLink("serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0", "../../ttyUSB0");
    fs.addDevLink("console-link", "tty1");
    fs.addDevLink("dangling", "ttyNONE");

    const auto ports = listSerialPorts(fs.ttyRoot(), fs.devRoot());
    QStringList got;
    for (const auto& p : ports)
        got << QString::fromStdString(p.device).mid(dir.path().size()) + " | " + QString::fromStdString(p.hwid);
    const QStringList expected = {
        "/dev/serial/by-id/usb-Board_0240000034544e45-if01 | USB VID:PID=0D28:0204 SER=0240000034544e45 LOCATION=1-1.2:1.1",
        "/dev/ttyS4 | n/a",
        "/dev/ttyUSB0 | USB VID:PID=0403:6001 LOCATION=1-3:1.0",
    };
    QCOMPARE(got, expected);
}

void tst_SerialPort::portListOfMissingRootsIsEmpty()
{
    QTemporaryDir dir;
    QVERIFY(listSerialPorts(dir.filePath("no/sys").toStdString(), dir.filePath("no/dev").toStdString()).empty());
}

QTEST_GUILESS_MAIN(tst_SerialPort)
#include "tst_serial_port.moc"
