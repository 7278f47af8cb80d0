#include "cli/cli_serve.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "api/endpoint_protocol.h"
#include "api/endpoint_path.h"
#include "api/endpoint_server.h"
#include "board_sim.h"
#include "sim_console.h"
#include "cli/cli_app.h"
#include "cli/cli_arguments.h"
#include "cli/cli_device.h"
#include "cli/cli_error.h"
#include "cli/cli_open_device.h"
#include "cli/cli_output.h"
#include "cli/port_choice.h"
#include "cli/signal_watcher.h"
#include "model/chip_ids.h"

namespace {

// How often the command looks whether the link is still there while it
// waits for a signal.
constexpr std::chrono::milliseconds kLinkCheck{200};

struct ServeOptions {
    // Started by a client: ends once its standard input closes and no client
    // holds it.
    bool held = false;
    std::optional<std::chrono::milliseconds> eventInterval;
};

constexpr int kLongestEventIntervalMs = 60000;

opts::Table makeServeOptions()
{
    opts::Table t;
    t.column = 23;
    // --socket is a global option, taken wherever it stands; listed here for
    // what it means to serve.
    opts::Option socket = opts::valued("--socket", "PATH", "serve at PATH instead");
    socket.listedOnly = true;
    t.options.push_back(socket);
    t.options.push_back(opts::flag("--held", "started by a client (the Python Board does this):\n"
                                             "serve until standard input is closed (the starter\n"
                                             "ended, however it ended) and no client that sent\n"
                                             "\"hold\" is still connected"));
    t.options.push_back(opts::valued("--event-interval", "MS",
                                     "while a client is subscribed to fault or\n"
                                     "comparator events, read MDCR2 or CCFG/CCFG2 this\n"
                                     "often between requests (default 100, 0: never)",
                                     msCheck(QStringLiteral("--event-interval"), kLongestEventIntervalMs)));
    return t;
}

ServeOptions readServeOptions(const Invocation& inv)
{
    ServeOptions o;
    const CommandArgs a = readCommandArgs(serveOptions(), inv);
    if (!a.rest.isEmpty())
        throw CliError::usage(
            QStringLiteral("serve takes --socket PATH, --held and --event-interval MS, not '%1'").arg(a.rest.first()));
    if (const auto ms = a.value("--event-interval"))
        o.eventInterval = std::chrono::milliseconds(parseMs(QStringLiteral("--event-interval"), *ms, kLongestEventIntervalMs));
    o.held = a.has("--held");
    return o;
}

// The standard input of a held server: the starter keeps the other end of a
// pipe open for as long as it lives, and the kernel closes it however the
// starter ends. Whatever comes through it is read and ignored.
bool inputClosed()
{
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & POLLNVAL)
        return true;
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

void printLine(std::FILE* f, const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), f);
    std::fflush(f);
}

[[noreturn]] void deviceFailed(const endpoint::RpcError& e)
{
    throw CliError{e.code == endpoint::NotConnected ? CliError::Kind::ConnectionLost : CliError::Kind::NoReply,
                   QString::fromStdString(e.message), ExitDevice};
}

} // namespace

const opts::Table& serveOptions()
{
    static const opts::Table table = makeServeOptions();
    return table;
}

QString serveHelp()
{
    return QStringLiteral(
        "Holds the board's port and serves it to scripts and to other bkl52x-cli\n"
        "calls on a local socket (JSON-RPC 2.0, one request a line; see\n"
        "docs/scripting.md), until Ctrl-C, SIGTERM or a lost link. Opening the\n"
        "port reads the identifier, the firmware version and every register;\n"
        "nothing is written to the chip. Once it accepts connections it prints\n"
        "one line:\n"
        "  serving PORT at SOCKET\n"
        "(with --json: {\"port\": ..., \"socket\": ...}). The socket is\n"
        "$XDG_RUNTIME_DIR/bkl52x/NAME.sock (/tmp/bkl52x-UID/ without\n"
        "XDG_RUNTIME_DIR), NAME being the port's device path without /dev/ and\n"
        "with '/' written '-'; only programs of the same user may connect. It is\n"
        "removed when serving ends.\n") +
           optionsHelp(serveOptions()) +
           QStringLiteral(
        "With --sim the simulated board opens at once, and scripts give it the\n"
        "simulator's console commands (method \"simulate\").\n"
        "Exit status 0 after a signal or when a held server is let go, 1 when the\n"
        "link is lost or the board does not answer, 3 when the port or the socket\n"
        "cannot be opened.\n");
}

