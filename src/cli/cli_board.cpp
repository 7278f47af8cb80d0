/*
 * Turns a caught signal or a lost link into a CliError, so a command ends between requests or in
 * the middle of a sleep. The sleep makes both checks itself on every round, and it works without a
 * signal watcher too.
 */
#include "cli/cli_board.h"

#include <algorithm>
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
    // 128 plus the signal number is the shell's convention for a program ended by a signal:
    // SIGINT, number 2, gives 130.
    const int sig = m_interrupts->caught();
    throw CliError{CliError::Kind::Interrupted, QStringLiteral("interrupted by %1").arg(signalName(sig)), 128 + sig};
}

void CliBoard::sleep(std::chrono::milliseconds d) const
{
    // In slices: a script's or a recording's long sleep on a lost link ends
    // with "connection lost" at once, not at the next request.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + d;
    for (;;) {
        checkInterrupted();
        if (linkGone())
            throw CliError::device(CliError::Kind::ConnectionLost, QStringLiteral("connection lost"));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            return;
        // The last slice is cut to what is left: 120 ms pass as 50, 50 and 20.
        const auto slice = std::min(left, kLinkCheck);
        if (m_interrupts)
            m_interrupts->waitFor(slice);
        else
            std::this_thread::sleep_for(slice);
    }
}
