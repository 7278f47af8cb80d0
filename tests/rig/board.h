#pragma once
// The simulated board on a pseudo-terminal, as the first piece of every rig:
// the chip it carries, started on demand, its port as the program names it.

#include <cstdio>
#include <string>

#include "board_sim.h"

namespace testrig {

inline BoardSimOptions chipOptions(SimChip chip)
{
    return BoardSimOptions{chip, {}, nullptr};
}

// Starts the board; when it does not start, says why on stderr, after
// "<who>: " when who is given.
inline bool startBoard(BoardSim& sim, const char* who = nullptr)
{
    if (sim.start())
        return true;
    if (who)
        std::fprintf(stderr, "%s: cannot start the simulated board: %s\n", who, sim.lastError().c_str());
    else
        std::fprintf(stderr, "cannot start the simulated board: %s\n", sim.lastError().c_str());
    return false;
}

// A rig's board, declared (or inherited) before the link on it: the link
// closes its port before the board goes.
struct OnBoard {
    explicit OnBoard(SimChip chip = SimChip::BKL520) : sim(chipOptions(chip)) {}
    BoardSim sim;
};

} // namespace testrig

// The port's name as the window and the session take it, for the programs
// built with Qt (the link's own benchmarks are built without).
#if __has_include(<QString>)
#include <QString>

namespace testrig {

inline QString portOf(const BoardSim& sim)
{
    return QString::fromStdString(sim.slavePath());
}

} // namespace testrig
#endif
