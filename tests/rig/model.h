#pragma once
// The register model on the link: the system module's owner and the mirror
// of the chip's registers. Rigs pass short waits; the defaults of Waits are
// the ones most rigs take.

#include <chrono>
#include <thread>

#include "link.h"
#include "model/register_class.h"
#include "mw/bkl52x_system.h"

namespace testrig {

struct Waits {
    std::chrono::milliseconds open = 0ms;  // the transport's wait after opening
    std::chrono::milliseconds transactionPause = RegisterClass::DefaultTransactionPause;
    std::chrono::milliseconds identifier = 0ms;  // the model's wait for the identifier
    std::chrono::milliseconds disconnect = 0ms;  // the session's wait when disconnecting
    bool quiet = true;                           // no debug lines from the link
};

// The link, the system over it and the register model.
struct Model : Link {
    explicit Model(const Waits& waits = {})
        : Link(waits.open, waits.quiet), system(module), registers(system, nullptr, waits.transactionPause, waits.identifier)
    {
    }

    BKL52XSystem system;
    RegisterClass registers;
};

// Polls until the model has decoded the board's identifier (the chip id
// the board reports); false when it did not within the timeout.
inline bool waitIdentified(RegisterClass& registers, int chipId, std::chrono::milliseconds timeout = 5000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (registers.MFDVID() != chipId) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

} // namespace testrig
