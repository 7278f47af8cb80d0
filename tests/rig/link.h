#pragma once
// The link on a port: the UART transport and the system module over it,
// opened as the connection sequence opens the board's port (115200 baud).

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "mw/system_mod.h"
#include "phy/uart_shared_state.h"

namespace testrig {

using namespace std::chrono_literals;

// Sets the port and opens it.
inline bool openPort(System_Mod& module, const std::string& port)
{
    module.SYS_MOD_Settings({port, "115200"});
    return module.SYS_MOD_Open();
}

// Opens the port; while the port is held by the previous client of a network
// server ("port in use"), tries again until `retryFor` has passed.
inline bool openPortWhenFree(System_Mod& module, const std::string& port, std::chrono::milliseconds retryFor)
{
    const auto openBy = std::chrono::steady_clock::now() + retryFor;
    bool open = openPort(module, port);
    while (!open && module.openFailure().rfind("port in use", 0) == 0 && std::chrono::steady_clock::now() < openBy) {
        std::this_thread::sleep_for(20ms);
        open = module.SYS_MOD_Open();
    }
    return open;
}

// The transport and the system module. `openWait` is the transport's wait
// after opening a port (the program's is UartSharedState::kDefaultOpenWait);
// a quiet link writes no debug lines.
struct Link {
    explicit Link(std::chrono::milliseconds openWait = 0ms, bool quiet = true)
        : transport(std::make_shared<UartSharedState>(openWait)), module(transport)
    {
        if (quiet)
            transport->debugSink().setOutput(nullptr);
    }
    ~Link() { module.SYS_MOD_Close(); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool open(const std::string& port) { return openPort(module, port); }

    std::shared_ptr<UartSharedState> transport;
    System_Mod module;
};

} // namespace testrig
