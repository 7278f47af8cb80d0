#pragma once
// The register table: one row per register of the chip with everything the
// program knows about it: whether and in which place of the bulk write it is
// written, how its write differs from the rest, the fields it holds with
// their bits, and how its value reads to a person. Its command and reply
// codes are taken once from the link's code table. A register is added or
// corrected here, in its row; the operations, the map's meanings, the
// command-line tool's and the endpoint's names, the profile checks and the
// pages' law and fade captions read this table.

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

#include "model/register_class.h"

namespace regtable {

using Value = RegisterClass::Value;

// Backlight fade time of each 4-bit fade code (BL_FI, BL_FO), in tenths of a
// second: integers, so that a slider position compares exactly.
inline constexpr std::array<int, 16> kBacklightFadeTenths{1, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 35, 40, 45, 50, 55};

// How a value reads to a person.
enum class Reading : unsigned char {
    None,             // nothing shown
    Chip,             // the identifier's chip name
    BacklightCurrent, // mA by the LED current table of the law in CFGR.Law
    SinkCurrent,      // mA by the LED current table of the law in ISCFR
    L2Current,        // uA by the level-2 comparator table
    L3Current,        // uA by the level-3 comparator table
    Seconds,          // a time-out of 0..127 s
    BacklightFade,    // kBacklightFadeTenths
    Names,            // one name per code
    Switch,           // names[0] for 0, names[1] for anything else
};

struct Meaning {
    Reading reading = Reading::None;
    const char* const* names = nullptr;
    int count = 0;
};

enum class FieldKind : unsigned char {
    Setting, // kept in the mirror by the pages; a composed write is made of these
    Output,  // set by the chip, decoded from each reply, never composed
    Status,  // flags the chip sets (MDCR2's interrupts): shown, neither composed nor decoded
};

struct FieldRow {
    Value field;
    int shift;
    int width;
    FieldKind kind;
    Meaning meaning;
};

enum class Write : unsigned char {
    None,     // read-only register
    Composed, // composed from its Setting fields, stored, then sent
    Stored,   // the register's stored value is sent as it is
};

struct RegisterRow {
    Value reg;
    Write write;
    int writeOrder;        // place in the bulk write (LoadAllRegisters); -1 when not written
    const char* debugLead; // nullptr: "Loading <name>: "
    const char* failText;  // nullptr: "Loading <name> failed.."
    bool verifiedOnReadBack; // false: a read-back need not match what was written (write-1-to-clear flags)
    const FieldRow* fields;  // highest bit first
    int fieldCount;
    Meaning meaning;

    bool writable() const { return write != Write::None; }
    const FieldRow* fieldsBegin() const { return fields; }
    const FieldRow* fieldsEnd() const { return fields + fieldCount; }
};

bool isRegister(Value v);

// The row of a register; reg must be a register (isRegister).
const RegisterRow& row(Value reg);
// Every row, in command-code order.
const std::array<RegisterRow, RegisterClass::RegisterCount>& rows();

// The link's codes of a register, looked up once; -1 for a field.
int commandCode(Value reg);
int replyCode(Value reg);
// The register a reply code answers; nullopt for codes of no register.
std::optional<Value> registerOfReply(int replyCode);

// The writable registers in the bulk write's order.
const std::vector<Value>& writableRegisters();

// A field and the register that holds it; nullopt for fields no register
// places (MFID, DVID, FORCE_RD, FORCE_RD2).
struct FieldHome {
    Value reg;
    const FieldRow* row;
};
std::optional<FieldHome> fieldHome(Value field);

// The law names of CFGR.Law and ISCFR, by law code.
QStringList lawNames();

} // namespace regtable
