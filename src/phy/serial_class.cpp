/*
 * Reads and changes the one serial port held in the shared transport state. Getters pick a field
 * from a copy of the settings; setters change one field of a fresh copy and hand the whole set
 * back within a single withPort call, so two threads setting different fields do not undo each
 * other. The byte operations go through withPort as well, while the disconnected flag and the port
 * list are kept in the shared state beside the port. A flush is spread over several port
 * operations, so other threads can get in between.
 */
#include "phy/serial_class.h"

#include <stdexcept>

// Leaves the port's settings untouched, so a derived transport can apply its own without the
// defaults reaching the port first.
Serial_Class::Serial_Class(std::shared_ptr<UartSharedState> state, NoSetup) : m_state(std::move(state))
{
    // Tests the member, since the parameter has been moved from. The other methods use m_state
    // without a check and rely on this one.
    if (!m_state)
        throw std::invalid_argument("Serial_Class needs the transport state");
}

// Delegating first means the null check has passed before updateSettings uses the state.
Serial_Class::Serial_Class(std::shared_ptr<UartSharedState> state) : Serial_Class(std::move(state), NoSetup{})
{
    updateSettings([](SerialSettings& s) {
        s.port = "COM7";
        s.baudrate = 9600;
        s.bytesize = 8;
        s.timeout = 0.0;
        s.xonxoff = false;
        s.rtscts = false;
        s.dsrdtr = false;
        s.write_timeout = 0.0;
        s.inter_byte_timeout = 0.0;
        s.exclusive = false;
    });
}

// Changes only the struct it is given; the port sees nothing until updateSettings passes it on.
// The port name and exclusive access keep their values.
void Serial_Class::setPlainLine(SerialSettings& s, long baudrate)
{
    s.baudrate = baudrate;
    s.bytesize = 8;
    s.parity = 'N';
    s.stopbits = 1;
    s.timeout = 0.0;
    s.xonxoff = false;
    s.rtscts = false;
    s.dsrdtr = false;
    s.write_timeout = 0.0;
    s.inter_byte_timeout = 0.0;
}

SerialSettings Serial_Class::currentSettings()
{
    return m_state->withPort([](SerialPort& port) { return port.settings(); });
}

std::string Serial_Class::_get_serial_port() { return currentSettings().port; }
void Serial_Class::_set_serial_port(const std::string& port)
{
    updateSettings([&](SerialSettings& s) { s.port = port; });
}

long Serial_Class::_get_serial_baudrate() { return currentSettings().baudrate; }
void Serial_Class::_set_serial_baudrate(long baudrate)
{
    updateSettings([&](SerialSettings& s) { s.baudrate = baudrate; });
}

int Serial_Class::_get_serial_bytesize() { return currentSettings().bytesize; }
void Serial_Class::_set_serial_bytesize(int bytesize)
{
    updateSettings([&](SerialSettings& s) { s.bytesize = bytesize; });
}

std::string Serial_Class::_get_serial_parity() { return std::string(1, currentSettings().parity); }
void Serial_Class::_set_serial_parity(const std::string& parity)
{
    // The settings hold parity as one character, so "" or "EVEN" is refused here before the port
    // is touched. Which letters are valid is not checked at this point.
    if (parity.size() != 1)
        throw SerialError("unsupported parity '" + parity + "'");
    updateSettings([&](SerialSettings& s) { s.parity = parity[0]; });
}

std::optional<double> Serial_Class::_get_serial_timeout() { return currentSettings().timeout; }
void Serial_Class::_set_serial_timeout(std::optional<double> timeout)
{
    updateSettings([&](SerialSettings& s) { s.timeout = timeout; });
}

double Serial_Class::_get_serial_stopbits() { return currentSettings().stopbits; }
void Serial_Class::_set_serial_stopbits(double stopbits)
{
    updateSettings([&](SerialSettings& s) { s.stopbits = stopbits; });
}

bool Serial_Class::_get_serial_xonxoff() { return currentSettings().xonxoff; }
void Serial_Class::_set_serial_xonxoff(bool on)
{
    updateSettings([&](SerialSettings& s) { s.xonxoff = on; });
}

