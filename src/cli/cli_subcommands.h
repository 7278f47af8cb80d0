#pragma once
// The commands of bkl52x-cli, one function each: ports, names, identify, read,
// write, set, save, export, load, run and monitor. Each prints its lines, fills the
// JSON document and returns the exit status; a usage error it finds before
// the port opens is thrown as a CliError.

#include "common/option_table.h"

struct CliContext;
class CliOutput;
struct Invocation;

int cmdPorts(const Invocation& inv, const CliContext& ctx, CliOutput& out);
int cmdNames(const Invocation& inv, const CliContext& ctx, CliOutput& out);
int cmdIdentify(const Invocation& inv, const CliContext& ctx, CliOutput& out);
int cmdRead(const Invocation& inv, const CliContext& ctx, CliOutput& out);
int cmdWrite(const Invocation& inv, const CliContext& ctx, CliOutput& out);
int cmdSet(const Invocation& inv, const CliContext& ctx, CliOutput& out);
int cmdSave(const Invocation& inv, const CliContext& ctx, CliOutput& out);
int cmdExport(const Invocation& inv, const CliContext& ctx, CliOutput& out);
int cmdLoad(const Invocation& inv, const CliContext& ctx, CliOutput& out);
int cmdRun(const Invocation& inv, const CliContext& ctx, CliOutput& out);
int cmdMonitor(const Invocation& inv, const CliContext& ctx, CliOutput& out);

// The option tables of the commands that take options.
const opts::Table& exportOptions();
const opts::Table& loadOptions();
const opts::Table& monitorOptions();
