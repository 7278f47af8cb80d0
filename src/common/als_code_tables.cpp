/*
 * Lays out two 256-entry current tables at compile time and turns a current back into a code by
 * binary search. One table is scaled up from a measured-style list, the other computed from a
 * constant step. Compile-time checks on order and on a few known entries stop the build when a
 * table is edited wrongly, so the search can rely on them.
 */
#include "common/als_code_tables.h"

#include <algorithm>

namespace {

constexpr std::size_t kCodes = 256;

// The chip's L2 steps in tenths of a microampere: 4.3 or 4.4 up to code 231,
// then 4 or 5, and 9 to the last code. A list, since no formula gives them.
constexpr int kL2Tenths[kCodes] = {
    0, 43, 86, 129, 173, 216, 259, 302, 346, 389, 433, 476, 519, 562, 605, 649,
    692, 735, 778, 821, 865, 908, 951, 994, 1037, 1081, 1124, 1167, 1210, 1253, 1297, 1340,
    1383, 1426, 1469, 1513, 1556, 1599, 1642, 1685, 1729, 1772, 1815, 1858, 1901, 1945, 1988, 2031,
    2074, 2117, 2161, 2204, 2247, 2290, 2333, 2377, 2420, 2463, 2506, 2549, 2593, 2636, 2679, 2722,
    2765, 2809, 2852, 2895, 2938, 2982, 3025, 3068, 3111, 3154, 3198, 3241, 3284, 3327, 3370, 3414,
    3457, 3500, 3543, 3586, 3630, 3673, 3716, 3759, 3802, 3846, 3889, 3932, 3975, 4018, 4062, 4105,
    4148, 4191, 4234, 4278, 4321, 4364, 4407, 4450, 4494, 4537, 4580, 4623, 4666, 4710, 4753, 4796,
    4839, 4882, 4926, 4969, 5012, 5055, 5098, 5142, 5185, 5228, 5271, 5314, 5358, 5401, 5444, 5487,
    5530, 5574, 5617, 5660, 5703, 5747, 5790, 5833, 5876, 5919, 5963, 6006, 6049, 6092, 6135, 6179,
    6222, 6265, 6308, 6351, 6395, 6438, 6481, 6524, 6567, 6611, 6654, 6697, 6740, 6783, 6827, 6870,
    6913, 6956, 6999, 7043, 7086, 7129, 7172, 7215, 7259, 7302, 7345, 7388, 7431, 7475, 7518, 7561,
    7604, 7647, 7691, 7734, 7777, 7820, 7863, 7907, 7950, 7993, 8036, 8079, 8123, 8166, 8209, 8252,
    8295, 8339, 8382, 8425, 8468, 8512, 8555, 8598, 8641, 8684, 8728, 8771, 8814, 8857, 8900, 8944,
    8987, 9030, 9073, 9116, 9160, 9203, 9246, 9289, 9332, 9376, 9419, 9462, 9505, 9548, 9592, 9635,
    9678, 9721, 9764, 9808, 9851, 9894, 9937, 9980, 10030, 10070, 10110, 10160, 10200, 10240, 10290, 10330,
    10370, 10420, 10460, 10500, 10550, 10590, 10630, 10680, 10720, 10760, 10800, 10840, 10890, 10930, 10970, 11060,
};

constexpr AlsCodeTable makeL2()
{
    // The braces matter: before C++20 a constexpr function may not leave a variable uninitialised.
    // Each entry then goes from tenths to hundredths, so 43 becomes 430, which is 4.3 uA.
    AlsCodeTable t{};
    for (std::size_t c = 0; c < kCodes; ++c)
        t[c] = kL2Tenths[c] * 10;
    return t;
}

// 0.54 uA a code.
constexpr AlsCodeTable makeL3()
{
    AlsCodeTable t{};
    for (std::size_t c = 0; c < kCodes; ++c)
        t[c] = 54 * static_cast<int>(c);
    return t;
}

constexpr AlsCodeTable kL2 = makeL2();
constexpr AlsCodeTable kL3 = makeL3();

constexpr bool risesStrictly(const AlsCodeTable& t)
{
    // Starts at 1 because each entry is compared with the one before it. Equal neighbours fail
    // too, so no two codes share a current.
    for (std::size_t c = 1; c < kCodes; ++c)
        if (t[c] <= t[c - 1])
            return false;
    return true;
}

// The look-up below is a binary search: it needs tables that only rise.
static_assert(risesStrictly(kL2) && risesStrictly(kL3));
// Pins both sides of the change in step: 998.0 uA at code 231, 1003.0 uA at 232.
static_assert(kL2[1] == 430 && kL2[231] == 99800 && kL2[232] == 100300 && kL2[255] == 110600);
static_assert(kL3[255] == 13770);

} // namespace

const AlsCodeTable& alsL2CodeTable()
{
    return kL2;
}

const AlsCodeTable& alsL3CodeTable()
{
    return kL3;
}

int alsCodeFor(const AlsCodeTable& table, int hundredths)
{
    // With L2, 430 gives code 1 and 431 gives code 2 (860); zero or less gives code 0.
    const auto it = std::lower_bound(table.begin(), table.end(), hundredths);
    return it == table.end() ? static_cast<int>(table.size()) - 1 : static_cast<int>(it - table.begin());
}
