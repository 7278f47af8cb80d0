#include "cli/cli_board.h"

#include <csignal>
#include <thread>

#include "cli/cli_error.h"
#include "cli/signal_watcher.h"

namespace {

QString signalName(int sig)
{
    switch (sig) {
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGHUP: return QStringLiteral("SIGHUP");
    default: return QStringLiteral("signal %1").arg(sig);
    }
}

} // namespace

void CliBoard::checkInterrupted() const
{
    if (!m_interrupts || m_interrupts->caught() == 0)
        return;
    const int sig = m_interrupts->caught();
    throw CliError{CliError::Kind::Interrupted, QStringLiteral("interrupted by %1").arg(signalName(sig)), 128 + sig};
}

void CliBoard::sleep(std::chrono::milliseconds d) const
{
    if (m_interrupts)
        m_interrupts->waitFor(d);
    else
        std::this_thread::sleep_for(d);
    checkInterrupted();
}
