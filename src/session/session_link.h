#pragma once
// The link objects of a program without a window, built in their order: the
// UART transport, the system module on it and the system object that the
// register model and the session share. The window builds its own in its
// entry point and main window.

#include <chrono>
#include <cstdio>
#include <memory>

class BKL52XSystem;
class System_Mod;
class UART_Shared_State;

class SessionLink {
public:
    // The wait after opening the port while the board starts.
    static constexpr std::chrono::milliseconds kDefaultOpenWait{2000};

    // trace: where the link's frame lines go (nullptr: nowhere); set before
    // any thread of the link can write one.
    SessionLink(std::chrono::milliseconds openWait, std::FILE* trace);
    ~SessionLink();
    SessionLink(const SessionLink&) = delete;
    SessionLink& operator=(const SessionLink&) = delete;

    BKL52XSystem& system() { return *m_system; }

private:
    std::shared_ptr<UART_Shared_State> m_transport;
    std::unique_ptr<System_Mod> m_module;
    std::unique_ptr<BKL52XSystem> m_system;
};
