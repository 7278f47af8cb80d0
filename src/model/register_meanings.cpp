#include "model/register_meanings.h"

#include <iterator>

#include "model/als_tables.h"
#include "model/chip_ids.h"
#include "model/led_current_tables.h"

namespace meanings {

namespace {

const char* const kLevels[] = {"Daylight", "Office", "Dark", "Off"};
const char* const kLaws[] = {"Linear", "Square", "Square 10", "Square 11"};
const char* const kOnTimes[] = {"0.2 s", "0.6 s", "0.8 s", "1.2 s"};
const char* const kOffTimes[] = {"0 s", "0.6 s", "1.2 s", "1.8 s"};
const char* const kSinkFades[] = {"Disabled", "0.3 s", "0.6 s", "0.9 s", "1.2 s", "1.5 s", "1.8 s", "2.1 s",
                                  "2.4 s",    "2.7 s", "3.0 s", "3.5 s", "4.0 s", "4.5 s", "5.0 s", "5.5 s"};
// Backlight fade time of each BL_FI / BL_FO code, in tenths of a second (the
// backlight page's fade table).
const int kBacklightFadeTenths[] = {1, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 35, 40, 45, 50, 55};
const char* const kFilters[] = {"80 ms", "160 ms", "320 ms", "640 ms", "1280 ms", "2560 ms", "5120 ms", "10240 ms"};

template <std::size_t N>
QString pick(const char* const (&names)[N], int i)
{
    return i >= 0 && static_cast<std::size_t>(i) < N ? QString::fromLatin1(names[i]) : QString();
}

QString backlightFade(int code)
{
    if (code < 0 || code >= static_cast<int>(std::size(kBacklightFadeTenths)))
        return QString();
    const int tenths = kBacklightFadeTenths[code];
    return QStringLiteral("%1.%2 s").arg(tenths / 10).arg(tenths % 10);
}

// The off and dim time-outs count seconds, 0 to 127.
QString backlightTimeout(int code)
{
    return code >= 0 && code <= 127 ? QStringLiteral("%1 s").arg(code) : QString();
}

int backlightLaw(const RegisterClass& m) { return RegisterClass::setBit(m.CFGR(), 1, 2); }
int sinkLaw(const RegisterClass& m) { return m.ISCFR() & 3; }

QString backlightCurrent(int code, const RegisterClass& m)
{
    return ledCurrentText(ledCurrentTableForLaw(backlightLaw(m)), code);
}

QString sinkCurrent(int code, const RegisterClass& m)
{
    return ledCurrentText(ledCurrentTableForLaw(sinkLaw(m)), code);
}

} // namespace

QString ofField(Value field, int v, const RegisterClass& mirror)
{
    switch (field) {
    case Value::BLV: return pick(kLevels, v);
    case Value::Law: return pick(kLaws, v);
    case Value::SCON: return pick(kOnTimes, v);
    case Value::SC1OFF: case Value::SC2OFF: case Value::SC3OFF: case Value::SC4OFF:
    case Value::SC5OFF: case Value::SC6OFF: case Value::SC7OFF: return pick(kOffTimes, v);
    case Value::SCFO: case Value::SCFI: return pick(kSinkFades, v);
    case Value::BL_FO: case Value::BL_FI: return backlightFade(v);
    case Value::FILT: case Value::FILT2: return pick(kFilters, v);
    case Value::SCD7: return sinkCurrent(v, mirror);
    case Value::SEL_AB: return v ? QStringLiteral("comparator 2") : QStringLiteral("comparator 1");
    default: return QString();
    }
}

QString ofRegister(Value reg, int v, const RegisterClass& mirror)
{
    switch (reg) {
    case Value::MFDVID: {
        const QString name = chipName(v);
        return name.isEmpty() ? QStringLiteral("unknown chip") : name;
    }
    case Value::BLMX1: case Value::BLMX2: case Value::BLMX3:
    case Value::BLDM1: case Value::BLDM2: case Value::BLDM3: return backlightCurrent(v, mirror);
    case Value::ISC1: case Value::ISC2: case Value::ISC3: case Value::ISC4: case Value::ISC5:
    case Value::ISC6: return sinkCurrent(v, mirror);
    case Value::ISCFR: return pick(kLaws, v);
    case Value::BLOFF: case Value::BLDIM: return backlightTimeout(v);
    case Value::L2_TRP: case Value::L2_HYS: return alsCurrentText(L2_List(), v);
    case Value::L3_TRP: case Value::L3_HYS: return alsCurrentText(L3_List(), v);
    default: return QString();
    }
}

std::vector<RegisterClass::FieldPlacement> statusFlags(Value reg)
{
    if (reg != Value::MDCR2)
        return {};
    return {{Value::SHORT_INT, 4, 1, true},
            {Value::TSD_INT, 3, 1, true},
            {Value::OVP_INT, 2, 1, true},
            {Value::CMP2_INT, 1, 1, true},
            {Value::CMP_INT, 0, 1, true}};
}

QString bitsText(const RegisterClass::FieldPlacement& p)
{
    if (p.width <= 1)
        return QString::number(p.shift);
    return QStringLiteral("%1-%2").arg(p.shift + p.width - 1).arg(p.shift);
}

} // namespace meanings
