#pragma once
// Encoder side of the controller frame: one template updated in place by every
// command, so fields a command does not write keep their previous values.

#include <array>
#include <cstdint>

#include "mw/frame_protocol.h"

class BKL52X_Mod {
public:
    // Writes CMD, LEN, then LEN data bytes taken from data (at most two), then
    // the CRC pair. The builder does not compute the CRC itself.
    void BKL52X_Set_FP_Formatted_Values(int cmd, int len, const std::array<int, 2>& data,
                                        const std::array<int, 2>& crc);
    std::array<int, 10> BKL52X_Get_FP_Formatted_Values() const { return m_template; }
    Frame frameBytes() const;

private:
    std::array<int, 10> m_template{0xAD, 0xFF, 0, 0, 0, 0, 0xFF, 0xAD, 0, 0};
};
