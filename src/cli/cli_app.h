#pragma once
// bkl52x-cli: the evaluation board's link and register model from a terminal
// or a script. runCli() is the whole program after main() has set up signal
// handling; the benchmark calls it in-process.

#include <QString>
#include <QStringList>

#include <cstdio>

#include "cli/cli_device.h"

class SignalWatcher;

struct CliContext {
    CliTiming timing;                      // --open-wait replaces timing.openWait
    SignalWatcher* interrupts = nullptr;   // none: Ctrl-C keeps its default action
    std::string sysTtyRoot = "/sys/class/tty";
    std::string devRoot = "/dev";
    // Where served ports' sockets are; empty: the user's socket folder.
    QString socketFolder;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// args without the program name. Returns the exit status.
int runCli(const QStringList& args, const CliContext& context);
