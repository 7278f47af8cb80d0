#pragma once
// Register and field names as the tool's user types them, values as the user
// writes them, and registers shown with their fields decoded.

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

#include "common/json_value.h"
#include "model/register_class.h"
#include "model/register_fields.h"

namespace cli {

using Value = RegisterClass::Value;
using FieldPlacement = RegisterClass::FieldPlacement;

// "0x48": two upper-case hexadecimal digits.
QString hexByte(int v);

// Decimal or 0x hexadecimal, without sign; nullopt for anything else or
// anything above max.
std::optional<long> parseNumber(const QString& text, long max);

// Up to three known names closest to `name` (letter case ignored).
QStringList closestNames(const QString& name, const QStringList& known);
// " (did you mean A, B?)" or empty.
QString suggestionText(const QString& name, const QStringList& known);

bool isRegister(Value v);
bool isWritable(Value reg);

// A field with the register that holds it.
using FieldRef = fields::FieldRef;
// nullopt for fields placed in no register (MFID, DVID, the interrupt flags, FORCE_RD).
std::optional<FieldRef> fieldRef(Value field);

int fieldValue(int registerValue, const FieldPlacement& p);
int fieldMask(const FieldPlacement& p); // the field's bits in place

// The register's bits that the chip sets itself (comparator outputs): a
// write sends them as 0, a read-back does not compare them.
int statusBits(Value reg);
// The bits a read-back must show as written. None for MDCR2, the interrupt
// status, where writing 1s clears flags.
int verifiedBits(Value reg);

// Name lookups; each throws a usage CliError naming the closest known names.
Value registerNamed(const QString& name);
Value writableRegisterNamed(const QString& name);
FieldRef writableFieldNamed(const QString& name);
// A register or a placed field.
Value registerOrFieldNamed(const QString& name);

// Splits "NAME=VALUE"; throws a usage CliError for anything else.
std::pair<QString, QString> splitAssignment(const QString& text);
// The value of a register assignment, 0..255; throws a usage CliError.
int registerValueOf(const QString& name, const QString& text);

// "CFGR 0x48 SEL_AB=1 CMP2_SEL=0 BLV=1 Law=0 FOVR=0"
QString describe(Value reg, int value);
// {"name": "CFGR", "value": 72, "hex": "0x48", "fields": {"BLV": 1, ...}}
json::Value describeJson(Value reg, int value);

} // namespace cli
