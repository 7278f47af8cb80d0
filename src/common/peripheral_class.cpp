/*
 * Builds a constant two-level map of serial setting codes on the first call and returns a
 * reference to that same object afterwards.
 */
#include "common/peripheral_class.h"

const DevPeriphSettingsTable& DEV_PERIPH_SETTINGS()
{
    // The codes are plain text keys, never parsed as numbers, so a lookup must match the spelling
    // exactly, as in "0b02".
    static const DevPeriphSettingsTable table = {
        {"BAUD_RATE",
         {{"0b00", "921600"}, {"0b01", "300"}, {"0b02", "600"}, {"0b03", "1200"}, {"0b04", "2400"},
          {"0b05", "4800"}, {"0b06", "9600"}, {"0b07", "14400"}, {"0b08", "19200"}, {"0b09", "28800"},
          {"0b10", "38400"}, {"0b11", "57600"}, {"0b12", "115200"}, {"0b13", "230400"},
          {"0b14", "460800"}, {"0b15", "1843200"}, {"0b16", "3000000"}, {"0b17", "3686400"}}},
        {"PARITY", {{"0x0", "None"}, {"0x1", "Odd"}, {"0x2", "Even"}}},
        {"STOP_BIT", {{"00", "1 Bit"}, {"01", "2 Bit"}}},
        {"FLOW_CONTROL", {{"0f0", "None"}, {"0f1", "RTS/CTS"}, {"0f2", "ER(DTR/CTS)"}}},
        {"BYTE_SIZE", {{"0b0", "8"}, {"0b1", "7"}, {"0b2", "6"}}},
    };
    return table;
}