int cmdServe(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    const ServeOptions options = readServeOptions(inv);
    const QString socketGiven = inv.socket;
    // The starter that reads our standard output may be gone long before we
    // end: a late line must not kill the server before it removes its socket.
    if (options.held)
        std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<BoardSim> sim;
    const QString port = portToOpen(inv, ctx, sim);
    CliTiming timing = ctx.timing;
    if (inv.openWaitMs)
        timing.openWait = std::chrono::milliseconds(*inv.openWaitMs);
    else if (sim)
        // The wait lets a real controller board start after the port opens;
        // the simulated one answers at once.
        timing.openWait = std::chrono::milliseconds(0);
    out.doc().set("port", jsonText(port));

    CliDevice device(timing, inv.trace, ctx.interrupts);
    device.open(port);
    ConnectionSession& session = device.session();
    // Every reply is decoded by the read-data thread, as in the window.
    session.setGenericMode(false);
    session.startReadData();

    EndpointProtocol::Options protocolOptions;
    protocolOptions.port = port;
    protocolOptions.server = QStringLiteral("cli");
    EndpointProtocol protocol(device.registers(), session, protocolOptions);
    if (sim) {
        // Scripts raise faults and change the light through the board's own
        // console commands.
        BoardSim& board = *sim;
        protocol.setSimulator([&board](const std::string& command, std::string& output) {
            std::ostringstream text;
            SimConsole console(board, text);
            const bool understood = console.run(command);
            output = text.str();
            return understood;
        });
    }
    // Whichever way this ends, the read-data thread stops before the protocol
    // it calls goes.
    struct StopReading {
        ConnectionSession& session;
        ~StopReading() { session.stopReadData(); }
    } stopReadingFirst{session};

    // The board as the other commands find it, and the chip into the mirror.
    try {
        endpoint::Command identify;
        identify.method = endpoint::Method::Identify;
        const json::Value id = protocol.serve(identify);
        const json::Value* chip = id.find("chip");
        if (chip && chip->isString()) {
            endpoint::Command readAll;
            readAll.method = endpoint::Method::Read;
            for (std::size_t i = 0; i < RegisterClass::RegisterCount; ++i)
                readAll.registers.push_back(static_cast<endpoint::Value>(i));
            protocol.serve(readAll);
        } else {
            out.note(QStringLiteral("no known chip answered the identifier request; serving the board all the same"));
        }
    } catch (const endpoint::RpcError& e) {
        deviceFailed(e);
    }
    device.checkInterrupted();

    const QString socket = socketGiven.isEmpty() ? endpoint::socketPath(port) : socketGiven;
    out.doc().set("socket", jsonText(socket));
    EndpointServer server(protocol);
    if (options.eventInterval)
        server.setEventPollInterval(*options.eventInterval);
    if (const QString why = server.start(socket, socketGiven.isEmpty()); !why.isEmpty())
        throw CliError{CliError::Kind::Port, QStringLiteral("cannot serve %1: %2").arg(port, why), ExitPort};

    if (inv.json) {
        json::Value line = json::Value::object();
        line.set("port", jsonText(port));
        line.set("socket", jsonText(socket));
        printLine(ctx.out, QString::fromStdString(line.sorted().dump()));
    } else {
        printLine(ctx.out, QStringLiteral("serving %1 at %2").arg(port, socket));
    }

    bool lost = false;
    bool starterGone = false;
    for (;;) {
        if (session.linkLost() || !session.readDataThreadRunning()) {
            lost = true;
            break;
        }
        if (options.held) {
            starterGone = starterGone || inputClosed();
            if (starterGone && server.holderCount() == 0)
                break;
        }
        if (ctx.interrupts) {
            if (!ctx.interrupts->waitFor(kLinkCheck))
                break;
        } else {
            std::this_thread::sleep_for(kLinkCheck);
        }
    }
    if (lost)
        protocol.announceConnection(false);
    server.stop();
    session.stopReadData();
    device.close();
    if (lost)
        return out.finish(ExitDevice, QStringLiteral("connection lost"));
    return out.finish(ExitOk);
}
