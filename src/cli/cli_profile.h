#pragma once
// Register profiles: every writable register of a chip in one JSON file, as
// `save` writes it and `load` reads it back.
//
//   {
//     "format": "bkl52x-profile", "version": 1,
//     "chip": "BKL520", "identifier": 7, "firmware": "1.4.2",
//     "date": "2024-05-01T12:00:00Z",
//     "registers": [ {"name": "MDCR", "value": "0x21"}, ... ]
//   }
//
// A value may also be a plain number; registers may be left out.

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

#include "cli/cli_names.h"

using RegisterValues = std::vector<std::pair<cli::Value, int>>;

struct ProfileHeader {
    QString chip;     // "BKL520", "BKL521"
    int identifier = 0;
    QString firmware; // "1.4.2"
    QString date;     // ISO 8601, UTC
};

QByteArray profileJson(const ProfileHeader& header, const RegisterValues& registers);

// The registers of the profile at path, in the register model's bulk-write
// order. Throws a usage CliError when the file cannot be read, is no valid
// JSON, names an unknown, read-only or repeated register or holds a value
// outside 0..255.
RegisterValues readProfile(const QString& path, ProfileHeader* header = nullptr);
