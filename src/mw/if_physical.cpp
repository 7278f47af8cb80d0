/*
 * Forwards each operation to the controller and decides which failures reach the caller. Settings,
 * open and close catch standard exceptions, log them to the debug sink and return a failure value
 * where they have one. Reads, writes and waits let exceptions through, which System_Mod catches to
 * fail a send or end its receive loop.
 */
#include "mw/if_physical.h"

#include <exception>
#include <string>

#include "phy/uart_shared_state.h"

// m_state copies the pointer before it is moved into the controller. This relies on m_state being
// declared first in the class, since members are initialised in declaration order.
IF_Physical::IF_Physical(DEV_PERIPH_ENUM Device_Peripherals, std::shared_ptr<UartSharedState> state)
    : m_state(state), m_controller(Device_Peripherals, std::move(state))
{
}

void IF_Physical::logError(const char* where, const std::exception& e)
{
    m_state->debugSink().line(std::string(where) + ' ' + e.what());
}

IOControlValue IF_Physical::IF_Update_Device_Settings(const IOControlFrame& IO_Frame)
{
    try {
        return m_controller.CTRL_Update_Settings(IO_Frame);
    } catch (const std::exception& e) {
        logError("Error occured in Interface Class <Update Settings>:", e);
    }
    return ioControlFailure();
}

void IF_Physical::IF_Set_serial_controls(const std::string& port)
{
    // With no return value, a failure here shows only in the debug lines.
    try {
        m_controller.CTRL_Set_serial_controls(port);
    } catch (const std::exception& e) {
        logError("Error occured in Interface Class <Set serial controls>:", e);
    }
}

bool IF_Physical::IF_Is_Data_Available()
{
    return m_controller.CTRL_Is_Data_Available();
}

bool IF_Physical::IF_Open()
{
    try {
        return m_controller.CTRL_Open();
    } catch (const std::exception& e) {
        logError("Error occured in Interface Class <Open>:", e);
    }
    // Reached only after a caught exception, so the caller sees it like a refused open.
    return false;
}

void IF_Physical::IF_Write(const std::vector<std::uint8_t>& Data)
{
    m_controller.CTRL_Write(Data);
}

bool IF_Physical::IF_Writeline(const std::vector<std::uint8_t>& Data, std::size_t size)
{
    return m_controller.CTRL_Writeline(Data, size);
}

IF_Physical::ReadResult IF_Physical::IF_Read()
{
    return m_controller.CTRL_Read();
}

bool IF_Physical::waitForData()
{
    return m_controller.waitForData();
}

void IF_Physical::wakeReader()
{
    m_controller.wakeReader();
}

bool IF_Physical::IF_Close()
{
    try {
        return m_controller.CTRL_Close();
    } catch (const std::exception& e) {
        logError("Error occured in Controller <Close>:", e);
    }
    return false;
}
