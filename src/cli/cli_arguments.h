#pragma once
// bkl52x-cli's command line: the global options (before or after the
// command), the command and its arguments, each read against its option
// table (common/option_table.h). Each parser throws a usage CliError for
// what it refuses.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "common/option_table.h"
#include "sim_chip_model.h"

struct Invocation {
    QString port;
    std::optional<SimChip> sim;
    QString socket; // --socket: the endpoint to talk to
    bool json = false;
    bool trace = false;
    bool help = false;
    bool version = false;
    std::optional<int> openWaitMs;
    QString command;
    QStringList args;
};

// The options of the whole program, before or after the command.
const opts::Table& globalOptions();

// The option table of a command, nullptr for a command without options.
using CommandOptionsOf = std::function<const opts::Table*(const QString& command)>;

// Global options are taken wherever they stand; after the command, an option
// of the command's own table keeps the word after it as its value (the
// command judges it), so that a value is never read as a global option.
Invocation parseCommandLine(const QStringList& args, const CommandOptionsOf& commandOptions = {});

// A number of milliseconds, 0..max, given to `option`.
int parseMs(const QString& option, const QString& text, int max);

// The check of a number of milliseconds, 0..max, given to `option`.
opts::Check msCheck(const QString& option, int max);

// A check of an option's value in the program's own texts: what is wrong,
// empty when it is fine.
opts::Check check(std::function<QString(const QString&)> what);

// The option list of a --help text, made from the table.
QString optionsHelp(const opts::Table& table);

// The command's arguments read against its option table.
struct CommandArgs {
    opts::Parsed parsed;
    QStringList rest; // the words that are no option of the table, in order

    bool has(const char* option) const;
    // The last value given to the option.
    std::optional<QString> value(const char* option) const;
};
// Throws a usage CliError for a value that is missing, looks like an option
// or is refused by its check.
CommandArgs readCommandArgs(const opts::Table& table, const Invocation& inv);

// Commands other than those with a table take no options of their own.
void refuseOptions(const Invocation& inv);
// The one FILE argument of save and run.
QString oneFile(const Invocation& inv);
