/*
 * Chooses how a command reaches its board and keeps that board for as long as the command runs. An
 * explicit socket comes first, then a program already serving the port, and last the port opened
 * directly. Whichever is taken ends up in m_board, so commands need not know the difference.
 */
#include "cli/cli_open_device.h"

#include <QString>

#include <chrono>
#include <utility>

#include "api/endpoint_path.h"
#include "cli/cli_app.h"
#include "cli/cli_arguments.h"
#include "cli/cli_device.h"
#include "cli/cli_endpoint_board.h"
#include "cli/cli_error.h"
#include "cli/cli_output.h"
#include "cli/port_choice.h"

// A simulation wins over a given port. Its owner is handed back through sim, because the returned
// path works only while that object lives.
QString portToOpen(const Invocation& inv, const CliContext& ctx, std::unique_ptr<BoardSim>& sim)
{
    if (inv.sim) {
        BoardSimOptions options;
        options.chip = *inv.sim;
        sim = std::make_unique<BoardSim>(options);
        if (!sim->start())
            throw CliError{CliError::Kind::Port,
                           QStringLiteral("cannot start the simulated board: %1").arg(QString::fromStdString(sim->lastError())),
                           ExitPort};
        return QString::fromStdString(sim->slavePath());
    }
    if (!inv.port.isEmpty())
        return inv.port;
    return chooseControllerPort(serialPortList(ctx.sysTtyRoot, ctx.devRoot));
}

OpenDevice::OpenDevice(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    if (!inv.socket.isEmpty()) {
        if (inv.sim)
            throw CliError::usage(QStringLiteral("--sim and --socket exclude each other"));
        auto board = EndpointBoard::atSocket(inv.socket, inv.trace, ctx.interrupts);
        // Compared by socket name, not by path, so two spellings that lead to the same socket name
        // count as one port.
        if (!inv.port.isEmpty() && endpoint::socketName(inv.port) != endpoint::socketName(board->status().port))
            throw CliError{CliError::Kind::Port,
                           QStringLiteral("the endpoint %1 serves %2, not %3").arg(inv.socket, board->status().port, inv.port),
                           ExitPort};
        out.doc().set("port", jsonText(inv.port.isEmpty() ? board->status().port : inv.port));
        m_board = std::move(board);
        return;
    }
    const QString port = portToOpen(inv, ctx, m_sim);
    out.doc().set("port", jsonText(port));
    // A port that a program serves is held by it: its requests go there.
    if (!inv.sim) {
        if (auto served = EndpointBoard::forPort(port, ctx.socketFolder, inv.trace, ctx.interrupts)) {
            m_board = std::move(served);
            return;
        }
    }
    // A copy, so the override holds for this device only; served boards have returned above and
    // have no open wait.
    CliTiming timing = ctx.timing;
    if (inv.openWaitMs)
        timing.openWait = std::chrono::milliseconds(*inv.openWaitMs);
    auto device = std::make_unique<CliDevice>(timing, inv.trace, ctx.interrupts);
    device->open(port);
    m_board = std::move(device);
}

OpenDevice::~OpenDevice()
{
    m_board.reset(); // the port closes before the simulated board goes
}
