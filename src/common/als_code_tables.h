#pragma once
// The chip's ambient-light comparator codes: the L2 and L3 threshold (or
// hysteresis) current of each 8-bit code, as exact integers in hundredths of a
// microampere. Integers keep "the first code whose current is at least v"
// exact: a slider at 4.3 uA and the table's 4.3 uA are equal. The pages and
// the simulated chip share these tables.

#include <array>

using AlsCodeTable = std::array<int, 256>;

// L2: 0 to 1106 uA, about 4.3 uA a code (the chip's own table, not a formula).
const AlsCodeTable& alsL2CodeTable();
// L3: 0.54 uA a code, 0 to 137.7 uA.
const AlsCodeTable& alsL3CodeTable();

// First code whose current is at least hundredths; 255 past the end.
int alsCodeFor(const AlsCodeTable& table, int hundredths);
