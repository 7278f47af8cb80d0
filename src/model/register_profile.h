#pragma once
// Register profiles: every writable register of a chip in one JSON file, as
// the command-line tool's `save` and the window's "Save settings..." write it
// and their `load` / "Load settings..." read it back.
//
//   {
//     "format": "bkl52x-profile", "version": 1,
//     "chip": "BKL520", "identifier": 7, "firmware": "1.4.2",
//     "date": "2024-05-01T12:00:00Z",
//     "registers": [ {"name": "MDCR", "value": "0x21"}, ... ]
//   }
//
// A value may also be a plain number; registers may be left out. "chip" and
// "identifier" may be left out too; where given they must name a known chip,
// the same one. Profiles are read only from regular files of at most
// kMaxFileSize bytes.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "common/json_value.h"
#include "model/register_class.h"

namespace profile {

using RegisterValues = std::vector<std::pair<RegisterClass::Value, int>>;

constexpr qint64 kMaxFileSize = 1024 * 1024;

struct Header {
    // "BKL520", "BKL521"; empty when the file names none. A file that gives
    // only an identifier names the chip by it.
    QString chip;
    int identifier = 0; // 0 where the file gives none
    QString firmware; // "1.4.2"
    QString date;     // ISO 8601, UTC
};

// Why a profile cannot be used; message is complete ("profile PATH: why").
struct Error {
    QString message;
};

// Resolves a register name of a file to a writable register, or throws
// Error with the reason alone (no path). The default names the register
// unknown or read-only; the command-line tool passes one that suggests the
// names closest to a typing error.
using NameCheck = std::function<RegisterClass::Value(const QString& name)>;

// "0x48": two upper-case hexadecimal digits.
QString hexByte(int v);
// Decimal or 0x hexadecimal, without sign; nullopt for anything else or
// anything above max.
std::optional<long> parseNumber(const QString& text, long max);

// The profile as a JSON value (members in name order) and as the file's text.
json::Value toValue(const Header& header, const RegisterValues& registers);
QByteArray toJson(const Header& header, const RegisterValues& registers);

// The registers of the profile at path, in the register model's bulk-write
// order. Throws Error when the file cannot be read, is not a regular file or
// larger than kMaxFileSize, is no valid JSON, gives a member twice or holds a
// number no double holds, has a "version" other than the
// number 1, a "chip" or "identifier" that names no known chip (or not the
// same one), names an unknown, read-only or repeated register or holds a
// value outside 0..255.
RegisterValues read(const QString& path, Header* header = nullptr, const NameCheck& check = {});
// The same from a profile's JSON text; path only names it in the messages.
// A member given twice refuses it: which of the two was meant cannot be told.
RegisterValues fromJson(const QByteArray& json, const QString& path, Header* header = nullptr,
                        const NameCheck& check = {});
// The same from a profile already parsed, as the endpoint's requests carry it.
RegisterValues fromValue(const json::Value& profile, const QString& path, Header* header = nullptr,
                         const NameCheck& check = {});

// Why a profile must not be saved at path, or an empty text when it may. A
// save writes a new file and renames it over the old one, which would put a
// regular file in the place of a FIFO or a device node: a target that exists
// must be a regular file (a symbolic link is judged by, and saved through
// to, its target).
QString saveTargetProblem(const QString& path);

// How a profile's chip stands to the chip whose identifier the board gave.
enum class ChipMatch {
    Same,
    Other,      // saved from the other chip: its values mean other things here
    Unnamed,    // the profile names no chip
    UnknownChip // the board's identifier is no known chip
};
ChipMatch matchChip(const Header& header, int identifier);

// The bits of reg that a read-back must show as written: not the bits the
// chip sets itself (the comparator outputs), none of MDCR2, whose 1s clear
// interrupt flags.
int verifiedBits(RegisterClass::Value reg);

} // namespace profile
