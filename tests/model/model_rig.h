#pragma once
// The whole link (system module, UART transport, serial port) on a simulated
// board behind a pseudo-terminal, with a register mirror on top. Tests pass
// short waits; the defaults are the program's.

#include "model/register_class.h"
#include "board_sim.h"
#include "mw/bkl52x_system.h"
#include "mw/system_mod.h"
#include "phy/uart_shared_state.h"

#include <QSignalSpy>
#include <QStringList>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

class ModelRig {
public:
    explicit ModelRig(std::chrono::milliseconds transactionPause = 0ms, std::chrono::milliseconds identifierWait = 0ms,
                      std::chrono::milliseconds openWait = 0ms)
        : transport(std::make_shared<UartSharedState>(openWait))
        , module(transport)
        , system(module)
        , registers(system, nullptr, transactionPause, identifierWait)
    {
    }

    ~ModelRig()
    {
        module.SYS_MOD_Close();
    }

    // Starts the board and opens its port as the connection sequence does.
    bool connect()
    {
        if (!sim.start())
            return false;
        module.SYS_MOD_Settings({sim.slavePath(), "115200"});
        return module.SYS_MOD_Open();
    }

    BoardSim sim;
    std::shared_ptr<UartSharedState> transport;
    System_Mod module;
    BKL52XSystem system;
    RegisterClass registers;
};

// "LEVEL text" for each updateLogs emission recorded by the spy.
inline QStringList logLines(const QSignalSpy& spy)
{
    QStringList out;
    for (const auto& args : spy)
        out << args.at(0).toString() + QLatin1Char(' ') + args.at(1).toString();
    return out;
}

inline QStringList firstArguments(const QSignalSpy& spy)
{
    QStringList out;
    for (const auto& args : spy)
        out << args.at(0).toString();
    return out;
}
