#include "phy/frame_cutter.h"

namespace {

bool hasMarkers(const std::uint8_t* b)
{
    return b[0] == FRAME_HEADER1 && b[1] == FRAME_HEADER2 && b[6] == FRAME_TRAILER1 && b[7] == FRAME_TRAILER2;
}

bool crcMatches(const std::uint8_t* b)
{
    const std::uint16_t crc = crc16_mcrf4xx(b, 8);
    return b[8] == (crc >> 8) && b[9] == (crc & 0xFF);
}

struct Resync {
    std::size_t offset = 0; // where a good frame begins inside the window; 0: none
    bool undecided = false; // a header inside the window lacks the bytes to judge it
};

// Looks for a whole good frame (markers and CRC) beginning inside the window
// at b; `avail` bytes are buffered from b on, the window's ten and any after.
Resync goodFrameInside(const std::uint8_t* b, std::size_t avail)
{
    Resync r;
    for (std::size_t k = 1; k < FRAME_SIZE; ++k) {
        if (b[k] != FRAME_HEADER1)
            continue;
        const bool seen = k + 1 < avail;
        if (seen && b[k + 1] != FRAME_HEADER2)
            continue;
        if (!seen || k + FRAME_SIZE > avail) {
            // Every later header would need still more bytes.
            r.undecided = true;
            return r;
        }
        if (hasMarkers(b + k) && crcMatches(b + k)) {
            r.offset = k;
            return r;
        }
    }
    return r;
}

} // namespace

void FrameCutter::append(const std::uint8_t* data, std::size_t size)
{
    m_buffer.insert(m_buffer.end(), data, data + size);
}

void FrameCutter::clear()
{
    m_consumed += m_buffer.size();
    m_buffer.clear();
}

bool FrameCutter::cut(bool decideNow, const Sink& sink)
{
    // A window whose markers stand but whose CRC is wrong may be a frame that
    // lost bytes, topped up with the start of the next one. If a good frame
    // begins inside it, the damaged bytes are dropped and the good frame is
    // cut next; otherwise the window goes up with its bad CRC, as a corrupted
    // reply. When the bytes that decide this have not all come yet, the window
    // waits (the caller gives them a short while, then calls with decideNow).
    // That never holds back a whole good frame: one that begins inside the
    // window would be decided, and one beginning after it ends later than any
    // undecided header inside it, so it cannot be whole yet either.
    std::size_t pos = 0;
    bool undecided = false;
    while (m_buffer.size() - pos >= FRAME_SIZE) {
        const std::uint8_t* b = m_buffer.data() + pos;
        if (!hasMarkers(b)) {
            ++pos;
            continue;
        }
        const bool crcOk = crcMatches(b);
        if (!crcOk) {
            const Resync inside = goodFrameInside(b, m_buffer.size() - pos);
            if (inside.offset != 0) {
                pos += inside.offset;
                continue;
            }
            if (inside.undecided && !decideNow) {
                undecided = true;
                break;
            }
        }
        ReceivedFrame cutFrame;
        std::copy(b, b + FRAME_SIZE, cutFrame.frame.begin());
        cutFrame.crcMatched = crcOk;
        sink(cutFrame, m_consumed + pos);
        pos += FRAME_SIZE;
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(pos));
    m_consumed += pos;
    return undecided;
}
