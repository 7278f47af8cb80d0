#pragma once
// Commands for the simulated board typed on the program's standard input, one
// a line, so that a user can change what the chip senses while the window
// program runs against it.

#include <cstddef>
#include <ostream>
#include <string>

class BoardSim;

class SimConsole {
public:
    // The commands, as the program's --help lists them.
    static const char* const HELP;

    // Replies (help, mistakes) go to out; the board traces what changed.
    SimConsole(BoardSim& sim, std::ostream& out);

    // Takes bytes as they arrive and runs each complete line.
    void feed(const char* data, std::size_t size);
    // Runs one command line; false, with a message, if it is not understood.
    bool run(const std::string& line);

private:
    // A longer line without its end is dropped rather than kept growing.
    static constexpr std::size_t kMaxLine = 256;

    BoardSim& m_sim;
    std::ostream& m_out;
    std::string m_partial;
    bool m_overlong = false;
};
