#pragma once
// The register operations behind read, write, set and expect, shared by the
// commands and by the lines of a `run` script. Arguments are parsed and
// checked completely before anything is sent; the operations then print their
// lines and append one JSON object per register to `results`.

#include <QString>
#include <QStringList>

#include <vector>

#include "cli/cli_names.h"
#include "cli/cli_profile.h"

class CliBoard;
class CliOutput;

struct FieldChange {
    cli::FieldRef ref;
    int value;
};

struct Expectation {
    cli::Value name; // a register or a placed field
    int value;
};

// Each throws a usage CliError for a bad argument.
std::vector<cli::Value> parseReadArgs(const QStringList& args); // names, or "all"
RegisterValues parseWriteArgs(const QStringList& args);
std::vector<FieldChange> parseSetArgs(const QStringList& args);
std::vector<Expectation> parseExpectArgs(const QStringList& args);

// Each throws CliError when the device answers wrongly or not at all.
void runRead(CliBoard& device, CliOutput& out, const std::vector<cli::Value>& regs, json::Value& results);
// Every write is followed by a read-back; a difference in the verified bits
// ends the operation with a Mismatch error.
void runWrite(CliBoard& device, CliOutput& out, const RegisterValues& writes, json::Value& results);
// Fields of one register are changed together: read, change, write, read back.
void runSet(CliBoard& device, CliOutput& out, const std::vector<FieldChange>& changes, json::Value& results);
void runExpect(CliBoard& device, CliOutput& out, const std::vector<Expectation>& expectations, json::Value& results);

// One register written and read back. Returns the value read back; throws
// CliError (Mismatch) when the verified bits differ, after adding the entry.
int writeAndVerify(CliBoard& device, cli::Value reg, int value, json::Value& entry);
