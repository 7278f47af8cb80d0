#pragma once
// LED current tables of the chip: the current of each 7-bit current code under
// the linear law and under the three square laws, kept as exact integers in
// microamperes (thousandths of a milliampere) so that "the first code whose
// current is at least v" is decided exactly: a slider at 0.24 mA and the
// table's 0.24 mA are equal.

#include <QString>

#include <array>

using LedCurrentTable = std::array<int, 128>;

const LedCurrentTable& Law_Linear_list();
const LedCurrentTable& Law_Square_list();

// The table of a backlight or sink law code: 0 linear, 1 to 3 the square laws.
const LedCurrentTable& ledCurrentTableForLaw(int law);

// First code whose current is at least microamperes; 127 past the end.
int ledCurrentCodeFor(const LedCurrentTable& table, int microamperes);

// Display form of a current in milliamperes: trailing zeros dropped, at least
// one decimal kept ("0.0", "0.24", "2.6", "10.185", "30.0", "0.002").
QString currentDisplayText(int microamperes);

// The display text of a code with its unit ("2.6mA"); a code outside the table,
// as a chip may report, is shown raw ("code 200").
QString ledCurrentText(const LedCurrentTable& table, int code);
