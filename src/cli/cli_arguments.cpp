#include "cli/cli_arguments.h"

#include "cli/cli_error.h"
#include "cli/cli_names.h"

namespace {

constexpr int kLongestOpenWaitMs = 600000;

} // namespace

int parseMs(const QString& option, const QString& text, int max)
{
    const auto v = cli::parseNumber(text, max);
    if (!v)
        throw CliError::usage(QStringLiteral("%1 takes milliseconds, 0..%2, not '%3'").arg(option).arg(max).arg(text));
    return static_cast<int>(*v);
}

Invocation parseCommandLine(const QStringList& args)
{
    Invocation inv;
    bool portGiven = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        // "--name VALUE" or "--name=VALUE"
        const auto valueOf = [&](const QString& option) -> std::optional<QString> {
            if (a == option) {
                if (i + 1 >= args.size() || args[i + 1].startsWith(QLatin1String("--")))
                    throw CliError::usage(QStringLiteral("%1 needs a value").arg(option));
                return args[++i];
            }
            if (a.startsWith(option + QLatin1Char('=')))
                return a.mid(option.size() + 1);
            return std::nullopt;
        };
        if (a == QLatin1String("--json")) {
            inv.json = true;
        } else if (a == QLatin1String("--trace")) {
            inv.trace = true;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            inv.help = true;
        } else if (a == QLatin1String("--version") && inv.command.isEmpty()) {
            inv.version = true;
        } else if (a == QLatin1String("--sim") || a.startsWith(QLatin1String("--sim="))) {
            const QString chip = a.mid(6);
            if (a == QLatin1String("--sim") || chip == QLatin1String("520"))
                inv.sim = SimChip::BKL520;
            else if (chip == QLatin1String("521"))
                inv.sim = SimChip::BKL521;
            else
                throw CliError::usage(QStringLiteral("--sim takes 520 or 521, not '%1'").arg(chip));
        } else if (const auto port = valueOf(QStringLiteral("--port"))) {
            if (portGiven)
                throw CliError::usage(QStringLiteral("--port is given twice"));
            if (port->isEmpty())
                throw CliError::usage(QStringLiteral("--port needs a path"));
            portGiven = true;
            inv.port = *port;
        } else if (const auto socket = valueOf(QStringLiteral("--socket"))) {
            if (!inv.socket.isEmpty())
                throw CliError::usage(QStringLiteral("--socket is given twice"));
            if (socket->isEmpty())
                throw CliError::usage(QStringLiteral("--socket needs a path"));
            inv.socket = *socket;
        } else if (const auto wait = valueOf(QStringLiteral("--open-wait"))) {
            inv.openWaitMs = parseMs(QStringLiteral("--open-wait"), *wait, kLongestOpenWaitMs);
        } else if (inv.command.isEmpty()) {
            if (a.startsWith(QLatin1Char('-')))
                throw CliError::usage(QStringLiteral("unknown option '%1'").arg(a));
            inv.command = a;
        } else {
            inv.args << a;
        }
    }
    if (portGiven && inv.sim)
        throw CliError::usage(QStringLiteral("--port and --sim exclude each other"));
    return inv;
}

std::optional<QString> optionValue(const QStringList& args, int& i, const QString& option)
{
    const QString& a = args[i];
    if (a == option) {
        if (i + 1 >= args.size())
            throw CliError::usage(QStringLiteral("%1 needs a value").arg(option));
        return args[++i];
    }
    if (a.startsWith(option + QLatin1Char('=')))
        return a.mid(option.size() + 1);
    return std::nullopt;
}

void refuseOptions(const Invocation& inv)
{
    for (const QString& a : inv.args)
        if (a.startsWith(QLatin1String("--")))
            throw CliError::usage(QStringLiteral("unknown option '%1' for %2").arg(a, inv.command));
}

QString oneFile(const Invocation& inv)
{
    refuseOptions(inv);
    if (inv.args.size() != 1)
        throw CliError::usage(QStringLiteral("%1 takes one FILE").arg(inv.command));
    return inv.args.first();
}
