#pragma once
// Serial_Class: the settings and operations of the process's one serial port
// object, plus the controller board's port list and the disconnected flag.
// Every instance (and every derived transport) is a view on the same
// UartSharedState; each call is one port operation under its mutex.
// Failures of the port are passed on to the caller as SerialError/PortFailure.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "phy/uart_shared_state.h"

class Serial_Class {
public:
    // Applies the defaults: port "COM7", 9600 baud, 8 data bits, time-outs 0,
    // no flow control, no exclusive access. Parity and stop bits are left as
    // they are.
    explicit Serial_Class(std::shared_ptr<UartSharedState> state);
    virtual ~Serial_Class() = default;
    Serial_Class(const Serial_Class&) = delete;
    Serial_Class& operator=(const Serial_Class&) = delete;

    std::string _get_serial_port();
    void _set_serial_port(const std::string& port);
    long _get_serial_baudrate();
    void _set_serial_baudrate(long baudrate);
    int _get_serial_bytesize();
    void _set_serial_bytesize(int bytesize);
    std::string _get_serial_parity(); // "N", "E", "O", "M" or "S"
    void _set_serial_parity(const std::string& parity);
    std::optional<double> _get_serial_timeout(); // seconds; nullopt = wait forever
    void _set_serial_timeout(std::optional<double> timeout);
    double _get_serial_stopbits(); // 1, 1.5 or 2
    void _set_serial_stopbits(double stopbits);
    bool _get_serial_xonxoff();
    void _set_serial_xonxoff(bool on);
    bool _get_serial_rtscts();
    void _set_serial_rtscts(bool on);
    bool _get_serial_dsrdtr();
    void _set_serial_dsrdtr(bool on);
    std::optional<double> _get_serial_write_timeout();
    void _set_serial_write_timeout(std::optional<double> timeout);
    std::optional<double> _get_serial_inter_byte_timeout();
    void _set_serial_inter_byte_timeout(std::optional<double> timeout);
    bool _get_serial_exclusive();
    void _set_serial_exclusive(bool exclusive);

    bool _get_isConnected();
    std::size_t _get_in_waiting();
    bool _get_port_disconnected();
    void _set_port_disconnected(bool flag);
    std::vector<std::string> _get_comport_list();
    // Appends every port whose hardware id starts with id_str; never empties the list.
    void _set_comport_list(const std::string& id_str);

    void _open();
    void _write(const std::vector<std::uint8_t>& data);
    std::vector<std::uint8_t> _read(std::size_t size);
    // Waits for the written bytes to leave, with a time limit; on time-out they
    // are discarded and SerialError is thrown.
    void _flush();
    // Closes the port only; the UART transport stops its receive thread first.
    void _close();

protected:
    struct NoSetup {};

    // The controller link's line: 8 data bits, no parity, 1 stop bit, no flow
    // control, no time-outs, at the given rate.
    static void setPlainLine(SerialSettings& s, long baudrate);
    // For classes whose construction applies settings of their own, or none.
    Serial_Class(std::shared_ptr<UartSharedState> state, NoSetup);

    // Changes the settings as one port operation; on failure nothing changes.
    template <typename F>
    void updateSettings(F&& change)
    {
        m_state->withPort([&](SerialPort& port) {
            SerialSettings s = port.settings();
            change(s);
            port.setSettings(s);
        });
    }
    SerialSettings currentSettings();

    std::shared_ptr<UartSharedState> m_state;
};
