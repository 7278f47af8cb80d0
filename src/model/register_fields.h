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

// A field's value in a value of the register that holds it, its bits from
// the register table: every field the table places, MDCR2's interrupt flags
// and the comparator outputs included. 0 for a name the table places
// nowhere (a register, FORCE_RD).
int valueOf(Value field, int registerValue);
// The same, from the register model's copy of the field's register.
int valueOf(Value field, const RegisterClass& registers);
int fieldMask(const FieldPlacement& p); // the field's bits in place

// The register's bits that the chip sets itself (comparator outputs): a
// write sends them as 0, a read-back does not compare them.
int statusBits(Value reg);

} // namespace fields
