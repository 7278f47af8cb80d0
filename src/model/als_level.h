#pragma once
// The brightness level an ambient-light comparator reports, as the
// ambient-light page shows it, bkl52x-cli monitor prints it and the
// endpoint's als_level events number it.

#include <QString>

#include "model/register_class.h"

// 0 "Off" while neither of the comparator's level detectors (L2, L3) is
// enabled; otherwise 1 "Daylight" with both outputs 0, 2 "Office" with only
// the L2 output 1, and 3 "Dark" in any other case (the L3 output wins).
int ambientLightLevelNumber(bool detectorEnabled, int l2Out, int l3Out);
QString ambientLightLevel(bool detectorEnabled, int l2Out, int l3Out);

// The level of a comparator register as the chip holds it (CCFG or CCFG2),
// its enables and outputs taken from the register table's fields.
int comparatorLevel(RegisterClass::Value comparator, int value);

// The name of CCFG's level (CCFG2 shares its layout).
QString ambientLightLevelOf(int ccfg);
