/*
 * Turns a command line into one run of a command and an exit status. Words are parsed first, then
 * "help X" is rewritten as X with help set, and an unknown command is refused before version, help
 * or the command itself is served. Usage errors and CliError from a command end in
 * CliOutput::finish, which gives the status; other exceptions pass to the caller.
 */
#include "cli/cli_app.h"

#include "cli/cli_arguments.h"
#include "cli/cli_error.h"
#include "cli/cli_help.h"
#include "cli/cli_names.h"
#include "cli/cli_output.h"

#ifndef BKL52X_VERSION
#define BKL52X_VERSION "unknown"
#endif

namespace {

void print(std::FILE* f, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), f);
    std::fflush(f);
}

} // namespace

int runCli(const QStringList& args, const CliContext& context)
{
    Invocation inv;
    try {
        inv = parseCommandLine(args, [](const QString& command) -> const opts::Table* {
            const CommandSpec* c = findCommand(command);
            // The parser keeps this address while it reads the words, so options() must return a
            // table that outlives the call.
            return c && c->options ? &c->options() : nullptr;
        });
        if (inv.command == QLatin1String("help")) {
            inv.help = true;
            // "help" alone gives an empty command, which leads to the global help below.
            inv.command = inv.args.value(0);
            inv.args.clear();
        }
        if (!inv.command.isEmpty() && !findCommand(inv.command))
            throw CliError::usage(QStringLiteral("unknown command '%1'%2")
                                      .arg(inv.command, cli::suggestionText(inv.command, commandNames())));
    } catch (const CliError& e) {
        // A throw in the parser leaves inv unset, so --json is looked for in the raw words.
        CliOutput out(args.contains(QStringLiteral("--json")), context.out, context.err);
        const int status = out.finish(e.status, e.message);
        out.note(QStringLiteral("Try 'bkl52x-cli --help'."));
        return status;
    }

    if (inv.version) {
        print(context.out, QStringLiteral("bkl52x-cli %1\n").arg(QLatin1String(BKL52X_VERSION)));
        return ExitOk;
    }
    if (inv.help || inv.command.isEmpty()) {
        if (inv.command.isEmpty()) {
            // Requested help goes to standard output with ExitOk; a missing command sends the same
            // text to the error stream with ExitUsage.
            print(inv.help ? context.out : context.err, globalHelp());
            return inv.help ? ExitOk : ExitUsage;
        }
        print(context.out, commandHelp(*findCommand(inv.command)));
        return ExitOk;
    }

    CliOutput out(inv.json, context.out, context.err);
    out.doc().set("command", jsonText(inv.command));
    try {
        return findCommand(inv.command)->run(inv, context, out);
    } catch (const CliError& e) {
        return out.finish(e.status, e.message);
    }
}
