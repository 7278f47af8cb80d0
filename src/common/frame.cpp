/*
 * Builds, checks and prints controller frames. The sender's CRC and the receiver's check run the
 * same function over the same eight bytes, so the two sides agree as long as both keep that range
 * and the byte order.
 */
#include "common/frame.h"

#include <cstdio>

std::uint16_t crc16_mcrf4xx(const std::uint8_t* data, std::size_t size)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Bits leave at the low end, which is why the polynomial is the reflected one.
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408u) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

Frame buildFrame(int cmd, int len, int d0, int d1)
{
    Frame f{FRAME_HEADER1, FRAME_HEADER2, static_cast<std::uint8_t>(cmd), static_cast<std::uint8_t>(len),
            static_cast<std::uint8_t>(d0), static_cast<std::uint8_t>(d1), FRAME_TRAILER1, FRAME_TRAILER2, 0, 0};
    const std::uint16_t crc = crc16_mcrf4xx(f.data(), 8);
    // High byte first; frameCrcMatches compares in this order.
    f[8] = static_cast<std::uint8_t>(crc >> 8);
    f[9] = static_cast<std::uint8_t>(crc & 0xFF);
    return f;
}

bool frameHasValidMarkers(const Frame& f)
{
    return f[0] == FRAME_HEADER1 && f[1] == FRAME_HEADER2 && f[6] == FRAME_TRAILER1 && f[7] == FRAME_TRAILER2;
}

bool frameCrcMatches(const Frame& f)
{
    const std::uint16_t crc = crc16_mcrf4xx(f.data(), 8);
    return f[8] == (crc >> 8) && f[9] == (crc & 0xFF);
}

std::string frameToHex(const Frame& f)
{
    std::string out;
    // Two hex digits and the terminator fit.
    char buf[4];
    for (std::size_t i = 0; i < f.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", f[i]);
        if (i)
            out += ' ';
        out += buf;
    }
    return out;
}
