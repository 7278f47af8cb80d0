#pragma once
// What register and field values mean on the chip, as the register map shows
// them: currents in mA from the LED current tables (under the law the chip
// holds), comparator thresholds in uA, times in s, level, law and filter
// names. Empty where the chip's tables give no meaning. Each register's and
// field's reading is in its row of the register table (register_table.h);
// this reads it.

#include <QString>

#include <vector>

#include "model/register_class.h"
#include "model/register_table.h"

namespace meanings {

using Value = RegisterClass::Value;

// A field's meaning; mirror supplies the law registers (CFGR, ISCFR) as the
// chip holds them.
QString ofField(Value field, int fieldValue, const RegisterClass& mirror);
// A register held whole (BLMX1, L2_TRP, MFDVID, ...).
QString ofRegister(Value reg, int value, const RegisterClass& mirror);

// Flags the chip sets in a register that no write composes, shown as
// read-only fields: MDCR2's five interrupt status flags (as INTR_EN's
// enables: SHORT bit 4, TSD bit 3, OVP bit 2, CMP2 bit 1, CMP bit 0).
std::vector<RegisterClass::FieldPlacement> statusFlags(Value reg);

// The law code the LED current codes of a reading (BacklightCurrent or
// SinkCurrent) run under, as the mirror holds it: CFGR's Law field for the
// backlight, ISCFR's low two bits for the sinks. 0 is the linear table.
int lawOf(regtable::Reading reading, const RegisterClass& mirror);

// "1" or "4-3".
QString bitsText(const RegisterClass::FieldPlacement& p);

} // namespace meanings
