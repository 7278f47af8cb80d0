/*
 * Sets up the I2C placeholder, putting 115200 baud on the shared port.
 */
#include "phy/i2c_class.h"

I2C_Class::I2C_Class(std::shared_ptr<UartSharedState> state) : UART_Class(std::move(state), NoSetup{})
{
    updateSettings([](SerialSettings& s) { setPlainLine(s, 115200); });
}
