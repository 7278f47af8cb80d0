#pragma once
// bkl52x-cli's command line: the global options (before or after the
// command), the command and its arguments. Each parser throws a usage
// CliError for what it refuses.

#include <QString>
#include <QStringList>

#include <optional>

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

Invocation parseCommandLine(const QStringList& args);

// A number of milliseconds, 0..max, given to `option`.
int parseMs(const QString& option, const QString& text, int max);

// The value of `option` when args[i] is "OPTION VALUE" (i then steps past
// the value) or "OPTION=VALUE"; nullopt when args[i] is another argument.
// Throws a usage CliError for the option without its value.
std::optional<QString> optionValue(const QStringList& args, int& i, const QString& option);

// Commands other than monitor take no options of their own.
void refuseOptions(const Invocation& inv);
// The one FILE argument of save and run.
QString oneFile(const Invocation& inv);
