#pragma once
// The 10-byte controller frame exchanged with the controller board:
//   [0xAD, 0xFF, CMD, LEN, D0, D1, 0xFF, 0xAD, CRC high, CRC low]
// with a CRC-16/MCRF4XX over the first eight bytes.

#include <array>
#include <cstdint>
#include <string>

using Frame = std::array<std::uint8_t, 10>;

constexpr std::size_t FRAME_SIZE = 10;
constexpr std::uint8_t FRAME_HEADER1 = 0xAD;
constexpr std::uint8_t FRAME_HEADER2 = 0xFF;
constexpr std::uint8_t FRAME_TRAILER1 = 0xFF;
constexpr std::uint8_t FRAME_TRAILER2 = 0xAD;

// Register frame constants: LEN of every frame, access kind in D0, D1 of a read.
constexpr int LENGTH = 2;
constexpr int READ = 1;
constexpr int WRITE = 2;
constexpr int DONTCARE = 0;

// Lamps on the controller board (D0 of an LED command).
constexpr int LED_GREEN = 1;
constexpr int LED_YELLOW = 2;

// A frame as the UART receive thread cut it from the byte stream: its markers
// stood at their places, and crcMatched is the verdict on its CRC taken
// there. The layers above pass the verdict on with the frame instead of
// judging the bytes again.
struct ReceivedFrame {
    Frame frame{};
    bool crcMatched = false;

    bool operator==(const ReceivedFrame& o) const { return frame == o.frame && crcMatched == o.crcMatched; }
};

// A decoded reply [CMD, LEN, D0, D1]. crcMatched records whether the CRC of the
// very frame this reply came from was correct, so a decoder working on it later
// does not depend on whichever frame arrived last.
struct ParsedReply {
    std::array<int, 4> bytes{0, 0, 0, 0};
    bool crcMatched = false;

    int cmd() const { return bytes[0]; }
    int len() const { return bytes[1]; }
    int status() const { return bytes[2]; }
    int value() const { return bytes[3]; }
    int operator[](std::size_t i) const { return bytes.at(i); }
    bool succeeded() const { return len() == LENGTH && status() == 0; }
    bool operator==(const ParsedReply& o) const { return bytes == o.bytes && crcMatched == o.crcMatched; }
};

// CRC-16/MCRF4XX: poly 0x1021 reflected (0x8408), init 0xFFFF, no final XOR.
std::uint16_t crc16_mcrf4xx(const std::uint8_t* data, std::size_t size);

// A complete command frame with its CRC.
Frame buildFrame(int cmd, int len, int d0, int d1);
bool frameHasValidMarkers(const Frame& f);
bool frameCrcMatches(const Frame& f);
std::string frameToHex(const Frame& f); // "AD FF 05 02 01 00 FF AD AA 7D"
