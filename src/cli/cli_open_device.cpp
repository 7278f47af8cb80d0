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

OpenDevice::OpenDevice(const Invocation& inv, const CliContext& ctx, CliOutput& out)
{
    if (!inv.socket.isEmpty()) {
        if (inv.sim)
            throw CliError::usage(QStringLiteral("--sim and --socket exclude each other"));
        auto board = EndpointBoard::atSocket(inv.socket, inv.trace, ctx.interrupts);
        if (!inv.port.isEmpty() && endpoint::socketName(inv.port) != endpoint::socketName(board->status().port))
            throw CliError{CliError::Kind::Port,
                           QStringLiteral("the endpoint %1 serves %2, not %3").arg(inv.socket, board->status().port, inv.port),
                           ExitPort};
        out.doc().insert(QStringLiteral("port"), inv.port.isEmpty() ? board->status().port : inv.port);
        m_board = std::move(board);
        return;
    }
    QString port = inv.port;
    if (inv.sim) {
        BoardSimOptions options;
        options.chip = *inv.sim;
        m_sim = std::make_unique<BoardSim>(options);
        if (!m_sim->start())
            throw CliError{CliError::Kind::Port,
                           QStringLiteral("cannot start the simulated board: %1").arg(QString::fromStdString(m_sim->lastError())),
                           ExitPort};
        port = QString::fromStdString(m_sim->slavePath());
    } else if (port.isEmpty()) {
        port = chooseControllerPort(serialPortList(ctx.sysTtyRoot, ctx.devRoot));
    }
    out.doc().insert(QStringLiteral("port"), port);
    // A port that a program serves is held by it: its requests go there.
    if (!inv.sim) {
        if (auto served = EndpointBoard::forPort(port, ctx.socketFolder, inv.trace, ctx.interrupts)) {
            m_board = std::move(served);
            return;
        }
    }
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
