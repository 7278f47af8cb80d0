#pragma once
// bkl52x-cli serve: holds the board's port and serves it to scripts on the
// scripting endpoint's socket until Ctrl-C, SIGTERM or a lost link.

#include <QString>

#include "common/option_table.h"

struct CliContext;
class CliOutput;
struct Invocation;

int cmdServe(const Invocation& inv, const CliContext& ctx, CliOutput& out);
const opts::Table& serveOptions();
QString serveHelp();
