#pragma once
// Register profiles as the tool reads and writes them: the shared profile
// code of the register model, with the tool's name suggestions and its
// usage errors.

#include <QByteArray>
#include <QString>

#include "model/register_profile.h"

using RegisterValues = profile::RegisterValues;
using ProfileHeader = profile::Header;

QByteArray profileJson(const ProfileHeader& header, const RegisterValues& registers);

// The registers of the profile at path, in the register model's bulk-write
// order. Throws a usage CliError when the file cannot be read, is no valid
// JSON, names an unknown, read-only or repeated register or holds a value
// outside 0..255.
RegisterValues readProfile(const QString& path, ProfileHeader* header = nullptr);
