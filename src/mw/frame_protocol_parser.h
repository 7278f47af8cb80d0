#pragma once
// Decoder side of the controller frame: holds the fields of the last frame
// given to it. Not thread-safe by itself; the system module serialises use.

#include <array>
#include <cstdint>
#include <vector>

#include "mw/frame_protocol.h"

class Frame_Protocol_Parser {
public:
    Frame_Protocol_Parser();

    void FP_Set_Elements(const Frame& read_data);
    bool FP_Check_Format() const;
    std::array<int, 4> FP_Get_Elements() const;
    // One received frame into its parsed reply: the fields are taken in and
    // the reply carries the CRC verdict that came with the frame. The
    // markers were checked where the frame was cut; they are not judged again.
    ParsedReply parseReply(const ReceivedFrame& received);

    static std::uint16_t crc16_mcrf4xx_gen(const std::vector<std::uint8_t>& data);
    static std::array<int, 2> FP_CRC_16bit_to_8_bit(std::uint16_t crc);

    int get_fp_header1() const { return m_header1; }
    void set_fp_header1(int v) { m_header1 = v; }
    int get_fp_header2() const { return m_header2; }
    void set_fp_header2(int v) { m_header2 = v; }
    int get_fp_cmd() const { return m_cmd; }
    void set_fp_cmd(int v) { m_cmd = v; }
    int get_fp_len() const { return m_len; }
    void set_fp_len(int v) { m_len = v; }
    std::array<int, 2> get_fp_data() const { return m_data; }
    // Copies at most two values into the data places, one by one.
    void set_fp_data(const std::vector<int>& values);
    int get_fp_trailer1() const { return m_trailer1; }
    void set_fp_trailer1(int v) { m_trailer1 = v; }
    int get_fp_trailer2() const { return m_trailer2; }
    void set_fp_trailer2(int v) { m_trailer2 = v; }
    int get_fp_crc1() const { return m_crc1; }
    void set_fp_crc1(int v) { m_crc1 = v; }
    int get_fp_crc2() const { return m_crc2; }
    void set_fp_crc2(int v) { m_crc2 = v; }

private:
    static constexpr std::array<int, 10> kReference{0xAD, 0xFF, 0, 0, 0, 0, 0xFF, 0xAD, 0, 0};
    int m_header1 = 0;
    int m_header2 = 0;
    int m_cmd = 0;
    int m_len = 0;
    std::array<int, 2> m_data{0, 0};
    int m_trailer1 = 0;
    int m_trailer2 = 0;
    int m_crc1 = 0;
    int m_crc2 = 0;
};
