#include "app/led_current_tables.h"

#include <cmath>

namespace {

LedCurrentTable makeLinear()
{
    LedCurrentTable t{};
    for (int c = 0; c < 128; ++c) {
        // hundredths of a milliampere, 30 mA full scale at code 127
        long hundredths = std::lround(3000.0 * c / 127.0);
        // the chip's trim makes these seven steps one hundredth higher
        switch (c) {
        case 4: case 12: case 49: case 57: case 81: case 86: case 94:
            ++hundredths;
            break;
        default:
            break;
        }
        t[static_cast<std::size_t>(c)] = hundredths / 100.0;
    }
    return t;
}

LedCurrentTable makeSquare()
{
    LedCurrentTable t{};
    for (int c = 0; c < 128; ++c) {
        const long thousandths = std::lround(30000.0 * c * c / (127.0 * 127.0));
        t[static_cast<std::size_t>(c)] = thousandths / 1000.0;
    }
    return t;
}

} // namespace

const LedCurrentTable& Law_Linear_list()
{
    static const LedCurrentTable table = makeLinear();
    return table;
}

const LedCurrentTable& Law_Square_list()
{
    static const LedCurrentTable table = makeSquare();
    return table;
}

int currentCodeFor(const LedCurrentTable& table, double milliamperes)
{
    // Entries carry at most three decimals: compare in thousandths so that
    // 2.6 from a slider equals the 2.6 of the table.
    const long wanted = std::lround(milliamperes * 1000.0);
    for (std::size_t c = 0; c < table.size(); ++c)
        if (std::lround(table[c] * 1000.0) >= wanted)
            return static_cast<int>(c);
    return static_cast<int>(table.size()) - 1;
}

QString currentDisplayText(double milliamperes)
{
    QString s = QString::number(milliamperes, 'f', 3);
    while (s.endsWith('0') && !s.endsWith(".0"))
        s.chop(1);
    return s;
}
