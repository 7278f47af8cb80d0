#pragma once
// The ambient-light page's threshold tables: L2_List and L3_List give the
// current of each 8-bit L2 or L3 code (threshold or hysteresis) in hundredths
// of a microampere, and the sliders' positions map onto them exactly.

#include <QString>

#include "common/als_code_tables.h"

const AlsCodeTable& L2_List();
const AlsCodeTable& L3_List();

// Slider positions: the L2 sliders count tenths of a microampere (0 to 11060),
// the L3 sliders hundredths (0 to 13770). The code is the first whose current
// is at least the position's.
int l2CodeForSliderPosition(int position);
int l3CodeForSliderPosition(int position);

// Shortest decimal form of a current in microamperes: "0", "4.3", "121",
// "1003", "0.54", "137.7".
QString alsCurrentDisplayText(int hundredths);

// A code's read-out text with its unit ("4.3uA"); a code outside the table is
// shown raw ("code 300").
QString alsCurrentText(const AlsCodeTable& table, int code);
