/*
 * Reduces a comparator register to a level from 0 to 3 and names it. comparatorLevel() extracts
 * the enable and output fields, ambientLightLevelNumber() ranks them, and levelName() supplies the
 * text for both public text functions.
 */
#include "model/als_level.h"

#include "model/register_fields.h"

int ambientLightLevelNumber(bool detectorEnabled, int l2Out, int l3Out)
{
    if (!detectorEnabled)
        return 0;
    if (l3Out == 0 && l2Out == 0)
        return 1;
    if (l3Out == 0 && l2Out == 1)
        return 2;
    return 3;
}

namespace {

QString levelName(int level)
{
    switch (level) {
    case 0: return QStringLiteral("Off");
    case 1: return QStringLiteral("Daylight");
    case 2: return QStringLiteral("Office");
    default: return QStringLiteral("Dark");
    }
}

} // namespace

int comparatorLevel(RegisterClass::Value comparator, int value)
{
    using V = RegisterClass::Value;
    // Any comparator other than CCFG2 is decoded with the CCFG fields.
    const bool second = comparator == V::CCFG2;
    const int l2En = fields::valueOf(second ? V::L2_EN2 : V::L2_EN, value);
    const int l3En = fields::valueOf(second ? V::L3_EN2 : V::L3_EN, value);
    const int l2Out = fields::valueOf(second ? V::L2_OUT2 : V::L2_OUT, value);
    const int l3Out = fields::valueOf(second ? V::L3_OUT2 : V::L3_OUT, value);
    // One enabled detector is enough to leave "Off". With L3_EN set, L2 output 0 and L3 output 1,
    // the result is 3.
    return ambientLightLevelNumber(l2En || l3En, l2Out, l3Out);
}

QString ambientLightLevel(bool detectorEnabled, int l2Out, int l3Out)
{
    return levelName(ambientLightLevelNumber(detectorEnabled, l2Out, l3Out));
}

QString ambientLightLevelOf(int ccfg)
{
    return levelName(comparatorLevel(RegisterClass::Value::CCFG, ccfg));
}
