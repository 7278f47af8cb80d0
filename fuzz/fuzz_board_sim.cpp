// The simulated controller board's input: the bytes the program writes to the
// port, built by a script from noise, command frames of any content (register
// reads and writes, lamps, version requests, unknown codes) and damaged
// frames, arriving in pieces, with the board's fault switches and chip
// changed in between. Checks that
//  - every byte is accounted for: cut into a frame, taken for a frame with a
//    bad CRC, or discarded as noise, with fewer than ten waiting;
//  - every command frame put in is received, in order, unless the stream
//    holds a window with markers that begins before it and overlaps it (the
//    board skips such a window whole);
//  - only frames with markers and a good CRC are received;
//  - replies follow the received commands in order, each with the code of
//    its command plus one, LEN 2, status 0 or 1, and a good CRC unless the
//    board was told to corrupt replies;
//  - every register of the chip stays an 8-bit value and the identifier
//    stays that of the chip.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board_sim.h"
#include "common/frame.h"
#include "damaged_frame.h"
#include "mw/frame_protocol.h"

namespace {

[[noreturn]] void fail(const char* what, std::size_t index)
{
    std::fprintf(stderr, "board simulator invariant broken: %s (%zu)\n", what, index);
    std::abort();
}

bool markersAt(const std::vector<std::uint8_t>& s, std::size_t q)
{
    return q + FRAME_SIZE <= s.size() && s[q] == FRAME_HEADER1 && s[q + 1] == FRAME_HEADER2 &&
           s[q + 6] == FRAME_TRAILER1 && s[q + 7] == FRAME_TRAILER2;
}

int expectedId(SimChip chip)
{
    switch (chip) {
    case SimChip::BKL520: return BoardSim::CHIP_ID_BKL520;
    case SimChip::BKL521: return BoardSim::CHIP_ID_BKL521;
    case SimChip::None: return 0;
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    BoardSim sim; // never started: no pty, the bytes are handed over directly
    std::vector<std::uint8_t> stream;
    std::vector<std::size_t> goodAt;
    std::size_t fed = 0;
    bool corrupting = false;
    SimChip chip = SimChip::BKL520;
    std::vector<std::string> registerNames;
    for (const auto& row : frameCodeTable())
        if (row.shortName[0] != '\0')
            registerNames.push_back(row.shortName);

    auto feed = [&](std::size_t upTo) {
        if (upTo > fed && !sim.receiveBytes(stream.data() + fed, upTo - fed))
            fail("board refused bytes while not started", fed);
        fed = std::max(fed, upTo);
    };
    auto command = [&](int cmd, int len, int d0, int d1) {
        const Frame f = buildFrame(cmd, len, d0, d1);
        goodAt.push_back(stream.size());
        stream.insert(stream.end(), f.begin(), f.end());
    };

    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: { // noise
            const auto bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 24));
            stream.insert(stream.end(), bytes.begin(), bytes.end());
            break;
        }
        case 1:
        case 2: { // a register read or write, mostly of a register the board knows
            const int reg = in.ConsumeIntegralInRange(0, 40);
            const int cmd = reg < 37 ? 5 + 2 * reg : in.ConsumeIntegral<std::uint8_t>();
            const int d0 = in.ConsumeBool() ? (in.ConsumeBool() ? READ : WRITE) : in.ConsumeIntegral<std::uint8_t>();
            command(cmd, in.ConsumeBool() ? LENGTH : in.ConsumeIntegral<std::uint8_t>(), d0,
                    in.ConsumeIntegral<std::uint8_t>());
            break;
        }
        case 3: // a lamp, a version request or anything else
            command(in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(),
                    in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>());
            break;
        case 4: // a damaged frame
            appendDamagedFrame(in, stream);
            break;
        case 5: // the bytes arrive up to here
            feed(fed + in.ConsumeIntegralInRange<std::size_t>(0, stream.size() - fed));
            break;
        case 6: { // a fault switch; the board takes it at once, so the bytes before it arrive first
            feed(stream.size());
            const int n = in.ConsumeIntegralInRange(-1, 3);
            switch (in.ConsumeIntegralInRange(0, 2)) {
            case 0:
                sim.corruptNextReplies(n);
                corrupting = corrupting || n > 0;
                break;
            case 1: sim.dropNextReplies(n); break;
            default: sim.setSilent(in.ConsumeBool()); break;
            }
            break;
        }
        case 7: // another chip behind the board
            feed(stream.size());
            chip = static_cast<SimChip>(in.ConsumeIntegralInRange(0, 2));
            sim.setChip(chip);
            break;
        default: // the identifier read of every connection
            command(5, LENGTH, READ, DONTCARE);
            break;
        }
    }
    feed(stream.size());

    const auto received = sim.received();
    const auto sent = sim.sent();
    const std::size_t cut = FRAME_SIZE * (received.size() + sim.invalidFramesIgnored());
    if (cut + sim.bytesDiscarded() > stream.size() || stream.size() - cut - sim.bytesDiscarded() >= FRAME_SIZE)
        fail("bytes not accounted for", stream.size());

    for (std::size_t i = 0; i < received.size(); ++i)
        if (!frameHasValidMarkers(received[i].frame) || !frameCrcMatches(received[i].frame))
            fail("received a frame that is not valid", i);

    // Each command not overlapped from before by a window with markers, in
    // order (frames the board received besides them may come in between).
    std::size_t next = 0;
    for (std::size_t p : goodAt) {
        bool skippable = false;
        for (std::size_t q = p >= FRAME_SIZE - 1 ? p - (FRAME_SIZE - 1) : 0; q < p && !skippable; ++q)
            skippable = markersAt(stream, q);
        if (skippable)
            continue;
        Frame f;
        std::copy(stream.begin() + static_cast<std::ptrdiff_t>(p),
                  stream.begin() + static_cast<std::ptrdiff_t>(p + FRAME_SIZE), f.begin());
        while (next < received.size() && received[next].frame != f)
            ++next;
        if (next == received.size())
            fail("command frame lost", p);
        ++next;
    }

    std::size_t r = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const Frame& reply = sent[i].frame;
        if (!frameHasValidMarkers(reply) || reply[3] != LENGTH || reply[4] > 1)
            fail("reply not in the board's form", i);
        if (!corrupting && !frameCrcMatches(reply))
            fail("reply with a bad CRC nobody asked for", i);
        while (r < received.size() && ((received[r].frame[2] + 1) & 0xFF) != reply[2])
            ++r;
        if (r == received.size())
            fail("reply to no command, or out of order", i);
        ++r;
    }

    for (const auto& name : registerNames) {
        const int v = sim.registerValue(name);
        if (v < 0 || v > 0xFF)
            fail("register outside 8 bits", static_cast<std::size_t>(v));
    }
    if (sim.registerValue("MFDVID") != expectedId(chip))
        fail("identifier changed by the program", static_cast<std::size_t>(sim.registerValue("MFDVID")));
    return 0;
}
