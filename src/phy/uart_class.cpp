#include "phy/uart_class.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// Conversions of IO-control values; each throws std::invalid_argument.

const std::string& asText(const IOControlValue& v)
{
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    throw std::invalid_argument("a text is needed");
}

long long asInteger(const IOControlValue& v)
{
    if (const auto* i = std::get_if<long long>(&v))
        return *i;
    if (const auto* d = std::get_if<double>(&v)) {
        if (std::isfinite(*d) && std::floor(*d) == *d && std::fabs(*d) < 9e15)
            return static_cast<long long>(*d);
        throw std::invalid_argument("a whole number is needed");
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        // Decimal digits only: "115200". Anything else is refused, so a typo
        // cannot end up as some other rate.
        if (s->empty() || s->size() > 12)
            throw std::invalid_argument("not a decimal number: '" + *s + "'");
        long long n = 0;
        for (char c : *s) {
            if (c < '0' || c > '9')
                throw std::invalid_argument("not a decimal number: '" + *s + "'");
            n = n * 10 + (c - '0');
        }
        return n;
    }
    throw std::invalid_argument("a number is needed");
}

double asNumber(const IOControlValue& v)
{
    if (const auto* i = std::get_if<long long>(&v))
        return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&v))
        return *d;
    throw std::invalid_argument("a number is needed");
}

bool asBool(const IOControlValue& v)
{
    if (const auto* b = std::get_if<bool>(&v))
        return *b;
    if (const auto* i = std::get_if<long long>(&v))
        return *i != 0;
    throw std::invalid_argument("a boolean is needed");
}

// A time-out in seconds, or the empty value for "wait forever".
std::optional<double> asTimeout(const IOControlValue& v)
{
    if (std::holds_alternative<std::monostate>(v))
        return std::nullopt;
    return asNumber(v);
}

IOControlValue fromTimeout(const std::optional<double>& t)
{
    return t ? IOControlValue(*t) : IOControlValue(std::monostate{});
}

int toInt(long long v)
{
    if (v < -2147483647LL || v > 2147483647LL)
        throw std::invalid_argument("number out of range");
    return static_cast<int>(v);
}

struct IoControlEntry {
    const char* key;
    std::function<void(UART_Class&, const IOControlValue&)> set;
    std::function<IOControlValue(UART_Class&)> get;
};

