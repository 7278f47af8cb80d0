/*
 * Turns register and field codes into display text by finding the code's row in the register table
 * and switching on that row's reading. ofField and ofRegister both end in read, which formats
 * times and names itself and passes current codes to the LED and light sensor tables. LED currents
 * also depend on the law, which lawOf takes from the mirror, so the same code can read differently
 * once the mirror's law changes.
 */
#include "model/register_meanings.h"

#include "model/als_tables.h"
#include "model/chip_ids.h"
#include "model/led_current_tables.h"
#include "model/register_fields.h"
#include "model/register_table.h"

namespace meanings {

namespace {

using regtable::Reading;

QString backlightFade(int code)
{
    const auto& tenths = regtable::kBacklightFadeTenths;
    if (code < 0 || code >= static_cast<int>(tenths.size()))
        return QString();
    // Split with integers: 15 tenths give 15 / 10 = 1 and 15 % 10 = 5, so "1.5 s".
    const int t = tenths[static_cast<std::size_t>(code)];
    return QStringLiteral("%1.%2 s").arg(t / 10).arg(t % 10);
}

QString read(const regtable::Meaning& meaning, int v, const RegisterClass& mirror)
{
    switch (meaning.reading) {
    case Reading::None: return QString();
    case Reading::Chip: {
        const QString name = chipName(v);
        return name.isEmpty() ? QStringLiteral("unknown chip") : name;
    }
    case Reading::BacklightCurrent:
    case Reading::SinkCurrent: return ledCurrentText(ledCurrentTableForLaw(lawOf(meaning.reading, mirror)), v);
    case Reading::L2Current: return alsCurrentText(L2_List(), v);
    case Reading::L3Current: return alsCurrentText(L3_List(), v);
    // The off and dim time-outs count seconds, 0 to 127.
    case Reading::Seconds: return v >= 0 && v <= 127 ? QStringLiteral("%1 s").arg(v) : QString();
    case Reading::BacklightFade: return backlightFade(v);
    case Reading::Names:
        return v >= 0 && v < meaning.count ? QString::fromLatin1(meaning.names[v]) : QString();
    // Any nonzero value takes the second name; count is not consulted, so a Switch row must carry
    // two names.
    case Reading::Switch: return QString::fromLatin1(meaning.names[v ? 1 : 0]);
    }
    return QString();
}

} // namespace

// Every reading other than BacklightCurrent gets the sink law, so pass only the two LED current
// readings.
int lawOf(Reading reading, const RegisterClass& mirror)
{
    // ISCFR holds the sink law whole; the chip looks at its low two bits.
    return reading == Reading::BacklightCurrent ? fields::valueOf(Value::Law, mirror) : mirror.ISCFR() & 3;
}

QString ofField(Value field, int v, const RegisterClass& mirror)
{
    // A field placed in no register has no home and so gives empty text.
    const auto home = regtable::fieldHome(field);
    return home ? read(home->row->meaning, v, mirror) : QString();
}

QString ofRegister(Value reg, int v, const RegisterClass& mirror)
{
    return regtable::isRegister(reg) ? read(regtable::row(reg).meaning, v, mirror) : QString();
}

std::vector<RegisterClass::FieldPlacement> statusFlags(Value reg)
{
    std::vector<RegisterClass::FieldPlacement> out;
    if (!regtable::isRegister(reg))
        return out;
    const regtable::RegisterRow& row = regtable::row(reg);
    // The closing true marks each flag read-only.
    for (const regtable::FieldRow* f = row.fieldsBegin(); f != row.fieldsEnd(); ++f)
        if (f->kind == regtable::FieldKind::Status)
            out.push_back({f->field, f->shift, f->width, true});
    return out;
}

QString bitsText(const RegisterClass::FieldPlacement& p)
{
    if (p.width <= 1)
        return QString::number(p.shift);
    // Shift 3 and width 2 give 3 + 2 - 1 = 4, so "4-3".
    return QStringLiteral("%1-%2").arg(p.shift + p.width - 1).arg(p.shift);
}

} // namespace meanings
