/*
 * Splits the command line into global options, a command and the command's own words, and gives
 * commands helpers to read those words. Global options are recognised before and after the
 * command; what they do not claim is kept in order in Invocation::args for readCommandArgs,
 * refuseOptions or oneFile. The option tables work on local 8-bit std::string while the rest uses
 * QString, so values are converted at each crossing. Bad input is reported as a usage CliError,
 * which the caller must catch.
 */
#include "cli/cli_arguments.h"

#include "cli/cli_error.h"
#include "cli/cli_names.h"
#include "session/connection_session.h"

namespace {

// Ten minutes. The option's check and the later conversion share it, so both apply the same limit.
constexpr int kLongestOpenWaitMs = 600000;

// The words as the program got them, and back.
std::string bytes(const QString& s)
{
    return s.toLocal8Bit().toStdString();
}

QString text(const std::string& s)
{
    return QString::fromLocal8Bit(s.data(), static_cast<int>(s.size()));
}

// Keeps order and count, so an index into the result is also an index into the original words.
std::vector<std::string> bytes(const QStringList& args)
{
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(args.size()));
    for (const QString& a : args)
        out.push_back(bytes(a));
    return out;
}

QString needsPath(const QString& option, const QString& value)
{
    // An empty result means the value is accepted, as in every check here; other text is the error
    // message.
    return value.isEmpty() ? QStringLiteral("%1 needs a path").arg(option) : QString();
}

opts::Table makeGlobalOptions()
{
    opts::Table t;
    t.column = 22;
    opts::Option port = opts::valued("--port", "PATH",
                                     "the controller board's serial port (/dev/ttyACM0, a\n"
                                     "/dev/serial/by-id/ link, a pseudo-terminal). Without\n"
                                     "it, the one attached controller board\n"
                                     "(" +
                                         std::string(ConnectionSession::Tarvik_ID) +
                                         ").\n"
                                         "A board on another machine is a URL:\n"
                                         "rfc2217://HOST:PORT (ser2net's RFC 2217 port) or\n"
                                         "socket://HOST:PORT (raw TCP).\n"
                                         "When a program serves the port (the window while\n"
                                         "connected, bkl52x-cli serve), the command goes\n"
                                         "through that program's endpoint instead: the same\n"
                                         "output and exit status, no open wait",
                                     check([](const QString& v) { return needsPath(QStringLiteral("--port"), v); }));
    port.once = true;
    t.options.push_back(port);
    // The value may be left out. A bare --sim reaches parseCommandLine without one and selects the
    // BKL520, as "--sim 520" does.
    t.options.push_back(opts::optionalValue("--sim", "520|521",
                                            "start a simulated board (a BKL520 unless 521) inside\n"
                                            "the program and talk to it through a pseudo-terminal",
                                            check([](const QString& v) {
                                                return v == QLatin1String("520") || v == QLatin1String("521")
                                                           ? QString()
                                                           : QStringLiteral("--sim takes 520 or 521, not '%1'").arg(v);
                                            })));
    opts::Option socket =
        opts::valued("--socket", "PATH",
                     "talk to the endpoint at PATH (a socket that bkl52x-cli\n"
                     "serve --socket PATH made)",
                     check([](const QString& v) { return needsPath(QStringLiteral("--socket"), v); }));
    socket.once = true;
    t.options.push_back(socket);
    t.options.push_back(opts::flag("--json", "one JSON document on standard output, for scripts"));
    t.options.push_back(opts::flag("--trace", "the link's frame lines (\"Frame sent: ...\", \"Parsed\n"
                                              "reply: ...\") on standard error; through an\n"
                                              "endpoint, the lines sent (->) and received (<-)"));
    t.options.push_back(opts::valued("--open-wait", "MS",
                                     "wait after opening the port (default 2000: the board\n"
                                     "restarts when its port opens)",
                                     msCheck(QStringLiteral("--open-wait"), kLongestOpenWaitMs)));
    t.options.push_back(opts::flag("--help", "this text; COMMAND --help explains a command", "-h"));
    t.options.push_back(opts::flag("--version", "the tool's version"));
    return t;
}

} // namespace

const opts::Table& globalOptions()
{
    // Built on the first call and kept until the program ends, so references and option pointers
    // into it stay valid.
    static const opts::Table table = makeGlobalOptions();
    return table;
}

opts::Check check(std::function<QString(const QString&)> what)
{
    // Adapts a check written for QString to the std::string form of the tables. The function is
    // moved into the closure because the check outlives this call.
    return [what = std::move(what)](const std::string& value) { return bytes(what(text(value))); };
}

opts::Check msCheck(const QString& option, int max)
{
    // Captures by value, since the check runs long after the caller's arguments are gone. The test
    // is whether a number was parsed, not whether it is nonzero, so "0" is a valid wait.
    return check([option, max](const QString& v) {
        return cli::parseNumber(v, max) ? QString()
                                        : QStringLiteral("%1 takes milliseconds, 0..%2, not '%3'").arg(option).arg(max).arg(v);
    });
}

