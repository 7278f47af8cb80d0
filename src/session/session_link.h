#pragma once
// The link objects of a program, built in their order by one helper: the UART
// transport, the system module on it and the system object that the register
// model and the session share. A program without a window keeps all three
// here. The window program builds the transport and the module here in its
// entry point, once per process, and its main window builds its own system
// object on that module with makeSystem (the window owns it as
// BKL52X_System).

#include <chrono>
#include <cstdio>
#include <memory>

class BKL52XSystem;
class System_Mod;
class UartSharedState;

class SessionLink {
public:
    // The wait after opening the port while the board starts.
    static constexpr std::chrono::milliseconds kDefaultOpenWait{2000};
    // How long a request that waits for its reply (the endpoint, the
    // command-line tool, the recorder, the register map) gives it before the
    // reply counts as lost. A board on USB answers within a few milliseconds;
    // the rest is room for a board behind a network port (a tunnel across
    // sites adds its round trip) and for a busy machine, where a wait of a
    // quarter second reported replies that were only late as lost.
    static constexpr std::chrono::milliseconds kReplyWait{1000};

    // Whether the link holds the system object too (Built) or leaves it to
    // an owner of its own that builds it with makeSystem (ModuleOnly).
    enum class SystemObject { Built, ModuleOnly };

    // trace: where the link's frame lines go (nullptr: nowhere); set before
    // any thread of the link can write one.
    SessionLink(std::chrono::milliseconds openWait, std::FILE* trace, SystemObject system = SystemObject::Built);
    ~SessionLink();
    SessionLink(const SessionLink&) = delete;
    SessionLink& operator=(const SessionLink&) = delete;

    System_Mod& module() { return *m_module; }
    // Only for a link built with its system object.
    BKL52XSystem& system() { return *m_system; }

    // The system object on a system module that outlives it.
    static std::unique_ptr<BKL52XSystem> makeSystem(System_Mod& module);

private:
    std::shared_ptr<UartSharedState> m_transport;
    std::unique_ptr<System_Mod> m_module;
    std::unique_ptr<BKL52XSystem> m_system;
};
