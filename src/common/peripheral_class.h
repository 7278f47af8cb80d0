#pragma once
// Peripheral kinds understood by the dispatch layer, and the table of serial
// setting codes shared with the controller board tooling.

#include <cstdint>
#include <map>
#include <string>

enum DEV_PERIPH_ENUM : std::uint32_t {
    DEV_PERIPH_UART = 1,
    DEV_PERIPH_SPI = 2,
    DEV_PERIPH_I2C = 3,
    DEV_PERIPH_QMB = 16,
    DEV_PERIPH_QMB_SPI_1 = 17,
    DEV_PERIPH_QMB_SPI_2 = 18,
    DEV_PERIPH_QMB_I2C_1 = 19,
    DEV_PERIPH_QMB_I2C_2 = 20,
};

// Group name -> (code -> meaning). Nothing in the program reads it; it documents
// the codes the controller firmware uses for serial settings.
using DevPeriphSettingsTable = std::map<std::string, std::map<std::string, std::string>>;
const DevPeriphSettingsTable& DEV_PERIPH_SETTINGS();
