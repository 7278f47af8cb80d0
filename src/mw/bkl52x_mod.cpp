#include "mw/bkl52x_mod.h"

#include <algorithm>

void BKL52X_Mod::BKL52X_Set_FP_Formatted_Values(int cmd, int len, const std::array<int, 2>& data,
                                                const std::array<int, 2>& crc)
{
    m_template[2] = cmd;
    m_template[3] = len;
    // Only two data places exist; a larger LEN cannot spill into the trailer.
    const int n = std::clamp(len, 0, 2);
    for (int i = 0; i < n; ++i)
        m_template[4 + i] = data[i];
    m_template[8] = crc[0];
    m_template[9] = crc[1];
}

Frame BKL52X_Mod::frameBytes() const
{
    Frame f{};
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<std::uint8_t>(m_template[i] & 0xFF);
    return f;
}
