/*
 * Turns SIGINT, SIGTERM and SIGHUP into an event that other threads can wait for: the signals are
 * blocked, a thread reads them from a descriptor and stores the first in m_caught, and waitFor
 * wakes on it.
 */
#include "cli/signal_watcher.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t watchedSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

SignalWatcher::SignalWatcher()
{
    const sigset_t set = watchedSignals();
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    // signalfd receives only blocked signals, so the mask has to be set first.
    m_signalFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_signalFd < 0 || m_wakeFd < 0) {
        // Without the descriptors the signals keep their default action.
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    // The thread sleeps in poll without a timeout; without this write a stop request would go
    // unnoticed until the next signal.
    m_thread.setWakeHook([this] {
        const std::uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof one);
    });
    m_thread.start([this] { watch(); });
}

SignalWatcher::~SignalWatcher()
{
    m_thread.stop();
    if (m_signalFd >= 0)
        ::close(m_signalFd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

bool SignalWatcher::waitFor(std::chrono::milliseconds d)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    // True when the whole time has passed, false once a signal is caught, even before the call.
    return !m_cv.wait_for(lk, d, [this] { return m_caught.load() != 0; });
}

void SignalWatcher::watch()
{
    while (!m_thread.stopRequested()) {
        pollfd fds[2] = {{m_signalFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents & POLLIN) {
            std::uint64_t n = 0;
            (void)!::read(m_wakeFd, &n, sizeof n);
        }
        signalfd_siginfo info{};
        while (::read(m_signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            const int sig = static_cast<int>(info.ssi_signo);
            // The exit status names the first signal: SIGINT is 2, so 128 + 2 gives 130.
            if (m_caught.load() != 0) {
                static const char text[] = "bkl52x-cli: second signal, leaving at once\n";
                (void)!::write(STDERR_FILENO, text, sizeof text - 1);
                ::_exit(128 + m_caught.load());
            }
            {
                // Stored under the mutex, so a waiter between its test and its sleep cannot miss
                // the notification.
                std::lock_guard<std::mutex> lk(m_mutex);
                m_caught.store(sig);
            }
            m_cv.notify_all();
        }
    }
}
