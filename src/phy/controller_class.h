#pragma once
// Peripheral dispatch: creates the peripheral for one kind and forwards every
// operation through a table keyed by the kind's key text ("CTRL_UART",
// "CTRL_SPI", "CTRL_I2C"). A kind without a working peripheral here (the
// evaluation-platform board and its models) leaves the controller without
// one: its operations fail.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/peripheral_class.h"
#include "phy/io_control.h"
#include "phy/uart_class.h"

class Controller_Class {
public:
    using ReadResult = UART_Class::ReadResult;

    Controller_Class(DEV_PERIPH_ENUM Device_Peripherals, std::shared_ptr<UartSharedState> state);
    Controller_Class(const Controller_Class&) = delete;
    Controller_Class& operator=(const Controller_Class&) = delete;

    // The empty text "" on any failure; the reason goes to the link's debug
    // lines, as it does for every failure these operations turn into a result.
    IOControlValue CTRL_Update_Settings(const IOControlFrame& IO_Frame);
    void CTRL_Set_serial_controls(const std::string& port); // failures ignored
    // These fail to the caller (std::exception) when the kind has no entry.
    bool CTRL_Is_Data_Available();
    void CTRL_Write(const std::vector<std::uint8_t>& Data);
    bool CTRL_Writeline(const std::vector<std::uint8_t>& Data, std::size_t size);
    ReadResult CTRL_Read();
    // The reader's wait and its wake-up, passed to the peripheral (see
    // waitForData): the wait for the next frame sits in the transport.
    bool waitForData();
    void wakeReader();
    // false on any failure.
    bool CTRL_Open();
    bool CTRL_Close();

    const std::string& key() const { return m_key; }
    bool hasPeripheral() const { return m_peripheral != nullptr; }
    UART_Class* peripheral() { return m_peripheral.get(); }

    // The dispatch tables: key text -> operation on the peripheral.
    using IsDataAvailableOp = std::function<bool(UART_Class&)>;
    using OpenCloseOp = std::function<bool(UART_Class&)>;
    using WriteOp = std::function<void(UART_Class&, const std::vector<std::uint8_t>&)>;
    using WritelineOp = std::function<bool(UART_Class&, const std::vector<std::uint8_t>&, std::size_t)>;
    using ReadOp = std::function<ReadResult(UART_Class&)>;
    using WaitForDataOp = std::function<bool(UART_Class&)>;
    using WakeReaderOp = std::function<void(UART_Class&)>;
    const std::map<std::string, IsDataAvailableOp> CTRL_Device_Peripheral_Is_Data_Available_dict;
    const std::map<std::string, OpenCloseOp> CTRL_Device_Peripheral_Open_dict;
    const std::map<std::string, WriteOp> CTRL_Device_Peripheral_Write_dict;
    const std::map<std::string, WritelineOp> CTRL_Device_Peripheral_Writeline_dict;
    const std::map<std::string, ReadOp> CTRL_Device_Peripheral_Read_dict;
    const std::map<std::string, OpenCloseOp> CTRL_Device_Peripheral_Close_dict;
    const std::map<std::string, WaitForDataOp> CTRL_Device_Peripheral_Wait_For_Data_dict;
    const std::map<std::string, WakeReaderOp> CTRL_Device_Peripheral_Wake_Reader_dict;

private:
    void get_Dev_Perip(DEV_PERIPH_ENUM Device_Peripherals, const std::shared_ptr<UartSharedState>& state);
    template <typename Table, typename... Args>
    auto dispatch(const Table& table, Args&&... args);
    void logFailure(const std::string& what, const std::exception& e);

    std::shared_ptr<UartSharedState> m_state; // for its debug lines
    std::unique_ptr<UART_Class> m_peripheral;
    std::string m_key;
};
