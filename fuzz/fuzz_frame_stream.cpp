// The byte stream from the controller board, through the frame cutter of the
// UART receive thread and the middleware's parser.
//
// The input is a script that builds the stream from noise, good frames and
// damaged frames, and says where the bytes arrive in pieces and where the
// line falls quiet long enough for a waiting window to be decided. The
// target knows where every good frame stands, and checks:
//  - every frame cut is the stream's own ten bytes at its offset, has its
//    markers, and begins after the end of the frame cut before it;
//  - a window cut with a bad CRC has no whole good frame beginning inside it
//    (the cutter drops damaged bytes in favour of a good frame);
//  - every good frame comes out, at its offset, in order, unless the stream
//    itself holds another valid-looking window (markers and CRC) that begins
//    before the frame and overlaps it: then the stream is ambiguous and the
//    frame may go;
//  - the cutter keeps fewer than two frames' worth of bytes;
//  - the verdict each frame is cut with is that of its own CRC, and the
//    parser turns it into the reply its bytes say, carrying that verdict.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/frame.h"
#include "damaged_frame.h"
#include "mw/frame_protocol_parser.h"
#include "phy/frame_cutter.h"

namespace {

[[noreturn]] void fail(const char* what, std::uint64_t offset)
{
    std::fprintf(stderr, "frame stream invariant broken: %s (offset %llu)\n", what,
                 static_cast<unsigned long long>(offset));
    std::abort();
}

bool validWindowAt(const std::vector<std::uint8_t>& s, std::uint64_t q)
{
    if (q + FRAME_SIZE > s.size())
        return false;
    Frame f;
    std::copy(s.begin() + static_cast<std::ptrdiff_t>(q), s.begin() + static_cast<std::ptrdiff_t>(q + FRAME_SIZE),
              f.begin());
    return frameHasValidMarkers(f) && frameCrcMatches(f);
}

struct Cut {
    ReceivedFrame received;
    std::uint64_t offset;
    std::uint64_t fedAtCut; // stream bytes given to the cutter when it was cut
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<std::uint8_t> stream;
    std::vector<std::uint64_t> goodAt; // offsets of the good frames put in
    std::uint64_t fed = 0;
    FrameCutter cutter;
    std::vector<Cut> cuts;

    const FrameCutter::Sink sink = [&](const ReceivedFrame& r, std::uint64_t offset) {
        cuts.push_back({r, offset, fed});
    };
    auto feed = [&](std::uint64_t upTo) {
        if (upTo <= fed)
            return;
        cutter.append(stream.data() + fed, static_cast<std::size_t>(upTo - fed));
        fed = upTo;
    };
    auto checkBuffer = [&](bool decided) {
        if (cutter.consumed() + cutter.buffered() != fed)
            fail("bytes lost or invented inside the cutter", fed);
        if (cutter.buffered() >= (decided ? FRAME_SIZE : 2 * FRAME_SIZE))
            fail("cutter holds too many bytes", fed);
    };
    auto goodFrame = [&](int cmd, int len, int d0, int d1) {
        const Frame f = buildFrame(cmd, len, d0, d1);
        goodAt.push_back(stream.size());
        stream.insert(stream.end(), f.begin(), f.end());
    };

    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0:
        case 1: { // noise
            const auto n = in.ConsumeIntegralInRange<std::size_t>(1, 24);
            const auto bytes = in.ConsumeBytes<std::uint8_t>(n);
            stream.insert(stream.end(), bytes.begin(), bytes.end());
            break;
        }
        case 2:
        case 3: { // a good frame of any content
            const int cmd = in.ConsumeIntegral<std::uint8_t>();
            const int len = in.ConsumeIntegral<std::uint8_t>();
            const int d0 = in.ConsumeIntegral<std::uint8_t>();
            const int d1 = in.ConsumeIntegral<std::uint8_t>();
            goodFrame(cmd, len, d0, d1);
            break;
        }
        case 4: // a damaged frame: cut short, a byte lost, or a byte changed
            appendDamagedFrame(in, stream);
            break;
        case 5: { // the bytes arrive up to here, possibly in the middle of a frame
            feed(fed + in.ConsumeIntegralInRange<std::uint64_t>(0, stream.size() - fed));
            (void)cutter.cut(false, sink);
            checkBuffer(false);
            break;
        }
        case 6: { // the line falls quiet after the last whole piece: waiting windows are decided
            feed(stream.size());
            (void)cutter.cut(true, sink);
            checkBuffer(true);
            break;
        }
        default: // the BKL520's identifier reply, the frame the link sees most
            goodFrame(6, LENGTH, 0, 7);
            break;
        }
    }
    feed(stream.size());
    (void)cutter.cut(false, sink);
    checkBuffer(false);
    (void)cutter.cut(true, sink);
    checkBuffer(true);

    Frame_Protocol_Parser parser;
    std::uint64_t nextFree = 0;
    for (const Cut& c : cuts) {
        const Frame& frame = c.received.frame;
        if (c.offset < nextFree)
            fail("frames cut out of order or overlapping", c.offset);
        nextFree = c.offset + FRAME_SIZE;
        if (c.offset + FRAME_SIZE > c.fedAtCut)
            fail("frame cut from bytes not yet received", c.offset);
        for (std::size_t i = 0; i < FRAME_SIZE; ++i)
            if (frame[i] != stream[c.offset + i])
                fail("frame differs from the stream at its offset", c.offset);
        if (!frameHasValidMarkers(frame))
            fail("frame cut without its markers", c.offset);
        const bool crcOk = frameCrcMatches(frame);
        if (!crcOk) {
            for (std::uint64_t k = 1; k < FRAME_SIZE; ++k)
                if (c.offset + k + FRAME_SIZE <= c.fedAtCut && validWindowAt(stream, c.offset + k))
                    fail("damaged window cut over a whole good frame inside it", c.offset);
        }
        if (c.received.crcMatched != crcOk)
            fail("frame cut with a verdict that is not its own CRC's", c.offset);
        const ParsedReply reply = parser.parseReply(c.received);
        if (reply.cmd() != frame[2] || reply.len() != frame[3] || reply.status() != frame[4] ||
            reply.value() != frame[5] || reply.crcMatched != crcOk)
            fail("parsed reply differs from its frame", c.offset);
    }

    // Every good frame not overlapped from before by another valid-looking window.
    // (Good frames do not overlap each other, so such a window is never one of them.)
    std::size_t next = 0;
    for (std::uint64_t p : goodAt) {
        bool ambiguous = false;
        for (std::uint64_t q = p >= FRAME_SIZE - 1 ? p - (FRAME_SIZE - 1) : 0; q < p && !ambiguous; ++q)
            ambiguous = validWindowAt(stream, q);
        while (next < cuts.size() && cuts[next].offset < p)
            ++next;
        const bool found = next < cuts.size() && cuts[next].offset == p;
        if (!found && !ambiguous)
            fail("good frame lost", p);
        if (found && !frameCrcMatches(cuts[next].received.frame))
            fail("good frame cut with a bad CRC", p);
    }
    return 0;
}
