#pragma once
// Tuned settings as code for the product's firmware: the writable registers
// in the order a profile load writes them, as a C array of {address, value}
// pairs headed by the chip's name, each register's fields in a comment, or
// the same as JSON:
//
//   {"format": "bkl52x-export", "version": 1, "chip": "BKL520",
//    "identifier": 7, "firmware": "1.4.2", "address": "command code",
//    "registers": [{"name": "MDCR", "address": 7, "value": 33,
//                   "fields": {"INT_CFG": 0, "NSTBY": 1, ...}}, ...]}
//
// The frames name a register by its command code and carry no chip register
// address, so "address" is the register's command code in the controller
// board's code table. The output carries no date: the same settings export
// to the same text.

#include <QByteArray>
#include <QString>

#include <optional>

#include "model/register_class.h"
#include "model/register_profile.h"

namespace regexport {

using Value = RegisterClass::Value;

enum class Format { C, Json };
// "c" or "json"; nullopt for anything else.
std::optional<Format> formatNamed(const QString& name);

struct Header {
    QString chip;     // "BKL520"
    int identifier = 0;
    QString firmware; // "1.4.2"; left out when empty
};

// The register's command code, which the export gives as its address.
int addressOf(Value reg);
// The value as a write sends it: the bits the chip sets itself (the
// comparator outputs of CCFG and CCFG2) as 0.
int exportedValue(Value reg, int value);

// values in the order given (RegisterClass::writableRegisters() for a load's
// order); each value as read from the chip, exportedValue() is applied here.
QByteArray toC(const Header& header, const profile::RegisterValues& values);
QByteArray toJson(const Header& header, const profile::RegisterValues& values);
QByteArray generate(Format format, const Header& header, const profile::RegisterValues& values);

// Whether path may take the export: empty when it does not exist or is a
// regular file (links followed), else why not. A FIFO, a device or a folder
// is refused and left as it is.
QString refuseOutputPath(const QString& path);

} // namespace regexport
