#pragma once
// The brightness level an ambient-light comparator reports, as the
// ambient-light page shows it and bkl52x-cli monitor prints it.

#include <QString>

// "Off" while neither of the comparator's level detectors (L2, L3) is
// enabled; otherwise "Daylight" with both outputs 0, "Office" with only the
// L2 output 1, and "Dark" in any other case (the L3 output wins).
QString ambientLightLevel(bool detectorEnabled, int l2Out, int l3Out);

// The same from a comparator register as the chip holds it (CCFG or CCFG2:
// L2_EN bit 0, L3_EN bit 1, L2_OUT bit 2, L3_OUT bit 3).
QString ambientLightLevelOf(int ccfg);
