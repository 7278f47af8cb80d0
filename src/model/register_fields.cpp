/*
 * Finds where a field sits in its register and takes its value out of a register value, with the
 * register table as the one source of positions. Lookups go through regtable::fieldHome(), and a
 * field it does not know yields nullopt or 0.
 */
#include "model/register_fields.h"

#include "model/register_table.h"

namespace fields {

bool isRegister(Value v)
{
    return regtable::isRegister(v);
}

std::optional<FieldRef> fieldRef(Value field)
{
    // MDCR2's interrupt flags are shown, not named here: no write composes them.
    const auto home = regtable::fieldHome(field);
    if (!home || home->row->kind == regtable::FieldKind::Status)
        return std::nullopt;
    const regtable::FieldRow& f = *home->row;
    return FieldRef{home->reg, {f.field, f.shift, f.width, f.kind == regtable::FieldKind::Output}};
}

int fieldMask(const FieldPlacement& p)
{
    // Width 3 at shift 4 gives 7 << 4 = 0x70.
    return ((1 << p.width) - 1) << p.shift;
}

int fieldValue(int registerValue, const FieldPlacement& p)
{
    return RegisterClass::setBit(registerValue, p.shift, p.width);
}

int valueOf(Value field, int registerValue)
{
    const auto home = regtable::fieldHome(field);
    // The 0 for an unknown field looks the same as a field whose bits are clear.
    return home ? RegisterClass::setBit(registerValue, home->row->shift, home->row->width) : 0;
}

int valueOf(Value field, const RegisterClass& registers)
{
    const auto home = regtable::fieldHome(field);
    return home ? valueOf(field, registers.value(home->reg)) : 0;
}

int statusBits(Value reg)
{
    int bits = 0;
    for (const auto& p : RegisterClass::fieldPlacements(reg))
        if (p.readOnly)
            bits |= fieldMask(p);
    return bits;
}

} // namespace fields
