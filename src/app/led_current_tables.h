#pragma once
// LED current tables of the chip: milliamperes for each 7-bit current code,
// under the linear law and under the three square laws.

#include <QString>

#include <array>

using LedCurrentTable = std::array<double, 128>;

const LedCurrentTable& Law_Linear_list();
const LedCurrentTable& Law_Square_list();

// First code whose entry is at least milliamperes (127 past the end).
int currentCodeFor(const LedCurrentTable& table, double milliamperes);

// Display form of a current: trailing zeros dropped, at least one decimal
// kept ("0.0", "2.6", "10.185", "30.0").
QString currentDisplayText(double milliamperes);
