#pragma once
// UART transport over the serial port: applies the link's settings, opens and
// closes the port, writes command frames and runs the UART receive thread
// (owned by UartSharedState) that cuts the incoming bytes into 10-byte
// frames and queues them in the transport queue.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/frame.h"
#include "common/queues_class.h"
#include "phy/io_control.h"
#include "phy/serial_class.h"
#include "phy/uart_shared_state.h"

class UART_Class : public Serial_Class {
public:
    // A frame as cut (with its CRC verdict), 0 (nothing) or -2 (queue failed).
    using ReadResult = Queues_Class<ReceivedFrame>::Result;

    // Sets 1000000 baud, 8N1, time-outs 0, no flow control, no exclusive access
    // on the shared port, and the transport queue's capacity 100. UART_Open
    // takes the port exclusively all the same (SerialPort::Access::Exclusive).
    explicit UART_Class(std::shared_ptr<UartSharedState> state);

    // ["SET", key, value] returns true; ["GET", key] returns the value.
    // Throws std::invalid_argument (bad frame, opcode, key or value) or
    // SerialError (the port refused the setting); nothing changes then.
    IOControlValue UART_IO_Control(const IOControlFrame& IO_Frame);

    bool UART_Open();
    // true when the port was open and is now closed, also when the bytes
    // still waiting could not be flushed first (that gets a debug line).
    bool UART_Close();
    // Writes all of Data (a whole frame); size is not used.
    bool UART_Writeline(const std::vector<std::uint8_t>& Data, std::size_t size);
    // The single-item write path: the bytes go out as they are.
    bool UART_Write(const std::vector<std::uint8_t>& Data);
    ReadResult UART_Read();
    bool UART_Is_Data_Available();
    // The reader's wait: sleeps until a frame waits in the transport queue or
    // wakeReader() is called, and returns whether a frame waits (at once
    // when one already does). It does not look at the port: a frame left
    // after a close ends the wait too, and UART_Read then returns 0.
    bool waitForData();
    // Ends a waitForData() under way; with none under way, the next one
    // returns at once (so a stop request cannot slip in before the wait).
    void wakeReader();
    bool UART_Flush();

    // Why the last UART_Open returned false, for the user: "no such port",
    // "not a serial port", "port in use by another program (process 1234)",
    // "permission denied (join the dialout group)", "already open", "settings
    // refused (...)", "the program's own terminal (...)" or "cannot open
    // (...)". Empty after a successful open.
    std::string openFailure() const { return m_state->openFailure(); }

    // The keys of the IO-control table, in table order.
    static std::vector<std::string> ioControlKeys();

protected:
    UART_Class(std::shared_ptr<UartSharedState> state, NoSetup);
};
