#pragma once
// Cuts a byte stream from the controller board into 10-byte frames. A frame
// is cut only where header and trailer stand at their places; bytes outside
// any frame are dropped one at a time, so a stray byte costs at most the frame
// it lands in. Pure: no port, no thread, no clock; the UART receive thread
// feeds it and decides when a waiting window has waited long enough. This is
// the one place where a frame's markers and CRC are judged on the way in.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/frame.h"

class FrameCutter {
public:
    // Receives each frame cut with the verdict on its CRC, and the stream
    // offset of its first byte (counted over every byte appended since
    // construction).
    using Sink = std::function<void(const ReceivedFrame& cut, std::uint64_t offset)>;

    void append(const std::uint8_t* data, std::size_t size);

    // Cuts every frame the buffer holds, in stream order. Returns whether a
    // damaged window at the front waits for bytes that decide it; decideNow
    // stops waiting and cuts such a window as it is.
    bool cut(bool decideNow, const Sink& sink);

    // Bytes kept for later: a tail shorter than a frame, or an undecided
    // window and what follows it (always fewer than two frames).
    std::size_t buffered() const { return m_buffer.size(); }
    // Stream offset of the first buffered byte.
    std::uint64_t consumed() const { return m_consumed; }

    void clear();

private:
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_consumed = 0;
};
