#pragma once
// The small object every page receives: the system module and the three flags
// that describe the state of the connection.

#include <atomic>
#include <mutex>

class System_Mod;

class BKL52XSystem {
public:
    explicit BKL52XSystem(System_Mod& module) : system_module(module) {}
    BKL52XSystem(const BKL52XSystem&) = delete;
    BKL52XSystem& operator=(const BKL52XSystem&) = delete;

    System_Mod& system_module;
    std::atomic<bool> connected_flag{false};
    std::atomic<bool> uart_open_flag{false};
    std::atomic<bool> read_loop{false};
    // Serialises the register model's transactions on this link.
    std::mutex transactionLock;
};