int parseMs(const QString& option, const QString& text, int max)
{
    // Same limit and wording as msCheck, but it throws, for callers that need the number itself.
    const auto v = cli::parseNumber(text, max);
    if (!v)
        throw CliError::usage(QStringLiteral("%1 takes milliseconds, 0..%2, not '%3'").arg(option).arg(max).arg(text));
    return static_cast<int>(*v);
}

Invocation parseCommandLine(const QStringList& words, const CommandOptionsOf& commandOptions)
{
    const std::vector<std::string> args = bytes(words);
    Invocation inv;
    opts::Reader global(globalOptions());
    const opts::Table* own = nullptr; // the command's options
    // No step in the header, because a pass may consume more than one word.
    for (std::size_t i = 0; i < args.size();) {
        const QString a = text(args[i]);
        // After the command, --version is the command's to refuse.
        if (!inv.command.isEmpty() && a == QLatin1String("--version")) {
            // Passed on as an ordinary word, while --version before the command sets inv.version
            // below.
            inv.args << a;
            ++i;
            continue;
        }
        // Tried on each word, also after the command: "serve --socket /tmp/s" fills inv.socket and
        // leaves inv.args empty. On a match, read() itself moves i past the option and its value;
        // the loop relies on that, as the branch below continues without a step.
        const opts::Match m = global.read(args, i);
        if (m.kind == opts::Match::Kind::Error)
            throw CliError::usage(text(m.error));
        if (m.kind == opts::Match::Kind::Found) {
            const std::string& name = m.option->name;
            const QString value = m.value ? text(*m.value) : QString();
            if (name == "--port")
                inv.port = value;
            else if (name == "--socket")
                inv.socket = value;
            else if (name == "--sim")
                inv.sim = value == QLatin1String("521") ? SimChip::BKL521 : SimChip::BKL520;
            else if (name == "--open-wait")
                inv.openWaitMs = parseMs(QStringLiteral("--open-wait"), value, kLongestOpenWaitMs);
            else if (name == "--json")
                inv.json = true;
            else if (name == "--trace")
                inv.trace = true;
            else if (name == "--help")
                inv.help = true;
            else if (name == "--version")
                inv.version = true;
            continue;
        }
        ++i;
        if (inv.command.isEmpty()) {
            // Before the command, a dash word that is no global option has no one to handle it.
            // After the command such words go to inv.args for the command to judge.
            if (a.startsWith(QLatin1Char('-')))
                throw CliError::usage(QStringLiteral("unknown option '%1'").arg(a));
            inv.command = a;
            own = commandOptions ? commandOptions(a) : nullptr;
            continue;
        }
        inv.args << a;
        // i already points past the word just stored, so args[i - 1] is that word and args[i] its
        // value. Taking the value here keeps it from being read as a global option, even if it is
        // "--json". If the line ends first, only the option is stored and the command's parser
        // deals with it.
        if (own && own->takesNextWord(args[i - 1]) && i < args.size())
            inv.args << text(args[i++]);
    }
    // Checked after the loop so that the order of the two options does not matter.
    if (!inv.port.isEmpty() && inv.sim)
        throw CliError::usage(QStringLiteral("--port and --sim exclude each other"));
    return inv;
}

QString optionsHelp(const opts::Table& table)
{
    return text(opts::helpList(table));
}

bool CommandArgs::has(const char* option) const
{
    return parsed.has(option);
}

std::optional<QString> CommandArgs::value(const char* option) const
{
    // nullopt means the option has no value in the parsed words; an empty value comes back as an
    // empty string, so the two stay distinct.
    const auto v = parsed.value(option);
    if (!v)
        return std::nullopt;
    return text(*v);
}

CommandArgs readCommandArgs(const opts::Table& table, const Invocation& inv)
{
    CommandArgs a;
    // Second stage of parsing: inv.args no longer holds the global options, so the command's table
    // sees only its own options and plain words. The plain words end up in rest, in order.
    a.parsed = opts::parse(table, bytes(inv.args));
    if (!a.parsed.error.empty())
        throw CliError::usage(text(a.parsed.error));
    for (const std::string& w : a.parsed.rest)
        a.rest << text(w);
    return a;
}

void refuseOptions(const Invocation& inv)
{
    for (const QString& a : inv.args)
        if (a.startsWith(QLatin1String("--")))
            throw CliError::usage(QStringLiteral("unknown option '%1' for %2").arg(a, inv.command));
}

QString oneFile(const Invocation& inv)
{
    // Runs before the count, so a mistyped option is reported as unknown and not as a wrong number
    // of files. After it, no word and two words are both refused.
    refuseOptions(inv);
    if (inv.args.size() != 1)
        throw CliError::usage(QStringLiteral("%1 takes one FILE").arg(inv.command));
    return inv.args.first();
}
