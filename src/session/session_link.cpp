/*
 * Builds the transport, the module on it and, if asked, the system object on the module; the
 * assertion keeps the session's open wait equal to the transport's.
 */
#include "session/session_link.h"

#include "mw/bkl52x_system.h"
#include "mw/system_mod.h"
#include "phy/uart_shared_state.h"

static_assert(SessionLink::kDefaultOpenWait == UartSharedState::kDefaultOpenWait,
              "the session's open wait is the transport's");

SessionLink::SessionLink(std::chrono::milliseconds openWait, std::FILE* trace, SystemObject system)
    : m_transport(std::make_shared<UartSharedState>(openWait))
{
    m_transport->debugSink().setOutput(trace);
    m_module = std::make_unique<System_Mod>(m_transport);
    // With ModuleOnly m_system stays null, so system() must not be called on such a link.
    if (system == SystemObject::Built)
        m_system = makeSystem(*m_module);
}

// The system object goes before the module it refers to, the module before
// its transport.
SessionLink::~SessionLink() = default;

std::unique_ptr<BKL52XSystem> SessionLink::makeSystem(System_Mod& module)
{
    return std::make_unique<BKL52XSystem>(module);
}
