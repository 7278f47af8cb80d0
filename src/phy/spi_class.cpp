/*
 * The NoSetup base constructor skips the line settings and queue size that UART_Class otherwise
 * applies.
 */
#include "phy/spi_class.h"

SPI_Class::SPI_Class(std::shared_ptr<UartSharedState> state) : UART_Class(std::move(state), NoSetup{}) {}
