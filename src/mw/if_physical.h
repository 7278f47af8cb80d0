#pragma once
// The middleware's interface to one peripheral: one method per operation of
// the peripheral dispatch. Settings, open and close never fail to the caller;
// the data path passes failures on.

#include <cstddef>
#include <exception>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/peripheral_class.h"
#include "phy/controller_class.h"
#include "phy/io_control.h"

class UartSharedState;

class IF_Physical {
public:
    using ReadResult = Controller_Class::ReadResult;

    IF_Physical(DEV_PERIPH_ENUM Device_Peripherals, std::shared_ptr<UartSharedState> state);

    IOControlValue IF_Update_Device_Settings(const IOControlFrame& IO_Frame);
    void IF_Set_serial_controls(const std::string& port);
    bool IF_Is_Data_Available();
    bool IF_Open();
    void IF_Write(const std::vector<std::uint8_t>& Data);
    bool IF_Writeline(const std::vector<std::uint8_t>& Data, std::size_t size);
    ReadResult IF_Read();
    // The reader's wait for the next frame and its wake-up; both pass down to
    // the transport, where the frames wait (see waitForData).
    bool waitForData();
    void wakeReader();
    bool IF_Close();

    Controller_Class& controller() { return m_controller; }

private:
    void logError(const char* where, const std::exception& e);

    std::shared_ptr<UartSharedState> m_state;
    Controller_Class m_controller;
};
