#pragma once
// The board a command talks to: the endpoint of the program that serves the
// port (--socket, or found for the port), else the port itself, opened here.
// With --sim, the simulated board; its port is closed before it goes away.

#include <QString>

#include <memory>

#include "board_sim.h"
#include "cli/cli_board.h"

struct CliContext;
class CliOutput;
struct Invocation;

// The port a command opens: with --sim the simulated board's, started here
// and kept in sim; else the port given, or the controller board's port found
// among the serial ports. Throws CliError when the simulated board cannot start.
QString portToOpen(const Invocation& inv, const CliContext& ctx, std::unique_ptr<BoardSim>& sim);

class OpenDevice {
public:
    // Throws CliError when no board can be reached.
    OpenDevice(const Invocation& inv, const CliContext& ctx, CliOutput& out);
    ~OpenDevice();
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;

    CliBoard& operator*() { return *m_board; }
    CliBoard* operator->() { return m_board.get(); }

private:
    std::unique_ptr<BoardSim> m_sim;
    std::unique_ptr<CliBoard> m_board;
};
