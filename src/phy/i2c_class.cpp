#include "phy/i2c_class.h"

I2C_Class::I2C_Class(std::shared_ptr<UART_Shared_State> state) : UART_Class(std::move(state), NoSetup{})
{
    updateSettings([](SerialSettings& s) {
        s.baudrate = 115200;
        s.bytesize = 8;
        s.parity = 'N';
        s.stopbits = 1;
        s.timeout = 0.0;
        s.write_timeout = 0.0;
        s.inter_byte_timeout = 0.0;
        s.xonxoff = false;
        s.rtscts = false;
        s.dsrdtr = false;
    });
}
