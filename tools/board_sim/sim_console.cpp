#include "sim_console.h"

#include "board_sim.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

const char* const SimConsole::HELP =
    "Commands on standard input, one a line:\n"
    "  light UA          photocurrent of the ambient-light sensor in microamperes\n"
    "                    (0 to 100000, to the hundredth; 0 at start). The level\n"
    "                    outputs read from CCFG/CCFG2 (L2 bit 2, L3 bit 3) are 1\n"
    "                    while the light is below the L2/L3 threshold the program\n"
    "                    wrote, and drop once it rises above threshold plus\n"
    "                    hysteresis: e.g. with L2 at 302.5 uA and L3 at 100.44 uA,\n"
    "                    light 500 reads Daylight, light 200 Office, light 50 Dark.\n"
    "  fault short|ovp|tsd\n"
    "                    raise the short-circuit, over-voltage or thermal-shutdown\n"
    "                    interrupt flag in MDCR2 (bits 4, 2, 3); writing 1s to MDCR2\n"
    "                    (the program's CLEAR INTERRUPT) clears them\n"
    "  help              this list\n";

namespace {

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    // Extraction skips whitespace, so a blank line gives an empty list and a carriage return
    // before the newline disappears.
    while (in >> w)
        out.push_back(w);
    return out;
}

} // namespace

// Both are kept as references and must outlive the console.
SimConsole::SimConsole(BoardSim& sim, std::ostream& out)
    : m_sim(sim), m_out(out)
{
}

void SimConsole::feed(const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n') {
            // The kept first 256 characters of an overlong line are thrown away, not run as a
            // shortened command.
            if (!m_overlong)
                run(m_partial);
            m_partial.clear();
            m_overlong = false;
        } else if (m_partial.size() < kMaxLine) {
            m_partial += c;
        } else if (!m_overlong) {
            // Set at the 257th character, so the message appears once a line; the rest is skipped
            // up to the newline.
            m_overlong = true;
            m_out << "?? line longer than " << kMaxLine << " characters ignored" << std::endl;
        }
    }
}

bool SimConsole::run(const std::string& line)
{
    const std::vector<std::string> w = words(line);
    if (w.empty())
        return true;
    if (w[0] == "help" && w.size() == 1) {
        m_out << HELP << std::flush;
        return true;
    }
    if (w[0] == "light" && w.size() == 2) {
        char* end = nullptr;
        const double ua = std::strtod(w[1].c_str(), &end);
        // end must reach the terminator, so 350uA is refused; isfinite() is what stops nan, which
        // both range comparisons would let through.
        if (end == w[1].c_str() || *end != '\0' || !std::isfinite(ua) || ua < 0 || ua > 100000) {
            m_out << "?? light needs microamperes from 0 to 100000, e.g. light 350" << std::endl;
            return false;
        }
        m_sim.setLight(ua);
        return true;
    }
    if (w[0] == "fault" && w.size() == 2) {
        if (w[1] == "short")
            m_sim.raiseFault(SimFault::Short);
        else if (w[1] == "ovp")
            m_sim.raiseFault(SimFault::Overvoltage);
        else if (w[1] == "tsd")
            m_sim.raiseFault(SimFault::ThermalShutdown);
        else {
            m_out << "?? fault needs short, ovp or tsd" << std::endl;
            return false;
        }
        return true;
    }
    m_out << "?? unknown command '" << line << "' (help lists the commands)" << std::endl;
    return false;
}
