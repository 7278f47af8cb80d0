#pragma once
// A damaged frame for the stream-building fuzz targets: a whole frame cut
// short, with one byte lost, or with one byte changed.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "common/frame.h"

inline void appendDamagedFrame(FuzzedDataProvider& in, std::vector<std::uint8_t>& stream)
{
    const Frame f = buildFrame(in.ConsumeIntegral<std::uint8_t>(), LENGTH, in.ConsumeIntegral<std::uint8_t>(),
                               in.ConsumeIntegral<std::uint8_t>());
    std::vector<std::uint8_t> bytes(f.begin(), f.end());
    const auto at = in.ConsumeIntegralInRange<std::size_t>(0, FRAME_SIZE - 1);
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: bytes.resize(at == 0 ? 1 : at); break;
    case 1: bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at)); break;
    default: bytes[at] ^= in.ConsumeIntegralInRange<std::uint8_t>(1, 255); break;
    }
    stream.insert(stream.end(), bytes.begin(), bytes.end());
}
