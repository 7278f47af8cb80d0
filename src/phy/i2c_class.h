#pragma once
// I2C placeholder: shares the UART transport state it is constructed with but
// reaches no bus. Open and close report failure, no data is ever available.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/frame.h"
#include "common/queues_class.h"
#include "phy/uart_class.h"

class I2C_Class : public UART_Class {
public:
    static constexpr std::size_t kQueueSize = 8;

    // Applies 115200 baud, 8N1, time-outs 0 and no flow control to the shared
    // port; its own queue (not the transport queue) gets the capacity 8.
    explicit I2C_Class(std::shared_ptr<UartSharedState> state);

    bool I2C_Open() { return false; }
    bool I2C_Close() { return false; }
    bool I2C_Is_Data_Available() { return false; }
    void I2C_Write(const std::vector<std::uint8_t>& /*Data*/) {}
    bool I2C_Writeline(const std::vector<std::uint8_t>& /*Data*/, std::size_t /*size*/) { return false; }
    ReadResult I2C_Read() { return ReadResult(std::in_place_index<1>, 0); }
    // Nothing ever arrives: the wait returns at once, and there is no wait to end.
    bool waitForData() { return false; }
    void wakeReader() {}

    Queues_Class<Frame>& ownQueue() { return m_queue; }

private:
    Queues_Class<Frame> m_queue{kQueueSize};
};
