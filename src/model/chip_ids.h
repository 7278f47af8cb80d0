#pragma once
// Identifiers the chip answers in MFDVID, and what each variant has.

#include <QString>

constexpr int MFDVID_BKL520 = 7;
constexpr int MFDVID_BKL521 = 64;

inline bool isKnownChip(int mfdvid)
{
    return mfdvid == MFDVID_BKL520 || mfdvid == MFDVID_BKL521;
}

// Only the BKL520 has the ambient-light sensor and its comparators.
inline bool chipHasAmbientLightSensor(int mfdvid)
{
    return mfdvid == MFDVID_BKL520;
}

// "BKL520", "BKL521", or an empty text for anything else.
inline QString chipName(int mfdvid)
{
    switch (mfdvid) {
    case MFDVID_BKL520:
        return QStringLiteral("BKL520");
    case MFDVID_BKL521:
        return QStringLiteral("BKL521");
    default:
        return QString();
    }
}

// The identifier of the chip named "BKL520" or "BKL521" (exactly so), 0 for
// any other text.
inline int chipIdentifierNamed(const QString& name)
{
    for (const int id : {MFDVID_BKL520, MFDVID_BKL521})
        if (name == chipName(id))
            return id;
    return 0;
}
