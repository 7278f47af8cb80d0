#pragma once
// bkl52x-cli serve: holds the board's port and serves it to scripts on the
// scripting endpoint's socket until Ctrl-C, SIGTERM or a lost link.

#include <QString>

struct CliContext;
class CliOutput;
struct Invocation;

int cmdServe(const Invocation& inv, const CliContext& ctx, CliOutput& out);
QString serveHelp();
