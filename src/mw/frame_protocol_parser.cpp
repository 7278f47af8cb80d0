/*
 * Splits a ten-byte frame into fields and turns received frames into parsed replies. The fields
 * persist between calls, so a getter reports the last frame taken in unless a setter has changed
 * it since. The CRC helpers are static and leave that state alone.
 */
#include "mw/frame_protocol_parser.h"

#include <stdexcept>

Frame_Protocol_Parser::Frame_Protocol_Parser() = default;

void Frame_Protocol_Parser::FP_Set_Elements(const Frame& d)
{
    m_header1 = d[0];
    m_header2 = d[1];
    m_cmd = d[2];
    m_len = d[3];
    m_data = {d[4], d[5]};
    m_trailer1 = d[6];
    m_trailer2 = d[7];
    m_crc1 = d[8];
    m_crc2 = d[9];
}

bool Frame_Protocol_Parser::FP_Check_Format() const
{
    // Only the four marker bytes count; command, length, data and CRC are not looked at.
    return m_header1 == kReference[0] && m_header2 == kReference[1] && m_trailer1 == kReference[6] &&
           m_trailer2 == kReference[7];
}

std::array<int, 4> Frame_Protocol_Parser::FP_Get_Elements() const
{
    return {m_cmd, m_len, m_data[0], m_data[1]};
}

ParsedReply Frame_Protocol_Parser::parseReply(const ReceivedFrame& received)
{
    FP_Set_Elements(received.frame);
    ParsedReply reply;
    reply.bytes = FP_Get_Elements();
    reply.crcMatched = received.crcMatched;
    return reply;
}

std::uint16_t Frame_Protocol_Parser::crc16_mcrf4xx_gen(const std::vector<std::uint8_t>& data)
{
    return crc16_mcrf4xx(data.data(), data.size());
}

std::array<int, 2> Frame_Protocol_Parser::FP_CRC_16bit_to_8_bit(std::uint16_t crc)
{
    // High byte first: 0x1234 becomes {0x12, 0x34}.
    return {crc >> 8, crc & 0xFF};
}

void Frame_Protocol_Parser::set_fp_data(const std::vector<int>& values)
{
    // Checked before any write, so a throw leaves both data bytes unchanged. A shorter list
    // replaces only the leading ones, and m_len is not adjusted.
    if (values.size() > m_data.size())
        throw std::out_of_range("a frame carries two data bytes");
    for (std::size_t i = 0; i < values.size(); ++i)
        m_data[i] = values[i];
}
