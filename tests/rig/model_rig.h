#pragma once
// The whole link (system module, UART transport, serial port) on a simulated
// board behind a pseudo-terminal, with a register mirror on top. The waits
// are none unless a test passes its own.

#include "board.h"
#include "model.h"

#include <QSignalSpy>
#include <QStringList>

#include <chrono>

using namespace std::chrono_literals;

// The board first: the link closes its port before the board goes. The link
// keeps its debug lines (tests may capture them).
class ModelRig : public testrig::OnBoard, public testrig::Model {
public:
    explicit ModelRig(std::chrono::milliseconds transactionPause = 0ms, std::chrono::milliseconds identifierWait = 0ms,
                      std::chrono::milliseconds openWait = 0ms)
        : testrig::Model(testrig::Waits{openWait, transactionPause, identifierWait, 0ms, false})
    {
    }

    // Starts the board and opens its port as the connection sequence does.
    bool connect() { return sim.start() && open(sim.slavePath()); }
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