const std::vector<IoControlEntry>& ioControlTable()
{
    static const std::vector<IoControlEntry> table = {
        {"PORT", [](UART_Class& u, const IOControlValue& v) { u._set_serial_port(asText(v)); },
         [](UART_Class& u) { return IOControlValue(u._get_serial_port()); }},
        {"BAUD", [](UART_Class& u, const IOControlValue& v) { u._set_serial_baudrate(toInt(asInteger(v))); },
         [](UART_Class& u) { return IOControlValue(static_cast<long long>(u._get_serial_baudrate())); }},
        {"BYTESIZE", [](UART_Class& u, const IOControlValue& v) { u._set_serial_bytesize(toInt(asInteger(v))); },
         [](UART_Class& u) { return IOControlValue(static_cast<long long>(u._get_serial_bytesize())); }},
        {"PARITY", [](UART_Class& u, const IOControlValue& v) { u._set_serial_parity(asText(v)); },
         [](UART_Class& u) { return IOControlValue(u._get_serial_parity()); }},
        {"STOPBITS", [](UART_Class& u, const IOControlValue& v) { u._set_serial_stopbits(asNumber(v)); },
         [](UART_Class& u) {
             // Whole numbers of stop bits come back as integers, 1.5 as a fraction.
             const double s = u._get_serial_stopbits();
             return s == std::floor(s) ? IOControlValue(static_cast<long long>(s)) : IOControlValue(s);
         }},
        // TIMEOUT, INTERBYTE TIMEOUT and DSRDTR are stored and read back only:
        // no read of this transport waits, and termios has no DSR/DTR flow
        // control. WRITE TIMEOUT is applied, cut at kLongestWriteWait.
        {"TIMEOUT", [](UART_Class& u, const IOControlValue& v) { u._set_serial_timeout(asTimeout(v)); },
         [](UART_Class& u) { return fromTimeout(u._get_serial_timeout()); }},
        {"XONXOFF", [](UART_Class& u, const IOControlValue& v) { u._set_serial_xonxoff(asBool(v)); },
         [](UART_Class& u) { return IOControlValue(u._get_serial_xonxoff()); }},
        {"RTSCTS", [](UART_Class& u, const IOControlValue& v) { u._set_serial_rtscts(asBool(v)); },
         [](UART_Class& u) { return IOControlValue(u._get_serial_rtscts()); }},
        {"DSRDTR", [](UART_Class& u, const IOControlValue& v) { u._set_serial_dsrdtr(asBool(v)); },
         [](UART_Class& u) { return IOControlValue(u._get_serial_dsrdtr()); }},
        {"WRITE TIMEOUT", [](UART_Class& u, const IOControlValue& v) { u._set_serial_write_timeout(asTimeout(v)); },
         [](UART_Class& u) { return fromTimeout(u._get_serial_write_timeout()); }},
        {"INTERBYTE TIMEOUT",
         [](UART_Class& u, const IOControlValue& v) { u._set_serial_inter_byte_timeout(asTimeout(v)); },
         [](UART_Class& u) { return fromTimeout(u._get_serial_inter_byte_timeout()); }},
        {"EXCLUSIVE", [](UART_Class& u, const IOControlValue& v) { u._set_serial_exclusive(asBool(v)); },
         [](UART_Class& u) { return IOControlValue(u._get_serial_exclusive()); }},
        {"DC_FLAG", [](UART_Class& u, const IOControlValue& v) { u._set_port_disconnected(asBool(v)); },
         [](UART_Class& u) { return IOControlValue(u._get_port_disconnected()); }},
        {"COM_PORTS", [](UART_Class& u, const IOControlValue& v) { u._set_comport_list(asText(v)); },
         [](UART_Class& u) { return IOControlValue(u._get_comport_list()); }},
    };
    return table;
}

const IoControlEntry& ioControlEntry(const std::string& key)
{
    for (const auto& e : ioControlTable())
        if (key == e.key)
            return e;
    throw std::invalid_argument("unknown IO-control key '" + key + "'");
}

} // namespace

UART_Class::UART_Class(std::shared_ptr<UartSharedState> state, NoSetup) : Serial_Class(std::move(state), NoSetup{})
{
}

UART_Class::UART_Class(std::shared_ptr<UartSharedState> state) : Serial_Class(std::move(state))
{
    updateSettings([](SerialSettings& s) {
        setPlainLine(s, 1000000);
        s.exclusive = false;
    });
    m_state->transportQueue()._set_queues_maxsize(UartSharedState::kTransportQueueSize);
}

std::vector<std::string> UART_Class::ioControlKeys()
{
    std::vector<std::string> keys;
    for (const auto& e : ioControlTable())
        keys.emplace_back(e.key);
    return keys;
}

IOControlValue UART_Class::UART_IO_Control(const IOControlFrame& IO_Frame)
{
    if (IO_Frame.size() < 2)
        throw std::invalid_argument("an IO-control frame needs an opcode and a key");
    const std::string& opcode = asText(IO_Frame[0]);
    const IoControlEntry& entry = ioControlEntry(asText(IO_Frame[1]));
    if (opcode == "SET") {
        if (IO_Frame.size() < 3)
            throw std::invalid_argument("SET needs a value");
        entry.set(*this, IO_Frame[2]);
        return IOControlValue(true);
    }
    // The opcode table: "GET" is its only entry.
    static const std::map<std::string, std::function<IOControlValue(const IoControlEntry&, UART_Class&)>> opcodes = {
        {"GET", [](const IoControlEntry& e, UART_Class& u) { return e.get(u); }},
    };
    const auto op = opcodes.find(opcode);
    if (op == opcodes.end())
        throw std::invalid_argument("unknown IO-control opcode '" + opcode + "'");
    return op->second(entry, *this);
}

