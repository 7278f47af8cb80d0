#include "phy/controller_class.h"

#include <stdexcept>

#include "phy/i2c_class.h"
#include "phy/spi_class.h"
#include "phy/uart_shared_state.h"

namespace {

// The request's opcode and key for the log ("SET BAUD"), as far as they are texts.
std::string requestName(const IOControlFrame& frame)
{
    std::string out;
    for (std::size_t i = 0; i < frame.size() && i < 2; ++i) {
        const auto* text = std::get_if<std::string>(&frame[i]);
        out += (i ? " " : "") + (text ? *text : std::string("?"));
    }
    return out.empty() ? std::string("(empty frame)") : out;
}

// Binds a member function of a placeholder class to a table entry taking the
// peripheral as UART_Class&; the entry is only reached with its own key, so
// the cast cannot fail in use (it would throw std::bad_cast if it did).
template <typename C, typename R, typename... A>
std::function<R(UART_Class&, A...)> entry(R (C::*fn)(A...))
{
    return [fn](UART_Class& p, A... args) { return (dynamic_cast<C&>(p).*fn)(std::forward<A>(args)...); };
}

} // namespace

Controller_Class::Controller_Class(DEV_PERIPH_ENUM Device_Peripherals, std::shared_ptr<UartSharedState> state)
    : CTRL_Device_Peripheral_Is_Data_Available_dict{
          {"CTRL_UART", entry(&UART_Class::UART_Is_Data_Available)},
          {"CTRL_SPI", entry(&SPI_Class::SPI_Is_Data_Available)},
          {"CTRL_I2C", entry(&I2C_Class::I2C_Is_Data_Available)},
      },
      CTRL_Device_Peripheral_Open_dict{
          {"CTRL_UART", entry(&UART_Class::UART_Open)},
          {"CTRL_SPI", entry(&SPI_Class::SPI_Open)},
          {"CTRL_I2C", entry(&I2C_Class::I2C_Open)},
      },
      CTRL_Device_Peripheral_Write_dict{
          {"CTRL_UART", [](UART_Class& p, const std::vector<std::uint8_t>& d) { (void)p.UART_Write(d); }},
          {"CTRL_SPI", entry(&SPI_Class::SPI_Write)},
          {"CTRL_I2C", entry(&I2C_Class::I2C_Write)},
      },
      CTRL_Device_Peripheral_Writeline_dict{
          {"CTRL_UART", entry(&UART_Class::UART_Writeline)},
          {"CTRL_SPI", entry(&SPI_Class::SPI_Writeline)},
          {"CTRL_I2C", entry(&I2C_Class::I2C_Writeline)},
      },
      CTRL_Device_Peripheral_Read_dict{
          {"CTRL_UART", entry(&UART_Class::UART_Read)},
          {"CTRL_SPI", entry(&SPI_Class::SPI_Read)},
          {"CTRL_I2C", entry(&I2C_Class::I2C_Read)},
      },
      CTRL_Device_Peripheral_Close_dict{
          {"CTRL_UART", entry(&UART_Class::UART_Close)},
          {"CTRL_SPI", entry(&SPI_Class::SPI_Close)},
          {"CTRL_I2C", entry(&I2C_Class::I2C_Close)},
      },
      CTRL_Device_Peripheral_Wait_For_Data_dict{
          {"CTRL_UART", entry(&UART_Class::waitForData)},
          {"CTRL_SPI", entry(&SPI_Class::waitForData)},
          {"CTRL_I2C", entry(&I2C_Class::waitForData)},
      },
      CTRL_Device_Peripheral_Wake_Reader_dict{
          {"CTRL_UART", entry(&UART_Class::wakeReader)},
          {"CTRL_SPI", entry(&SPI_Class::wakeReader)},
          {"CTRL_I2C", entry(&I2C_Class::wakeReader)},
      },
      m_state(state)
{
    get_Dev_Perip(Device_Peripherals, state);
}

