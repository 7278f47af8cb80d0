#include "cli/cli_serve.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "api/endpoint_engine.h"
#include "api/endpoint_path.h"
#include "api/endpoint_server.h"
#include "board_sim.h"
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

QString socketOption(const Invocation& inv)
{
    QString socket;
    for (int i = 0; i < inv.args.size(); ++i) {
        const QString a = inv.args[i];
        QString value;
        if (a == QLatin1String("--socket")) {
            if (i + 1 >= inv.args.size() || inv.args[i + 1].isEmpty())
                throw CliError::usage(QStringLiteral("--socket needs a path"));
            value = inv.args[++i];
        } else if (a.startsWith(QLatin1String("--socket="))) {
            value = a.mid(9);
            if (value.isEmpty())
                throw CliError::usage(QStringLiteral("--socket needs a path"));
        } else {
            throw CliError::usage(QStringLiteral("serve takes --socket PATH, not '%1'").arg(a));
        }
        if (!socket.isEmpty())
            throw CliError::usage(QStringLiteral("--socket is given twice"));
        socket = value;
    }
    return socket;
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
        "removed when serving ends.\n"
        "  --socket PATH   serve at PATH instead\n"
        "Exit status 0 after a signal, 1 when the link is lost or the board does\n"
        "not answer, 3 when the port or the socket cannot be opened.\n");
}

int cmdServe(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    // --socket is a global option; given after serve it is one all the same.
    const QString socketGiven = inv.socket.isEmpty() ? socketOption(inv) : inv.socket;

    std::unique_ptr<BoardSim> sim;
    const QString port = portToOpen(inv, ctx, sim);
    CliTiming timing = ctx.timing;
    if (inv.openWaitMs)
        timing.openWait = std::chrono::milliseconds(*inv.openWaitMs);
    out.doc().insert(QStringLiteral("port"), port);

    CliDevice device(timing, inv.trace, ctx.interrupts);
    device.open(port);
    ConnectionSession& session = device.session();
    // Every reply is decoded by the read-data thread, as in the window.
    session.setGenericMode(false);
    session.startReadData();

    EndpointEngine::Options options;
    options.port = port;
    options.server = QStringLiteral("cli");
    EndpointEngine engine(device.registers(), session, options);
    // Whichever way this ends, the read-data thread stops before the engine
    // it calls goes.
    struct StopReading {
        ConnectionSession& session;
        ~StopReading() { session.stopReadData(); }
    } stopReadingFirst{session};

    // The board as the other commands find it, and the chip into the mirror.
    try {
        endpoint::Command identify;
        identify.method = endpoint::Method::Identify;
        const json::Value id = engine.serve(identify);
        const json::Value* chip = id.find("chip");
        if (chip && chip->isString()) {
            endpoint::Command readAll;
            readAll.method = endpoint::Method::Read;
            for (std::size_t i = 0; i < RegisterClass::RegisterCount; ++i)
                readAll.registers.push_back(static_cast<endpoint::Value>(i));
            engine.serve(readAll);
        } else {
            out.note(QStringLiteral("no known chip answered the identifier request; serving the board all the same"));
        }
    } catch (const endpoint::RpcError& e) {
        deviceFailed(e);
    }
    device.checkInterrupted();

    const QString socket = socketGiven.isEmpty() ? endpoint::socketPath(port) : socketGiven;
    out.doc().insert(QStringLiteral("socket"), socket);
    EndpointServer server(engine);
    if (const QString why = server.start(socket, socketGiven.isEmpty()); !why.isEmpty())
        throw CliError{CliError::Kind::Port, QStringLiteral("cannot serve %1: %2").arg(port, why), ExitPort};

    if (inv.json)
        printLine(ctx.out, QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("port"), port},
                                                                       {QStringLiteral("socket"), socket}})
                                                 .toJson(QJsonDocument::Compact)));
    else
        printLine(ctx.out, QStringLiteral("serving %1 at %2").arg(port, socket));

    bool lost = false;
    for (;;) {
        if (session.linkLost() || !session.readDataThreadRunning()) {
            lost = true;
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
        engine.announceConnection(false);
    server.stop();
    session.stopReadData();
    device.close();
    if (lost)
        return out.finish(ExitDevice, QStringLiteral("connection lost"));
    return out.finish(ExitOk);
}
