#pragma once
// SPI placeholder: shares the UART transport state it is constructed with but
// reaches no bus. Open and close report failure, no data is ever available.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "phy/uart_class.h"

class SPI_Class : public UART_Class {
public:
    // Changes nothing on the shared port.
    explicit SPI_Class(std::shared_ptr<UartSharedState> state);

    bool SPI_Open() { return false; }
    bool SPI_Close() { return false; }
    bool SPI_Is_Data_Available() { return false; }
    void SPI_Write(const std::vector<std::uint8_t>& /*Data*/) {}
    bool SPI_Writeline(const std::vector<std::uint8_t>& /*Data*/, std::size_t /*size*/) { return false; }
    ReadResult SPI_Read() { return ReadResult(std::in_place_index<1>, 0); }
    // Nothing ever arrives: the wait returns at once, and there is no wait to end.
    bool waitForData() { return false; }
    void wakeReader() {}
};