bool UART_Class::UART_Open()
{
    try {
        m_state->setDisconnected(false);
        std::lock_guard<std::mutex> lk(m_state->lifecycleMutex());
        const bool opened = m_state->withPort([](SerialPort& port) {
            if (port.isOpen())
                return false;
            // One program per board: a second one on the port would take
            // replies meant for this one.
            port.open(SerialPort::Access::Exclusive);
            return true;
        });
        if (!opened) {
            m_state->setOpenFailure(SerialError("port already open", SerialErrorKind::AlreadyOpen).reason());
            return false;
        }
        // The controller board restarts when its port is opened; give it time.
        waitWith(m_state->waitFunction(), m_state->openWait());
        try {
            m_state->startReceiver();
        } catch (const std::exception&) {
            // No thread to read it (std::system_error): the port goes shut
            // again, and the reason on to the handlers below.
            m_state->withPort([](SerialPort& port) { port.close(); });
            throw;
        }
        m_state->setOpenFailure({});
        return true;
    } catch (const SerialError& e) {
        m_state->setOpenFailure(e.reason());
    } catch (const std::exception& e) {
        m_state->setOpenFailure(SerialError(e.what()).reason());
    }
    return false;
}

bool UART_Class::UART_Close()
{
    try {
        std::lock_guard<std::mutex> lk(m_state->lifecycleMutex());
        if (!_get_isConnected()) {
            // Lost or never opened; a receive thread that ended on its own is
            // still joined here.
            m_state->stopReceiver();
            return false;
        }
        try {
            _flush();
        } catch (const std::exception& e) {
            // The bytes are dropped (a board that stopped reading, or one that
            // is gone); the close itself still happens and succeeds.
            m_state->debugSink().line(std::string("UART flush before close failed: ") + e.what());
        }
        // Not holding the port mutex: the thread may be inside a read step.
        m_state->stopReceiver();
        _close();
        return true;
    } catch (const std::exception& e) {
        m_state->debugSink().line(std::string("UART close failed: ") + e.what());
        return false;
    }
}

bool UART_Class::UART_Writeline(const std::vector<std::uint8_t>& Data, std::size_t /*size*/)
{
    try {
        const bool written = m_state->withPort([&](SerialPort& port) {
            if (!port.isOpen())
                return false;
            try {
                port.write(Data.data(), Data.size());
            } catch (const PortFailure&) {
                // The line is gone. Flagged here too, not only when the
                // receive thread finds it: a caller that asks why its write
                // failed (is the port lost?) is told so, whichever of the two
                // saw the hang-up first. Flagged while the port is still held
                // open, so that it cannot land on a link opened after this
                // one; closing the port stays with the receive thread.
                m_state->setDisconnected(true);
                throw;
            }
            return true;
        });
        if (written) {
            std::string line = "UART write:";
            char hex[4];
            for (std::uint8_t b : Data) {
                std::snprintf(hex, sizeof hex, " %02X", b);
                line += hex;
            }
            m_state->debugSink().line(line);
        }
        return written;
    } catch (const std::exception& e) {
        // A hung-up line (PortFailure), a board that stopped reading (the
        // write's time limit, SerialError): the caller gets false, the log
        // the reason.
        m_state->debugSink().line(std::string("UART write failed: ") + e.what());
        return false;
    }
}

bool UART_Class::UART_Write(const std::vector<std::uint8_t>& Data)
{
    return UART_Writeline(Data, Data.size());
}

UART_Class::ReadResult UART_Class::UART_Read()
{
    if (!_get_isConnected())
        return ReadResult(std::in_place_index<1>, 0);
    return m_state->transportQueue()._get_queues_data();
}

bool UART_Class::UART_Is_Data_Available()
{
    return !m_state->transportQueue()._get_queues_status_if_empty();
}

bool UART_Class::waitForData()
{
    return m_state->transportQueue().waitForData();
}

void UART_Class::wakeReader()
{
    m_state->transportQueue().wake();
}

bool UART_Class::UART_Flush()
{
    try {
        _flush();
        return true;
    } catch (const std::exception& e) {
        m_state->debugSink().line(std::string("UART flush failed: ") + e.what());
        return false;
    }
}
