#include "model/als_level.h"

QString ambientLightLevel(bool detectorEnabled, int l2Out, int l3Out)
{
    if (!detectorEnabled)
        return QStringLiteral("Off");
    if (l3Out == 0 && l2Out == 0)
        return QStringLiteral("Daylight");
    if (l3Out == 0 && l2Out == 1)
        return QStringLiteral("Office");
    return QStringLiteral("Dark");
}

QString ambientLightLevelOf(int ccfg)
{
    const bool l2En = ccfg & 0x01;
    const bool l3En = ccfg & 0x02;
    return ambientLightLevel(l2En || l3En, (ccfg >> 2) & 1, (ccfg >> 3) & 1);
}