bool Serial_Class::_get_serial_rtscts() { return currentSettings().rtscts; }
void Serial_Class::_set_serial_rtscts(bool on)
{
    updateSettings([&](SerialSettings& s) { s.rtscts = on; });
}

bool Serial_Class::_get_serial_dsrdtr() { return currentSettings().dsrdtr; }
void Serial_Class::_set_serial_dsrdtr(bool on)
{
    updateSettings([&](SerialSettings& s) { s.dsrdtr = on; });
}

std::optional<double> Serial_Class::_get_serial_write_timeout() { return currentSettings().write_timeout; }
void Serial_Class::_set_serial_write_timeout(std::optional<double> timeout)
{
    updateSettings([&](SerialSettings& s) { s.write_timeout = timeout; });
}

std::optional<double> Serial_Class::_get_serial_inter_byte_timeout() { return currentSettings().inter_byte_timeout; }
void Serial_Class::_set_serial_inter_byte_timeout(std::optional<double> timeout)
{
    updateSettings([&](SerialSettings& s) { s.inter_byte_timeout = timeout; });
}

bool Serial_Class::_get_serial_exclusive() { return currentSettings().exclusive; }
void Serial_Class::_set_serial_exclusive(bool exclusive)
{
    updateSettings([&](SerialSettings& s) { s.exclusive = exclusive; });
}

bool Serial_Class::_get_isConnected()
{
    return m_state->withPort([](SerialPort& port) { return port.isOpen(); });
}

std::size_t Serial_Class::_get_in_waiting()
{
    return m_state->withPort([](SerialPort& port) { return port.inWaiting(); });
}

bool Serial_Class::_get_port_disconnected() { return m_state->disconnected(); }
void Serial_Class::_set_port_disconnected(bool flag) { m_state->setDisconnected(flag); }

std::vector<std::string> Serial_Class::_get_comport_list() { return m_state->comPorts(); }

void Serial_Class::_set_comport_list(const std::string& id_str)
{
    // A prefix test: "AB1" matches the hardware id "AB12" but not "AB", which is too short to
    // compare equal.
    for (const auto& info : m_state->scanPorts())
        if (info.hwid.compare(0, id_str.size(), id_str) == 0)
            m_state->appendComPort(info.device);
}

void Serial_Class::_open()
{
    m_state->withPort([](SerialPort& port) { port.open(); });
}

void Serial_Class::_write(const std::vector<std::uint8_t>& data)
{
    // One withPort call covers the whole buffer, so frames from two writers cannot mix.
    m_state->withPort([&](SerialPort& port) { port.write(data.data(), data.size()); });
}

std::vector<std::uint8_t> Serial_Class::_read(std::size_t size)
{
    // Sized for the most that may come, then cut to what did: asking for 10 bytes when 4 are read
    // returns 4, not 4 and six zeros.
    std::vector<std::uint8_t> buf(size);
    const std::size_t n = m_state->withPort([&](SerialPort& port) { return port.read(buf.data(), buf.size()); });
    buf.resize(n);
    return buf;
}

void Serial_Class::_flush()
{
    // SerialPort::flush() with the port lock taken for each poll only: writers
    // and the receive thread go on while the board takes the bytes.
    const auto limit =
        m_state->withPort([](SerialPort& port) { return drainTimeLimit(port.settings(), port.outWaiting()); });
    // The limit was fixed from the output waiting at the start. Bytes that other writers add
    // meanwhile count in each poll but do not extend it.
    const bool drained = waitOutputDrained(
        [this] { return m_state->withPort([](SerialPort& port) { return port.outWaiting(); }); }, limit);
    if (drained)
        return;
    // This may also drop bytes another thread wrote during the wait; only the caller of the flush
    // gets the exception.
    m_state->withPort([](SerialPort& port) { port.discardOutput(); });
    throw SerialError("flush time-out: unsent output discarded");
}

void Serial_Class::_close()
{
    // The port is closed before the wake-up; a thread woken earlier could find it still open and
    // go back to sleep.
    m_state->withPort([](SerialPort& port) { port.close(); });
    // A receive thread still running sleeps without a time limit: it must see
    // that its port is gone, and end.
    m_state->wakeReceiver();
}