void Controller_Class::get_Dev_Perip(DEV_PERIPH_ENUM Device_Peripherals,
                                     const std::shared_ptr<UartSharedState>& state)
{
    try {
        if (Device_Peripherals == DEV_PERIPH_UART) {
            m_peripheral = std::make_unique<UART_Class>(state);
            m_key = "CTRL_UART";
        } else if (Device_Peripherals == DEV_PERIPH_SPI) {
            m_peripheral = std::make_unique<SPI_Class>(state);
            m_key = "CTRL_SPI";
        } else if (Device_Peripherals == DEV_PERIPH_I2C) {
            m_peripheral = std::make_unique<I2C_Class>(state);
            m_key = "CTRL_I2C";
        }
        // DEV_PERIPH_QMB needs the evaluation-platform board controller, which
        // this program does not have; its models 17..20 have no peripheral either.
    } catch (const std::exception& e) {
        // The kind stays without a peripheral, as an unsupported one does;
        // its operations fail from now on, and this line says why.
        m_peripheral.reset();
        m_key.clear();
        logFailure("<get_Dev_Perip> no peripheral created", e);
    }
}

void Controller_Class::logFailure(const std::string& what, const std::exception& e)
{
    m_state->debugSink().line("Controller " + what + ": " + e.what());
}

template <typename Table, typename... Args>
auto Controller_Class::dispatch(const Table& table, Args&&... args)
{
    const auto it = table.find(m_key);
    if (it == table.end() || !m_peripheral)
        throw std::runtime_error("no peripheral for this operation");
    return it->second(*m_peripheral, std::forward<Args>(args)...);
}

IOControlValue Controller_Class::CTRL_Update_Settings(const IOControlFrame& IO_Frame)
{
    try {
        if (!m_peripheral)
            return ioControlFailure();
        return m_peripheral->UART_IO_Control(IO_Frame);
    } catch (const std::exception& e) {
        // The caller sees only the empty text; the reason (unknown key, a
        // value the key does not take, a setting the port refused) is logged.
        logFailure("<Update Settings> " + requestName(IO_Frame) + " refused", e);
        return ioControlFailure();
    }
}

void Controller_Class::CTRL_Set_serial_controls(const std::string& port)
{
    try {
        if (m_peripheral)
            m_peripheral->_set_serial_port(port);
    } catch (const std::exception& e) {
        logFailure("<Set serial controls> port name not set", e);
    }
}

bool Controller_Class::CTRL_Is_Data_Available()
{
    return dispatch(CTRL_Device_Peripheral_Is_Data_Available_dict);
}

void Controller_Class::CTRL_Write(const std::vector<std::uint8_t>& Data)
{
    dispatch(CTRL_Device_Peripheral_Write_dict, Data);
}

bool Controller_Class::CTRL_Writeline(const std::vector<std::uint8_t>& Data, std::size_t size)
{
    return dispatch(CTRL_Device_Peripheral_Writeline_dict, Data, size);
}

Controller_Class::ReadResult Controller_Class::CTRL_Read()
{
    return dispatch(CTRL_Device_Peripheral_Read_dict);
}

bool Controller_Class::waitForData()
{
    return dispatch(CTRL_Device_Peripheral_Wait_For_Data_dict);
}

void Controller_Class::wakeReader()
{
    dispatch(CTRL_Device_Peripheral_Wake_Reader_dict);
}

bool Controller_Class::CTRL_Open()
{
    try {
        return dispatch(CTRL_Device_Peripheral_Open_dict);
    } catch (const std::exception& e) {
        logFailure("<Open>", e);
        return false;
    }
}

bool Controller_Class::CTRL_Close()
{
    try {
        return dispatch(CTRL_Device_Peripheral_Close_dict);
    } catch (const std::exception& e) {
        logFailure("<Close>", e);
        return false;
    }
}
