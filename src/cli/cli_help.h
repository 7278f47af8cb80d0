#pragma once
// bkl52x-cli's command table, each command with its synopsis, its one-line
// summary, its help text, the function that runs it and its option table,
// and the texts of --help and COMMAND --help.

#include <QString>
#include <QStringList>

#include "common/option_table.h"

struct CliContext;
class CliOutput;
struct Invocation;

struct CommandSpec {
    const char* name;
    const char* synopsis;
    const char* summary;
    QString (*details)();
    int (*run)(const Invocation&, const CliContext&, CliOutput&);
    // Its own options; nullptr for a command that takes none.
    const opts::Table& (*options)();
};

// nullptr for a name that is no command.
const CommandSpec* findCommand(const QString& name);
QStringList commandNames();

// The text of bkl52x-cli --help.
QString globalHelp();
// The text of bkl52x-cli COMMAND --help.
QString commandHelp(const CommandSpec& c);
