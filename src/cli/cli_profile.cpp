/*
 * Wraps the shared profile code, handing it a register-name check and turning its errors into
 * usage errors of the tool.
 */
#include "cli/cli_profile.h"

#include "cli/cli_error.h"
#include "cli/cli_names.h"

QByteArray profileJson(const ProfileHeader& header, const RegisterValues& registers)
{
    return profile::toJson(header, registers);
}

RegisterValues readProfile(const QString& path, ProfileHeader* header)
{
    const auto check = [](const QString& name) {
        try {
            return cli::writableRegisterNamed(name);
        } catch (const CliError& e) {
            // Rethrown as the profile code's own error type, which the outer catch turns back into
            // a CliError.
            throw profile::Error{e.message};
        }
    };
    try {
        return profile::read(path, header, check);
    } catch (const profile::Error& e) {
        throw CliError::usage(e.message);
    }
}
