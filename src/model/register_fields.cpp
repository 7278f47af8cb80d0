#include "model/register_fields.h"

namespace fields {

bool isRegister(Value v)
{
    return static_cast<std::size_t>(v) < RegisterClass::RegisterCount;
}

std::optional<FieldRef> fieldRef(Value field)
{
    for (std::size_t i = 0; i < RegisterClass::RegisterCount; ++i) {
        const auto reg = static_cast<Value>(i);
        for (const auto& p : RegisterClass::fieldPlacements(reg))
            if (p.field == field)
                return FieldRef{reg, p};
    }
    return std::nullopt;
}

int fieldMask(const FieldPlacement& p)
{
    return ((1 << p.width) - 1) << p.shift;
}

int fieldValue(int registerValue, const FieldPlacement& p)
{
    return RegisterClass::setBit(registerValue, p.shift, p.width);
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
