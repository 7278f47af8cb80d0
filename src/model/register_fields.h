#pragma once
// Fields by where they sit: the register that holds a field, its bits, and
// the bits of a register that the chip sets itself. Read from the register
// model's placements; the command-line tool and the scripting endpoint name
// and change fields through these.

#include <optional>

#include "model/register_class.h"

namespace fields {

using Value = RegisterClass::Value;
using FieldPlacement = RegisterClass::FieldPlacement;

bool isRegister(Value v);

// A field with the register that holds it.
struct FieldRef {
    Value reg;
    FieldPlacement place;
};
// nullopt for fields placed in no register (MFID, DVID, the interrupt flags, FORCE_RD).
std::optional<FieldRef> fieldRef(Value field);

int fieldValue(int registerValue, const FieldPlacement& p);
int fieldMask(const FieldPlacement& p); // the field's bits in place

// The register's bits that the chip sets itself (comparator outputs): a
// write sends them as 0, a read-back does not compare them.
int statusBits(Value reg);

} // namespace fields
