#pragma once
// A serial port on another machine, reached over TCP: "socket://host:port"
// passes the bytes as they are; "rfc2217://host:port" speaks telnet with
// RFC 2217's COM-PORT-OPTION, so that the line settings reach the remote
// port. SerialPort holds one and hands its calls over while a network port
// is open; the calls are those of SerialPort, with the same guarantees:
// nothing waits without a limit, a dropped connection is a PortFailure.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "phy/serial_port.h"

class TelnetCodec;

class NetworkPort {
public:
    NetworkPort();
    ~NetworkPort();
    NetworkPort(const NetworkPort&) = delete;
    NetworkPort& operator=(const NetworkPort&) = delete;

    bool isOpen() const { return m_sock.load() >= 0; }
    // Connects to s.port and, for RFC 2217, negotiates and sends the line
    // settings. Returns the socket. SerialError when refused: BadAddress,
    // HostUnknown, ConnectionRefused, TimedOut, Busy (the server says the
    // port is in use, or, with RFC 2217, drops the connection during the
    // negotiation), SettingsRefused (a telnet server without COM-PORT-OPTION).
    int open(const SerialSettings& s);
    void close();
    // Sends the settings that differ from the ones the server was given
    // last; never waits for its confirmation (a server whose port is a
    // pseudo-terminal cannot confirm every one).
    void applySettings(const SerialSettings& s);

    std::size_t inWaiting();
    std::size_t read(std::uint8_t* buf, std::size_t max);
    // One send() for the whole frame where the socket has room; while the
    // server holds our output (FLOWCONTROL-SUSPEND) waits for it to resume,
    // at most limit, and throws SerialError on time-out.
    void write(const std::uint8_t* data, std::size_t size, std::chrono::milliseconds limit);
    std::size_t outWaiting();
    void discardOutput();
    SerialPort::WaitResult waitReadable(std::chrono::milliseconds timeout, int wakeFd) const;

    // The last line and modem states the server announced (NOTIFY-LINESTATE,
    // NOTIFY-MODEMSTATE), and whether it holds our output now.
    std::uint8_t lineState() const { return m_lineState; }
    std::uint8_t modemState() const { return m_modemState; }
    bool outputSuspended() const { return m_suspended; }

private:
    using Clock = std::chrono::steady_clock;

    int openOnce(const NetworkPortAddress& a, const SerialSettings& s, Clock::time_point deadline);
    int connectTo(const NetworkPortAddress& a, Clock::time_point deadline, const std::string& name);
    void negotiate(int fd, Clock::time_point deadline, const std::string& name, std::string& early);
    void settle(int fd, Clock::time_point until, const std::string& name, std::string& early);
    // Reads what waits on fd (at most one chunk) and decodes it; returns the
    // data bytes, throws PortFailure at end of file or reset.
    std::vector<std::uint8_t> receive(int fd);
    void sendAll(int fd, const std::vector<std::uint8_t>& bytes, Clock::time_point deadline);
    // Sends the telnet answers waiting and acts on the sub-negotiations received.
    void serviceTelnet(int fd);
    // The COM-PORT-OPTION commands that bring the server from m_applied (or
    // from nothing, at open) to s, sent at once.
    void sendSettings(int fd, const SerialSettings& s);
    // Keeps data the caller has not asked for yet (read while a write waited).
    void keepPending(const std::vector<std::uint8_t>& data);

    std::atomic<int> m_sock{-1};
    // Readable while m_pending holds bytes: the receive thread's wait looks
    // at it beside the socket. Made at the first open, kept until the end.
    std::atomic<int> m_pendingEvent{-1};
    std::vector<std::uint8_t> m_pending;
    std::unique_ptr<TelnetCodec> m_telnet; // RFC 2217 only
    std::string m_name;
    bool m_haveApplied = false;
    SerialSettings m_applied;
    std::uint8_t m_lineState = 0;
    std::uint8_t m_modemState = 0;
    bool m_suspended = false;
};
