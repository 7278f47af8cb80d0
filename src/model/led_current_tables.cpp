/*
 * Computes the linear and square LED current tables at compile time, in microamperes for codes 0
 * to 127, and offers lookups from current to code and from code to text.
 */
#include "model/led_current_tables.h"

namespace {

constexpr int kCodes = 128;

// 30 mA at code 127, rounded to the nearest hundredth of a milliampere; the
// chip's trim makes seven steps one hundredth higher.
constexpr LedCurrentTable makeLinear()
{
    LedCurrentTable t{};
    for (int c = 0; c < kCodes; ++c) {
        // Adding half the divisor rounds to nearest in integer arithmetic: code 1 gives 6127 / 254
        // = 24, stored as 240. Code 4 gives 94, and the extra step below makes it 950.
        int hundredths = (2 * 3000 * c + 127) / (2 * 127);
        switch (c) {
        case 4: case 12: case 49: case 57: case 81: case 86: case 94:
            ++hundredths;
            break;
        default:
            break;
        }
        t[static_cast<std::size_t>(c)] = hundredths * 10;
    }
    return t;
}

// 30 mA x c^2 / 127^2, rounded to the nearest microampere (no entry is a tie).
constexpr LedCurrentTable makeSquare()
{
    LedCurrentTable t{};
    for (int c = 0; c < kCodes; ++c)
        t[static_cast<std::size_t>(c)] = static_cast<int>((2LL * 30000 * c * c + 127 * 127) / (2LL * 127 * 127));
    return t;
}

constexpr LedCurrentTable kLinear = makeLinear();
constexpr LedCurrentTable kSquare = makeSquare();

static_assert(kLinear[1] == 240 && kLinear[4] == 950 && kLinear[11] == 2600 && kLinear[127] == 30000);
static_assert(kSquare[1] == 2 && kSquare[3] == 17 && kSquare[64] == 7619 && kSquare[126] == 29529);

} // namespace

const LedCurrentTable& Law_Linear_list()
{
    return kLinear;
}

const LedCurrentTable& Law_Square_list()
{
    return kSquare;
}

const LedCurrentTable& ledCurrentTableForLaw(int law)
{
    // Any law other than 0 selects the square table.
    return law == 0 ? kLinear : kSquare;
}

int ledCurrentCodeFor(const LedCurrentTable& table, int microamperes)
{
    // Relies on ascending entries and rounds up: 1000 in the linear table passes code 4 (950) and
    // returns 5 (1180). A request above the last entry gets the last code.
    for (std::size_t c = 0; c < table.size(); ++c)
        if (table[c] >= microamperes)
            return static_cast<int>(c);
    return static_cast<int>(table.size()) - 1;
}

QString currentDisplayText(int microamperes)
{
    QString s = QString::number(microamperes / 1000) + QLatin1Char('.') +
                QStringLiteral("%1").arg(microamperes % 1000, 3, 10, QLatin1Char('0'));
    // One decimal is kept: 2600 becomes "2.6", and 30000 becomes "30.0".
    while (s.endsWith(QLatin1Char('0')) && !s.endsWith(QLatin1String(".0")))
        s.chop(1);
    return s;
}

QString ledCurrentText(const LedCurrentTable& table, int code)
{
    if (code < 0 || code >= static_cast<int>(table.size()))
        return QStringLiteral("code %1").arg(code);
    return currentDisplayText(table[static_cast<std::size_t>(code)]) + QStringLiteral("mA");
}
